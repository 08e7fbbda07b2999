// KJobManager: the transient jobs, built in memory and run at once: the
// VMware and Hyper-V server listings and the upload of the local logs.
#include <memory>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/jobmanager/KScheduleDefinition.h"

namespace {

KNode* NewNode(const std::string& id, const std::string& type) {
  KNode* node = new KNode(id);
  node->mType = type;
  return node;
}

KNode* ImmediateSchedule() {
  KNode* schedule = NewNode("", "schedule");
  schedule->mScalarValues.emplace("urgency", "immediate");
  return schedule;
}

// Whether `host` is the "host" of a configured job or of one of its tasks:
// the logs go only to the storage the configuration names.
bool ConfiguredHost(const std::string& host) {
  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes("job", ids);
  for (const std::string& id : ids) {
    std::unique_ptr<KNode> job(KConfigManager::_GetNodeCopy({id}));
    if (!job) continue;
    auto own = job->mScalarValues.find("host");
    if (own != job->mScalarValues.end() && own->second == host) return true;
    for (const auto& child : job->mChildren) {
      if (!child.second) continue;
      auto task = child.second->mScalarValues.find("host");
      if (task != child.second->mScalarValues.end() && task->second == host) return true;
    }
  }
  return false;
}

std::string First(const KCommandObject& command, const char* key) {
  auto it = command.mData.find(key);
  return it == command.mData.end() ? std::string() : it->second;
}

}  // namespace

bool KJobManager::HandleVmwareServerInfoRequest(const KCommandObject& command) {
  KNode* job = NewNode("list_vmware_vms", "job");
  job->mScalarValues.emplace("type", "joint");
  KNode* tasks = NewNode("list_vmware_vms_task", "tasks");
  tasks->mScalarValues.emplace("task_type", "vmware_serverinfo");
  KNode* parameters = NewNode("parameters", "vmware_sync");
  for (const auto& field : command.mData)
    if (field.first != "ping" && field.first != "status") parameters->mScalarValues.insert(field);
  tasks->AddChild("parameters", parameters);
  job->AddChild("tasks", tasks);
  job->AddChild("schedule", ImmediateSchedule());
  return RunTransientJob(job, false, "list_vmware_vms job collided with extant job");
}

bool KJobManager::HandleHypervServerInfoRequest(const KCommandObject&) {
  KNode* job = NewNode("list_hyperv_vms", "job");
  job->mScalarValues.emplace("type", "joint");
  KNode* tasks = NewNode("list_hyperv_vms_task", "tasks");
  tasks->mScalarValues.emplace("task_type", "hyperv_serverinfo");
  job->AddChild("tasks", tasks);
  job->AddChild("schedule", ImmediateSchedule());
  return RunTransientJob(job, false, "list_hyperv_vms job collided with extant job");
}

bool KJobManager::HandleLogJob(const KCommandObject& command) {
  const std::string host = First(command, "host"), prefix = First(command, "dst_prefix"), user = First(command, "user"),
                    pass = First(command, "pass");
  if (host.empty() || prefix.empty() || user.empty() || pass.empty()) {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), "log job missing host/prefix/auth");
    return true;
  }
  if (!ConfiguredHost(host)) {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), "log job host is not a configured storage host");
    return true;
  }
  KNode* job = NewNode("log_job", "job");
  job->mScalarValues.emplace("type", "joint");
  job->mScalarValues.emplace("host", host);
  job->mScalarValues.emplace("dst_prefix", prefix);
  job->mScalarValues.emplace("user", user);
  job->mScalarValues.emplace("pass", pass);
  job->AddChild("schedule", ImmediateSchedule());
  return RunTransientJob(job, true, "log job collided with extant job");
}

bool KJobManager::RunTransientJob(KNode* jobNode, bool logJob, const std::string& collisionText) {
  std::unique_ptr<KNode> node(jobNode);
  KTaskDefinition definition;
  definition.mId = node->mId;
  if (logJob) KTaskDefinition::AddSyncLogTask(node.get(), definition.mChildren, true, 0);
  definition.Deserialize(*node);

  TaskPointer job = std::make_shared<KTask>(definition.mId, definition.mType, definition.mHashId);
  job->Init(&definition);
  for (KTaskDefinition* child : definition.mChildren.mTasks) {
    TaskPointer task = std::make_shared<KTask>(child->mId, child->mType, child->mHashId);
    task->mName = child->mName;
    task->Init(child);
    job->mChildren.push_back(task);
  }

  std::lock_guard<std::recursive_mutex> lock(mMutex);
  bool collided = mTaskTable.count(job->mHashId) != 0;
  if (!logJob)
    for (auto it = job->mChildren.begin(); !collided && it != job->mChildren.end(); ++it)
      collided = mTaskTable.count((*it)->mHashId) != 0;
  if (collided) {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), collisionText);
    job->mKeepRecord = true;
    for (const TaskPointer& child : job->mChildren) child->mKeepRecord = true;
    return true;
  }
  job->mKeepRecord = true;
  mTaskTable[job->mHashId] = job;
  for (const TaskPointer& child : job->mChildren) {
    child->mKeepRecord = true;
    mTaskTable[child->mHashId] = child;
  }
  KScheduleDefinition schedule(job->mId);
  schedule.Deserialize(*node);
  bool restore = false;
  NotifyKcheduler(job, &schedule, true, restore);
  return true;
}
