/*
 * Passes network byte counts to the process's run statistics and answers yes-or-no questions from
 * its counters.
 */
#include "zadazav/report/KSyncRunTotals.h"

#include "zadazav/report/KSyncStats.h"

void KSyncRunTotals::ReportDataRead(int64_t bytes, bool) {
  // Reads go in the first argument and writes in the second, with 0 for the other direction.
  KSyncStats::GetInstance()->UpdateNetworkTraffic(static_cast<KSyncStats::Count>(bytes), 0);
}

void KSyncRunTotals::ReportDataWrite(int64_t bytes, bool) {
  KSyncStats::GetInstance()->UpdateNetworkTraffic(0, static_cast<KSyncStats::Count>(bytes));
}

namespace {

bool LevelFound(KZadAzavError::Level level) {
  KSyncStats::Count first, second, third, fourth;
  KSyncStats::GetInstance()->GetErrorStats(level, first, second, third, fourth);
  // The third and fourth counters do not affect the answer.
  return first != 0 || second != 0;
}

}  // namespace

bool KSyncRunTotals::ErrorsFound() { return LevelFound(KZadAzavError::TH_ERROR); }

bool KSyncRunTotals::WarningsFound() {
  // Other warnings are counted apart from the per-level counters, so one of them alone gives true.
  return LevelFound(KZadAzavError::TH_WARNING) || KSyncStats::GetInstance()->GetOtherWarnings() != 0;
}

bool KSyncRunTotals::DifferencesFound() { return KSyncStats::GetInstance()->GetDifferences() != 0; }

bool KSyncRunTotals::MetaDifferencesFound() { return KSyncStats::GetInstance()->GetMetaDifferences() != 0; }
