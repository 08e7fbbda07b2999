#include "ZarazOvevOridari/tasks/KTaskDefinition.h"

#include <algorithm>
#include <iterator>

namespace {

// Task types and their ids; no type has the id "18".
const std::pair<const char*, const char*> kTaskTypeIds[] = {
    {"datasource", "10"}, {"sqlserver", "11"},   {"systemstate", "12"}, {"netapp", "13"},
    {"prescript", "14"},  {"postscript", "15"},  {"exchange", "16"},    {"hyperv", "17"},
    {"datavolume", "19"}, {"vmware_sync", "20"}, {"hyperv_sync", "21"},
};
const char* const kOtherTypeId = "99";
const char* const kUnknownType = "Unknown";

}  // namespace

const char* const _gStatSuppression = "no_stats";
time_t KTaskDefinition::_mLoadTime = 0;

// ---- the list ----

KTaskDefinition::TaskDefinitions::~TaskDefinitions() {
  for (KTaskDefinition* task : mTasks) delete task;
}

void KTaskDefinition::TaskDefinitions::InsertAt(uint64_t position, KTaskDefinition* task) {
  if (position >= mTasks.size()) {
    mTasks.push_back(task);
    return;
  }
  auto it = mTasks.begin();
  std::advance(it, static_cast<long>(position));
  mTasks.insert(it, task);
}

void KTaskDefinition::TaskDefinitions::InsertTaskAtEnd(KTaskDefinition* task) { mTasks.push_back(task); }

void KTaskDefinition::TaskDefinitions::InsertTaskAtBeginning(KTaskDefinition* task) {
  mTasks.push_front(task);
  ++mPreIndex;
  ++mEarlyIndex;
  if (mSnapshotFixed) ++mSnapshotIndex;
}

void KTaskDefinition::TaskDefinitions::InsertTaskPre(KTaskDefinition* task) {
  InsertAt(mPreIndex, task);
  ++mEarlyIndex;
  if (mSnapshotFixed && mSnapshotIndex >= mPreIndex) ++mSnapshotIndex;
  ++mPreIndex;
}

void KTaskDefinition::TaskDefinitions::InsertTaskEarly(KTaskDefinition* task) {
  InsertAt(mEarlyIndex, task);
  if (mSnapshotFixed && mSnapshotIndex >= mEarlyIndex) ++mSnapshotIndex;
  ++mEarlyIndex;
}

void KTaskDefinition::TaskDefinitions::InsertTaskSnapshot(KTaskDefinition* task) {
  if (!mSnapshotFixed) {
    mSnapshotIndex = 0;
    mSnapshotFixed = true;
  }
  InsertAt(mSnapshotIndex, task);
  ++mSnapshotIndex;
}

void KTaskDefinition::TaskDefinitions::InsertTaskAfterTask(KTaskDefinition* task, const KTaskDefinition* reference) {
  auto it = std::find(mTasks.begin(), mTasks.end(), reference);
  if (it != mTasks.end()) ++it;
  mTasks.insert(it, task);
}

void KTaskDefinition::TaskDefinitions::InsertTaskBeforeTask(KTaskDefinition* task, const KTaskDefinition* reference) {
  auto it = std::find(mTasks.begin(), mTasks.end(), reference);
  mTasks.insert(it, task);
}

void KTaskDefinition::TaskDefinitions::InsertTasksAfterTaskAndTake(TaskDefinitions& other,
                                                                   const KTaskDefinition* reference) {
  auto it = std::find(mTasks.begin(), mTasks.end(), reference);
  if (it != mTasks.end()) ++it;
  mTasks.splice(it, other.mTasks);
}

void KTaskDefinition::TaskDefinitions::InsertTasksAtEndAndTake(TaskDefinitions& other) {
  mTasks.splice(mTasks.end(), other.mTasks);
}

void KTaskDefinition::TaskDefinitions::FixSnapPosition() {
  if (mSnapshotFixed) return;
  mSnapshotIndex = mTasks.size();
  mSnapshotFixed = true;
}

int32_t KTaskDefinition::TaskDefinitions::CurrentIndex() const { return static_cast<int32_t>(mTasks.size()); }

bool KTaskDefinition::TaskDefinitions::Contains(const KTaskDefinition* task) const {
  return std::find(mTasks.begin(), mTasks.end(), task) != mTasks.end();
}

// ---- the record ----

KTaskDefinition::KTaskDefinition() = default;
KTaskDefinition::~KTaskDefinition() = default;

bool KTaskDefinition::Serialize(KNode&) { return false; }

KTaskDefinition* KTaskDefinition::BaseGroupTask(const std::string& id, const std::string& name) {
  auto* group = new KTaskDefinition;
  group->mId = id;
  group->mHashId = id;
  group->mName = name;
  group->mType = "unknown";
  group->mCacheInfo["task_desc"] = "group";
  return group;
}

std::string KTaskDefinition::GetTaskTypeId(const std::string& taskType) {
  for (const auto& entry : kTaskTypeIds)
    if (taskType == entry.first) return entry.second;
  return kOtherTypeId;
}

std::string KTaskDefinition::GetTaskTypeFromId(const std::string& id) {
  for (const auto& entry : kTaskTypeIds)
    if (id == entry.second) return entry.first;
  return kUnknownType;
}

bool KTaskDefinition::IsSyncToTovriTask() const {
  auto type = mCacheInfo.find("type");
  auto desc = mCacheInfo.find("task_desc");
  return type != mCacheInfo.end() && type->second == "tasks" && desc != mCacheInfo.end() &&
         desc->second == "sync tovri";
}

void KTaskDefinition::_SetLoadTime(time_t seconds) { _mLoadTime = seconds; }

void GenerateLocalPath(const std::string& path, std::string& out) { out = path; }
