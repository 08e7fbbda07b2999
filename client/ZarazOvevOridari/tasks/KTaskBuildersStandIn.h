// STAND-IN record of the calls to the builders of other task kinds that the
// plan already calls: the local-copy and cache work (cache removal and move
// jobs, local copies, the engine's cache and manifest options, cache
// maintenance) and the VMware, Hyper-V and NetApp task sets. Their bodies in
// KTaskDefinitionStandIns.cpp add no task; each records its name and the
// task node's id here. The works that build them replace those bodies and
// delete this header.
//
// TmpPopulateCacheRemoval answers true for a "RemoveCache" or "MoveCache"
// job, so such a job plans no task until the cache work builds them.
// AddSubfileManifestAndCacheLocation stands in with the options a task
// gets when no cache removal is pending, so the plan's manifest uploads and
// cache directories are those of a configured job.
//
// Threading: one mutex; any thread.
#pragma once
#include <string>
#include <vector>

namespace taskbuilders_standin {

// "BuilderName TASK-ID" per call, oldest first.
std::vector<std::string> Calls();
void ClearCalls();
void RecordCall(const std::string& builder, const std::string& taskId);

}  // namespace taskbuilders_standin
