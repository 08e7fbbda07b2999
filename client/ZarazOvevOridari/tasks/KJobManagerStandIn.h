// STAND-IN for what the task plan asks of the job manager while that module
// is not built: whether a job's last run needs a catch-up log upload
// (KJobManager::_CheckPrevJobSyncLogStatus) and a copy of its cache table
// (KJobManager::_GetInstance()->GetCacheInfoMap()). The job manager module
// replaces both and deletes this header.
//
// The answers are whatever was set last: no job needs a catch-up upload and
// the cache table is empty until a test or tool says otherwise.
//
// Threading: the state is guarded by one mutex; any thread.
#pragma once
#include <set>
#include <string>

#include "ZarazOvevOridari/tasks/KTaskDefinition.h"

namespace jobmanager_standin {

// True when the job's last run needs no catch-up upload ("Pre Sync").
bool _CheckPrevJobSyncLogStatus(const std::string& jobId);
// A copy of the cache table.
KTaskDefinition::CacheInfoMap GetCacheInfoMap();

// Controls for tests and tools.
void SetJobsNeedingLogCatchUp(const std::set<std::string>& jobIds);
void SetCacheInfoMap(const KTaskDefinition::CacheInfoMap& table);

}  // namespace jobmanager_standin
