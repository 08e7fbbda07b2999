#include "ZarazOvevOridari/tasks/KJobManagerStandIn.h"

#include <mutex>

namespace jobmanager_standin {

namespace {

struct State {
  std::mutex mutex;
  std::set<std::string> catchUp;
  KTaskDefinition::CacheInfoMap cacheTable;
};

State& Shared() {
  static State state;
  return state;
}

}  // namespace

bool _CheckPrevJobSyncLogStatus(const std::string& jobId) {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  return Shared().catchUp.count(jobId) == 0;
}

KTaskDefinition::CacheInfoMap GetCacheInfoMap() {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  return Shared().cacheTable;
}

void SetJobsNeedingLogCatchUp(const std::set<std::string>& jobIds) {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  Shared().catchUp = jobIds;
}

void SetCacheInfoMap(const KTaskDefinition::CacheInfoMap& table) {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  Shared().cacheTable = table;
}

}  // namespace jobmanager_standin
