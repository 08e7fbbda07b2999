// Kchedule: the task list, task readiness and the parameter overrides.
#include <algorithm>

#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/schedule/Kchedule.h"

namespace {

const char* const kDependencyKey = "tdependency";
const char* const kNecessityKey = "tnecessity";
const char* const kExecutionGroupKey = "exe_group";
const char* const kUserKey = "user";
const char* const kPasswordKey = "pass";

bool HasValue(const Kchedule::Attributes& attributes, const std::string& key, const std::string& value) {
  const auto range = attributes.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == value) return true;
  return false;
}

// Whether the two tasks share an "exe_group" value (false when either has none).
bool ShareExecutionGroup(const KTaskDescriptor& a, const KTaskDescriptor& b) {
  const auto range = a.mAttributes.equal_range(kExecutionGroupKey);
  for (auto it = range.first; it != range.second; ++it)
    if (HasValue(b.mAttributes, kExecutionGroupKey, it->second)) return true;
  return false;
}

}  // namespace

Kchedule::TaskDescriptor* Kchedule::FindTask(const std::string& hashId) const {
  for (const auto& task : mTasks)
    if (task->mHashId == hashId) return task.get();
  return nullptr;
}

bool Kchedule::AddTask(const std::string& id, const std::string& hashId, const std::string& name,
                       const std::string& kind, const PiecemealCommand& command, const Attributes& attributes,
                       bool visible) {
  if (id.empty() || hashId.empty() || FindTask(hashId)) {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(),
               "Bad task: ID (" + id + ") hash ID (" + hashId + ") name (" + name + ")");
    return false;
  }
  mTasks.push_back(std::make_unique<TaskDescriptor>(id, hashId, name, kind, command, attributes, visible));
  return true;
}

bool Kchedule::NextTask(TaskDescriptor& out, bool applyOverrides) const {
  for (const auto& task : mTasks) {
    if (task->mState != TaskDescriptor::Waiting) continue;
    out = *task;
    if (applyOverrides) mOverrides.ApplyTelegony(out);
    return true;
  }
  return false;
}

bool Kchedule::HasNextTask() const {
  return std::any_of(mTasks.begin(), mTasks.end(),
                     [](const auto& task) { return task->mState == TaskDescriptor::Waiting; });
}

void Kchedule::SkipRemainingTasks() {
  for (auto& task : mTasks)
    if (task->mState == TaskDescriptor::Waiting) task->mState = TaskDescriptor::Completed;
}

int32_t Kchedule::ExecutionCount(const std::string& hashId) const {
  const TaskDescriptor* task = FindTask(hashId);
  return task ? task->mExecutionCount : 0;
}

void Kchedule::SetTaskState(const std::string& hashId, TaskDescriptor::TaskState state) {
  TaskDescriptor* task = FindTask(hashId);
  if (!task) return;
  task->mState = state;
  if (state == TaskDescriptor::Running) ++task->mExecutionCount;
  if (TaskDescriptor::IsCompletionState(state)) task->mExecutionCount = 0;
}

void Kchedule::AllTasks(TaskList& out) const {
  out.clear();
  for (const auto& task : mTasks) out.push_back(task.get());
}

void Kchedule::ClearTasks() { mTasks.clear(); }

void Kchedule::ResetExecutionStatus() {
  mAudited = false;
  mOverrides.Clear();
  for (auto& task : mTasks) {
    task->mState = TaskDescriptor::Waiting;
    task->mExecutionCount = 0;
  }
}

bool Kchedule::AllowedByDependencies(const std::string& hashId, std::string& blocker) const {
  blocker.clear();
  bool allowed = true;
  for (const auto& task : mTasks) {
    if (task->mHashId != hashId) continue;
    const auto range = task->mAttributes.equal_range(kDependencyKey);
    for (auto it = range.first; it != range.second && allowed; ++it) {
      const TaskDescriptor* dependency = FindTask(it->second);
      if (!dependency) continue;
      allowed = dependency->mState == TaskDescriptor::Completed;
      blocker = dependency->mName;
    }
  }
  return allowed;
}

bool Kchedule::ForcedByNecessities(const std::string& hashId) const {
  bool forced = false;
  for (const auto& task : mTasks) {
    if (task->mHashId != hashId) continue;
    const auto range = task->mAttributes.equal_range(kNecessityKey);
    for (auto it = range.first; it != range.second && !forced; ++it) {
      const TaskDescriptor* necessity = FindTask(it->second);
      if (necessity) forced = necessity->mState == TaskDescriptor::Completed;
    }
  }
  return forced;
}

bool Kchedule::NextTaskIsReady(int limit, const std::string& exclusiveKey) const {
  bool ready = false;
  const TaskDescriptor* candidate = nullptr;
  int running = 0;
  // From the last task to the first: the candidate ends as the first waiting
  // task, and each running task ahead of a waiting one is checked against the
  // candidate found behind it.
  for (auto it = mTasks.rbegin(); it != mTasks.rend(); ++it) {
    const TaskDescriptor& task = **it;
    if (task.mState == TaskDescriptor::Waiting) {
      candidate = &task;
      ready = true;
      continue;
    }
    if (task.mState != TaskDescriptor::Running || !ready) continue;
    ready = false;
    if (++running >= limit) return false;
    if (!exclusiveKey.empty() && candidate->HasAttribute(exclusiveKey)) return false;
    if (!ShareExecutionGroup(*candidate, task)) return false;
    if (HasValue(candidate->mAttributes, kDependencyKey, task.mHashId)) return false;
    ready = true;
  }
  return ready;
}

bool Kchedule::SetLoginCredentials(const std::string& hashId, const std::string& user,
                                   const std::string& password) {
  TaskDescriptor* task = FindTask(hashId);
  if (!task) return false;
  task->mAttributes.erase(kUserKey);
  task->mAttributes.erase(kPasswordKey);
  task->mAttributes.emplace(kUserKey, user);
  task->mAttributes.emplace(kPasswordKey, password);
  return true;
}

void Kchedule::AddCommandlineParameterOverride(const std::string& modificationId,
                                               const ParameterOverride& change) {
  mOverrides.AddCommandlineParameterOverride(modificationId, change);
}

void Kchedule::DistributeCommandlineParameterOverride(const std::string& hashId, const std::string& key,
                                                      const ParameterOverride& change) {
  const TaskDescriptor* task = FindTask(hashId);
  if (!task) return;
  std::list<std::string> targets;
  task->AttributeValues(key.empty() ? TelegonyHouse::kTaskModIdKey : key, targets);
  for (const auto& target : targets) mOverrides.AddCommandlineParameterOverride(target, change);
}
