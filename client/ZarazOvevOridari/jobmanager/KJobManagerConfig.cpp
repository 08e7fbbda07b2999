// KJobManager: configuration changes and the loading of jobs and of the
// stored records of recent runs.
#include <algorithm>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/jobstates/KJobStates.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "platform/text/KTextUtilities.h"

namespace {

const char* const kListingPrefix = "task_list_vms_";

// A run that a previous daemon left running when it died (its record still
// in progress at this daemon's first load): no end notice will ever come,
// so it is ended here as failed, at `now` (this daemon's start, the honest
// bound of its end). Its running tasks fail, its waiting ones are skipped;
// the records are stored. Nothing else of the run can be ended here: its
// statistics buckets were held only by the daemon that died.
bool EndAbandonedRun(KTask& job, int64_t now) {
  KTask::Status& status = job.mStatus;
  if (status.mState != KJOB_IN_PROGRESS && status.mState != KJOB_STARTING && status.mState != KJOB_STOPPING)
    return false;
  for (const auto& child : job.mChildren) {
    KTask::Status& task = child->mStatus;
    if (task.mState != KTASK_PENDING && task.mState != KTASK_IN_PROGRESS && task.mState != KTASK_STARTING) continue;
    const bool waiting = task.mState == KTASK_PENDING;
    if (task.mStartTs == 0) task.mStartTs = now;
    task.mEndTs = now;
    task.mState = waiting ? KTASK_SKIPPED : KTASK_FAILED;
    task.mErrorState = std::max(task.mErrorState, waiting ? int32_t(KERROR_WARNINGS) : int32_t(KERROR_ERRORS));
    task.mSessionId.clear();
    if (!child->mHashId.empty()) KConfigManager::_AddNode(child->RecordType(), *child);
  }
  if (status.mStartTs == 0) status.mStartTs = now;
  status.mEndTs = now;
  status.mState = KJOB_COMPLETED;
  status.mErrorState = KERROR_ERRORS;
  status.mSessionId.clear();
  status.mRunningTasks.clear();
  KConfigManager::_AddNode(job.RecordType(), job);
  return true;
}

}  // namespace

bool KJobManager::HandleConfigReady(const KCommandObject& command) {
  {
    std::lock_guard<std::mutex> lock(mStartMutex);
    mConfigReady = true;
  }
  KCommandObject post("ConfigChanged");
  auto mode = command.mData.find("mode");
  if (mode != command.mData.end()) post.mData.emplace("mode", mode->second);
  if (!StopRunningJobs(command, post)) KCommandProcessor::_Process(post);
  return true;
}

bool KJobManager::StopRunningJobs(const KCommandObject& command, const KCommandObject& post) {
  std::string mode;
  KConfigManager::_Get("mode", mode);
  auto field = command.mData.find("mode");
  if (field != command.mData.end() && field->second == "joint") return false;
  return Kcheduler::_ClearSchedule(mode == "restore", command.mCommandName == "ConfigChanged", post);
}

bool KJobManager::HandleConfigChanged(const KCommandObject& command) {
  // Whether the jobs this change loads are those of a ready configuration.
  bool ready;
  {
    std::lock_guard<std::mutex> lock(mStartMutex);
    ready = mConfigReady;
  }
  StopRunningJobs(command, KCommandObject());
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    TaskPointer lastJob;
    TaskList recent;
    LoadRecentActiveJobs(mFirstLoad, lastJob, recent);
    mFirstLoad = false;
    if (lastJob && mCacheTable.empty()) {
      CacheInfoPersistence(false);
      if (mCacheTable.empty()) BuildCacheTableFromLastJob(lastJob);
    }

    // Sweep: keep the live records of runs in progress (or of the last one).
    for (auto& entry : mTaskTable) entry.second->mKeepRecord = false;
    for (auto it = recent.begin(); it != recent.end();) {
      auto found = mTaskTable.find((*it)->mHashId);
      if (found == mTaskTable.end()) {
        ++it;
        continue;
      }
      MarkKept(found->second);
      it = recent.erase(it);
    }
    if (lastJob) {
      auto found = mTaskTable.find(lastJob->mHashId);
      if (found != mTaskTable.end()) MarkKept(found->second);
    }
    for (auto it = mTaskTable.begin(); it != mTaskTable.end();)
      it = it->second->mKeepRecord ? std::next(it) : mTaskTable.erase(it);
    for (const TaskPointer& record : recent) {
      mTaskTable[record->mHashId] = record;
      for (TaskPointer& child : record->mChildren) {
        if (child->mHashId.empty()) {
          child->mKeepRecord = false;
          continue;
        }
        auto found = mTaskTable.find(child->mHashId);
        if (found != mTaskTable.end())
          child = found->second;
        else
          mTaskTable[child->mHashId] = child;
      }
    }
    if (lastJob && !mTaskTable.count(lastJob->mHashId)) {
      mTaskTable[lastJob->mHashId] = lastJob;
      for (const TaskPointer& child : lastJob->mChildren) {
        if (child->mHashId.empty())
          child->mKeepRecord = false;
        else if (!mTaskTable.count(child->mHashId))
          mTaskTable[child->mHashId] = child;
      }
    }
    recent.clear();
    lastJob.reset();

    KConfigManager::StringList ids;
    KConfigManager::_GetAllNodes("job", ids);
    bool restore = false;
    for (const std::string& id : ids) {
      TaskPointer job = LoadJob(id);
      auto type = job->mCacheInfo.find("job_type");
      const bool audited = type != job->mCacheInfo.end() && type->second != "sync";
      NotifyKcheduler(job, nullptr, audited, restore);
      if (mUpgrading && mCacheTable.empty()) {
        BuildCacheTableFromLastJob(job);
        if (!mCacheTable.empty()) mUpgrading = false;
      }
    }
    Kcheduler::_ExecuteUnscheduledJobs(true, restore);
  }
  bool held;
  {
    std::lock_guard<std::mutex> lock(mStartMutex);
    if (ready) mJobsLoaded = true;
    held = mJobsLoaded && mStartHeld;
    if (held) mStartHeld = false;
  }
  if (held) {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), "Carrying out the start request held until the jobs were loaded");
    StartOneJob(nullptr);
  }
  KCommandProcessor::_Process(std::string("task_list_change"));
  return true;
}

