// The run totals: the questions that choose the exit code read the run
// statistics (errors and warnings of files and directories, differences).
#include <gtest/gtest.h>

#include "zadazav/report/KSyncRunTotals.h"
#include "zadazav/report/KSyncStats.h"

namespace {

TEST(KSyncRunTotals, ExitCodeQuestionsReadTheRunStatistics) {
  KSyncStats* stats = KSyncStats::GetInstance();
  const bool errors = KSyncRunTotals::ErrorsFound();
  stats->UpdateErrorStats(KZadAzavError::TH_WARNING, 0, 1, 0, 0);
  EXPECT_TRUE(KSyncRunTotals::WarningsFound());
  EXPECT_EQ(KSyncRunTotals::ErrorsFound(), errors) << "a warning is no error";
  stats->UpdateErrorStats(KZadAzavError::TH_ERROR, 0, 0, 1, 0);
  EXPECT_EQ(KSyncRunTotals::ErrorsFound(), errors) << "only files and directories count";
  stats->UpdateErrorStats(KZadAzavError::TH_ERROR, 1, 0, 0, 0);
  EXPECT_TRUE(KSyncRunTotals::ErrorsFound());
  stats->FileSizesDiffer();
  EXPECT_TRUE(KSyncRunTotals::DifferencesFound());
}

}  // namespace
