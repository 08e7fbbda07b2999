#include "ZarazOvevOridari/tasks/KTaskPlanHistory.h"

#include <atomic>

namespace {
std::atomic<decltype(KTaskPlanHistory::Answers::mLastSyncLogKept)> gLastSyncLogKept{nullptr};
std::atomic<decltype(KTaskPlanHistory::Answers::mGetCacheTable)> gGetCacheTable{nullptr};
}  // namespace

void KTaskPlanHistory::_Install(const Answers& answers) {
  gLastSyncLogKept.store(answers.mLastSyncLogKept);
  gGetCacheTable.store(answers.mGetCacheTable);
}

bool KTaskPlanHistory::_LastSyncLogKept(const std::string& jobId) {
  const auto answer = gLastSyncLogKept.load();
  return !answer || answer(jobId);
}

void KTaskPlanHistory::_GetCacheTable(KTaskDefinition::CacheInfoMap& table) {
  table.clear();
  if (const auto answer = gGetCacheTable.load()) answer(table);
}
