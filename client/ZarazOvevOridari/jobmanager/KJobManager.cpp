/*
 * Holds the core of the job manager: it builds the single instance, routes a command by its name
 * to the matching handler, and looks up, enters and removes records in the task table. The
 * constructor registers the instance and the hooks of the plan history, Init then recalls the
 * stored run records, and commands arrive through Process. Jobs and their tasks share one table
 * keyed by hash id, and the lookup and change methods take the recursive mutex around it. The
 * static text lookups go through the registered instance and fail when there is none.
 */
#include "ZarazOvevOridari/jobmanager/KJobManager.h"

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/tasks/KTaskPlanHistory.h"

namespace {

// Set during static initialization, so _Component needs no manager instance.
short gComponent = KEventPublisher::_FindOrCreateComponent(KJobManager::kComponentName);

// A name added here also needs a branch in Process, which otherwise returns false for it.
const char* const kCommandNames[] = {"ConfigReady",
                                     "ConfigChanged",
                                     "Job_Audit",
                                     "status_report",
                                     "TaskState",
                                     "KEvent",
                                     "job_start",
                                     "job_stop",
                                     "SyncNow",
                                     "SyncLogsNow",
                                     "hv_sinfo_request",
                                     "vmw_sinfo_request",
                                     "SyncStop_Service",
                                     "RemoveCache",
                                     "MoveCache",
                                     "snap_tev_tasks",
                                     "snap_tev_tasks_response",
                                     "close_bucket",
                                     "close_all_buckets"};

}  // namespace

KJobManager* KJobManager::_mInstance = nullptr;
std::set<std::string> KJobManager::_mKStatKeys;

short KJobManager::_Component() { return gComponent; }

KJobManager::KJobManager() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // The first manager built becomes the registered one; a later one has its own tables but is not
  // what _GetInstance returns.
  if (!_mInstance) _mInstance = this;
  // The plans it loads ask about the runs this manager keeps.
  KTaskPlanHistory::_Install({&KJobManager::_CheckPrevJobSyncLogStatus, [](KTaskDefinition::CacheInfoMap& table) {
                                // Reads the static pointer at call time instead of capturing this,
                                // so the hook leaves the table untouched once the registered
                                // manager is gone.
                                if (KJobManager* manager = _mInstance) manager->GetCacheInfoMap(table);
                              }});
  KConfigManager::_Recall("System");
  std::string upgrading;
  // A missing key, or a text other than exactly "true", leaves the flag false.
  if (KConfigManager::_Get("upgrading", upgrading) && upgrading == "true") mUpgrading = true;
}

KJobManager::~KJobManager() {
  if (_mInstance == this) _mInstance = nullptr;
  // Records still running keep their stored state; the rest follow their
  // keep flags as the tables go.
  mSessionTasks.clear();
  mTaskTable.clear();
}

KJobManager* KJobManager::_GetInstance() {
  // The constructor stores itself in _mInstance, so the pointer from new is not needed here.
  if (!_mInstance) new KJobManager();
  return _mInstance;
}

std::list<std::string> KJobManager::GetCommandTypes() {
  return std::list<std::string>(std::begin(kCommandNames), std::end(kCommandNames));
}

void KJobManager::Init() {
  if (_mKStatKeys.empty())
    _mKStatKeys = {"percent_complete", "relative_progress", "error_count", "warning_count",
                   "error_msg",        "warning_msg",       "info_msg"};
  KConfigManager::_RecallAllNodesOfType(KTask::kJobStatusType, KTask::kStatsGroup);
  KConfigManager::_RecallAllNodesOfType(KTask::kTaskStatusType, KTask::kStatsGroup);
  KConfigManager::_RecallAllNodesOfType("credentials", "Config");
  KConfigManager::_Recall("NextJob");
}

