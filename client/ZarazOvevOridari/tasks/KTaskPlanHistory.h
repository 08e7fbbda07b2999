// What a job's plan asks about the runs before it. The job manager keeps
// those runs and answers; as it lies above the plans, it installs its
// answers when it comes into being:
//
//   LastSyncLogKept  whether the job's last sync run ended so that its logs
//                    went up (completed without errors, or its "Post Sync"
//                    upload succeeded or is running); when not, the plan
//                    uploads them first ("Pre Sync");
//   GetCacheTable    where the last runs kept each cache, by cache id; a cache
//                    stays there until the cache maintenance moves it.
//
// Without a job manager a plan sees a last run that kept its logs and an
// empty cache table. Threading: installed once, before jobs are loaded; asked
// by the thread that loads a job.
#pragma once
#include <string>

#include "ZarazOvevOridari/tasks/KTaskDefinition.h"

namespace KTaskPlanHistory {

struct Answers {
  bool (*mLastSyncLogKept)(const std::string& jobId);
  void (*mGetCacheTable)(KTaskDefinition::CacheInfoMap& table);
};
void _Install(const Answers& answers);

bool _LastSyncLogKept(const std::string& jobId);
// Replaces `table` by the cache table.
void _GetCacheTable(KTaskDefinition::CacheInfoMap& table);

}  // namespace KTaskPlanHistory