void KJobManager::LoadRecentActiveJobs(bool firstLoad, TaskPointer& lastJob, TaskList& recent) {
  lastJob.reset();
  recent.clear();
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  uint64_t latestEnd = 0;
  bool listingSeen = false;
  std::map<std::string, TaskPointer> local;
  const int64_t now = KUtilities::GetCurrentTimeInMS() / 1000;
  TaskList abandoned;
  bool ended = false;

  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes(KTask::kJobStatusType, ids);
  for (const std::string& id : ids) {
    const bool listing = id.compare(0, std::string(kListingPrefix).size(), kListingPrefix) == 0;
    if (listing) listingSeen = true;
    TaskPointer record = std::make_shared<KTask>(id);
    KConfigManager::_GetNode(KTask::kJobStatusType, *record);
    if (record->mHashId.empty()) continue;
    if (!listing) local.emplace(record->mHashId, record);
    for (TaskPointer& child : record->mChildren) {
      KConfigManager::_GetNode(KTask::kTaskStatusType, *child);
      if (listing || child->mHashId.empty()) continue;
      auto found = local.find(child->mHashId);
      if (found != local.end()) {
        child->mKeepRecord = true;
        child = found->second;
      } else {
        local.emplace(child->mHashId, child);
      }
    }
    if (firstLoad && !listing && EndAbandonedRun(*record, now)) {
      abandoned.push_back(record);
      ended = true;
    }
    if (!firstLoad && record->mStatus.mState == KJOB_IN_PROGRESS) {
      recent.push_back(record);
    } else if (!listing && static_cast<uint64_t>(record->mStatus.mEndTs) > latestEnd) {
      lastJob = record;
      latestEnd = static_cast<uint64_t>(record->mStatus.mEndTs);
    }
  }
  if (listingSeen || ended) {
    KConfigManager::_RecordAllNodesOfType(KTask::kJobStatusType, KTask::kStatsGroup);
    KConfigManager::_RecordAllNodesOfType(KTask::kTaskStatusType, KTask::kStatsGroup);
  }
  if (lastJob && recent.empty()) recent.push_back(lastJob);
  for (auto& entry : local) entry.second->mKeepRecord = false;
  for (const TaskPointer& record : recent) MarkKept(record);
  if (lastJob) MarkKept(lastJob);
  // Every run ended here keeps its record, the latest among them or not.
  for (const TaskPointer& record : abandoned) MarkKept(record);
}

KJobManager::TaskPointer KJobManager::LoadJob(const std::string& jobId) {
  KTaskDefinition definition;
  definition.mId = jobId;
  KConfigManager::_GetNode("job", definition);
  TaskPointer job = std::make_shared<KTask>(definition.mId, definition.mType, definition.mHashId);
  job->mKeepRecord = true;
  mTaskTable[definition.mHashId] = job;
  job->Init(&definition);
  for (KTaskDefinition* child : definition.mChildren.mTasks) {
    TaskPointer task;
    auto found = mTaskTable.find(child->mHashId);
    if (found != mTaskTable.end()) {
      task = found->second;
    } else {
      task = std::make_shared<KTask>(child->mId, child->mType, child->mHashId);
      task->mName = child->mName;
    }
    task->Init(child);
    task->mKeepRecord = true;
    mTaskTable[child->mHashId] = task;
    job->mChildren.push_back(task);
  }
  return job;
}

bool KJobManager::_AreJobsEquivalent(const std::string& first, const std::string& second) {
  KJobManager* manager = _mInstance;
  if (!manager || first != second) return false;
  std::lock_guard<std::recursive_mutex> lock(manager->mMutex);
  auto it = manager->mTaskTable.find(first);
  return it != manager->mTaskTable.end() && it->second->mStatus.mState != KJOB_IN_PROGRESS;
}