// Names are matched exactly, case included, and an unknown one gives false. Where two names share
// a handler, it gets the whole command and can still tell them apart by mCommandName.
bool KJobManager::Process(const KCommandObject& command) {
  const std::string& name = command.mCommandName;
  if (name == "ConfigReady") return HandleConfigReady(command);
  if (name == "ConfigChanged") return HandleConfigChanged(command);
  if (name == "Job_Audit") return HandleJobRequest(command);
  if (name == "hv_sinfo_request") return HandleHypervServerInfoRequest(command);
  if (name == "vmw_sinfo_request") return HandleVmwareServerInfoRequest(command);
  if (name == "status_report") return HandleExecStatus(command);
  if (name == "TaskState") return HandleSchedulerState(command);
  if (name == "KEvent") return HandleNotice(command);
  if (name == "job_start" || name == "SyncNow") return HandleStartJob(command);
  if (name == "SyncLogsNow") return HandleLogJob(command);
  if (name == "job_stop" || name == "SyncStop_Service") return HandleStopJob();
  if (name == "RemoveCache" || name == "MoveCache") return HandleCachePathChange(command);
  if (name == "snap_tev_tasks") return HandleTevSnapshot(command);
  if (name == "snap_tev_tasks_response") return HandleTevSnapshotResponse(command);
  if (name == "close_bucket" || name == "close_all_buckets") return HandleCloseBucket(command);
  return false;
}

// Null for an unknown hash id. The shared pointer keeps the record alive after Forget has taken it
// out of the table, but its fields are still guarded by the mutex, which is released on return.
KJobManager::TaskPointer KJobManager::Find(const std::string& hashId) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  auto it = mTaskTable.find(hashId);
  return it == mTaskTable.end() ? TaskPointer() : it->second;
}

size_t KJobManager::SessionTaskCount() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mSessionTasks.size();
}

void KJobManager::Enter(const TaskPointer& record) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  MarkKept(record);
  mTaskTable[record->mHashId] = record;
  // Children without a hash id stay out of the table: they would all land under the empty key and
  // replace one another.
  for (const auto& child : record->mChildren)
    if (!child->mHashId.empty()) mTaskTable[child->mHashId] = child;
}

void KJobManager::Forget(const std::string& hashId) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  auto found = mTaskTable.find(hashId);
  if (found == mTaskTable.end()) return;
  // This copy keeps the record alive: the table may hold the last reference, and the loop below
  // still walks the children after the erase.
  const TaskPointer record = found->second;
  mTaskTable.erase(found);
  for (const auto& child : record->mChildren) mTaskTable.erase(child->mHashId);
}

void KJobManager::SetCacheInfoMap(const KTaskDefinition::CacheInfoMap& table) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mCacheTable = table;
}

void KJobManager::MarkKept(const TaskPointer& record) {
  record->mKeepRecord = true;
  // Assigns the flag instead of only setting it, so a child without a hash id loses a flag it had
  // before. Takes no lock; Enter calls it with the mutex held.
  for (const auto& child : record->mChildren) child->mKeepRecord = !child->mHashId.empty();
}

// False has three causes: no manager, no record under the hash id, or a record that has no text
// for the key.
bool KJobManager::_GeneratePrettyName(const std::string& hashId, const std::string& key, std::string& out) {
  KJobManager* manager = _mInstance;
  if (!manager) return false;
  std::lock_guard<std::recursive_mutex> lock(manager->mMutex);
  auto it = manager->mTaskTable.find(hashId);
  return it != manager->mTaskTable.end() && it->second->GeneratePrettyName(key, out);
}

bool KJobManager::_TaskStateToString(const std::string& hashId, int32_t state, std::string& out) {
  // The state's decimal text is the key, so state 2 asks the record for its text "2".
  return _GeneratePrettyName(hashId, std::to_string(state), out);
}

bool KJobManager::_JobStateToString(const std::string& hashId, const int32_t& state, std::string& out) {
  return _GeneratePrettyName(hashId, std::to_string(state), out);
}

