// KJobManager: the "TaskState" notices of the job runner; a task's start and
// end, a job's start and end, and the thinning of the task table after a run.
#include <algorithm>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "platform/text/KTextUtilities.h"

namespace {

const char* const kSourceFile = "KJobManager";

std::string Field(const KCommandObject& command, const char* key, bool* found = nullptr) {
  auto it = command.mData.find(key);
  if (found) *found = it != command.mData.end();
  return it == command.mData.end() ? std::string() : it->second;
}

std::string KStat(const KTask& task, const char* key, const char* fallback) {
  auto it = task.mStatus.mKStats.find(key);
  return it == task.mStatus.mKStats.end() ? std::string(fallback) : it->second;
}

void StoreRecord(KTask& record) { KConfigManager::_AddNode(record.RecordType(), record); }

void RecordAll(const char* type) { KConfigManager::_RecordAllNodesOfType(type, KTask::kStatsGroup); }

}  // namespace

bool KJobManager::HandleSchedulerState(const KCommandObject& command) {
  std::unique_lock<std::recursive_mutex> lock(mMutex);
  bool has = false;
  const std::string jobHashId = Field(command, "job_hashid", &has);
  if (!has) return false;
  bool taskNotice = false;
  const std::string taskHashId = Field(command, "task_hashid", &taskNotice);
  const std::string& key = taskNotice ? taskHashId : jobHashId;
  auto found = mTaskTable.find(key);
  if (found == mTaskTable.end()) {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), "MULTIJOB (maybe) HandleSchedulerState no task " + key);
    return false;
  }
  TaskPointer record = found->second;
  bool suppressed = false;
  const std::string session = Field(command, taskNotice ? "task_session" : "job_session", &has);
  if (!has) return false;
  if (!taskNotice) suppressed = record->mTev.count(kStatSuppression) != 0;
  record->mStatus.mSessionId = session;
  const std::string state = Field(command, "state", &has);
  if (!has) return false;
  record->mStatus.mState = KUtilities::KStringToInt(state);
  KDEBUG_LOG(KDEBUG_VVV_Level, _Component(),
             std::string("HandleSchedulerState for ") + (taskNotice ? "task" : "job") + " " + key + ", job " +
                 jobHashId + ", session " + record->mStatus.mSessionId + ", state " +
                 std::to_string(record->mStatus.mState));
  const bool hidden = !record->IsVisibleToUi();
  const int32_t noticeError = KUtilities::KStringToInt(Field(command, "error"));
  const std::string tsText = Field(command, "ts", &has);
  if (!has) return true;
  const int64_t ts = KUtilities::KStringToLL(tsText);

  bool listChanged = false;
  if (taskNotice)
    HandleTaskNotice(record, command, hidden, noticeError, ts);
  else
    HandleJobNotice(record, command, suppressed, hidden, ts, listChanged);

  if (listChanged) {
    lock.unlock();
    KCommandProcessor::_Process(std::string("task_list_change"));
    lock.lock();
  }
  return true;
}

void KJobManager::HandleTaskNotice(const TaskPointer& task, const KCommandObject& command, bool hidden,
                                   int32_t noticeError, int64_t ts) {
  KTask::Status& status = task->mStatus;
  const std::string jobHashId = Field(command, "job_hashid");

  // The texts of the customer notice of a task's end.
  std::string stateText;
  _TaskStateToString(task->mHashId, status.mState, stateText);
  const std::string errorCount = KStat(*task, "error_count", "0");
  const std::string warningCount = KStat(*task, "warning_count", "0");
  const std::string errorMsg = KStat(*task, "error_msg", "");
  const std::string warningMsg = KStat(*task, "warning_msg", "");
  std::string statsText;
  statsText.reserve(3000);
  for (const KTaskStat& stat : status.mStats) {
    if (!statsText.empty()) statsText += '\t';
    statsText += stat.mName + "=" + stat.mValue;
  }

  bool suppressed = task->mTev.count(kStatSuppression) != 0;
  TaskPointer job;
  auto found = mTaskTable.find(jobHashId);
  if (found == mTaskTable.end()) {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(),
               "MULTIJOB (maybe) HandleSchedulerState no job " + jobHashId + " for task " + task->mHashId);
  } else {
    job = found->second;
    if (job->mTev.count(kStatSuppression)) suppressed = true;
  }

  if (status.mState == KTASK_IN_PROGRESS) {
    status.mStartTs = ts;
    status.mEndTs = 0;
    status.mErrorState = KERROR_NONE;
    status.mStatsErrorFlag = false;
    status.mStats.clear();
    status.mKStats.clear();
    ForgetEndedRuns(task);
    mSessionTasks[status.mSessionId] = task;
    if (!hidden && job) {
      auto& running = job->mStatus.mRunningTasks;
      if (std::find(running.begin(), running.end(), task->mHashId) == running.end()) running.push_front(task->mHashId);
    }
    bool hasAction = false;
    std::string action = Field(command, "task_action", &hasAction);
    if (!hasAction) action = "NULL";
    if (!suppressed) PublishStats(jobHashId, task, "TaskState", action);
  } else if (IsTaskEndState(status.mState)) {
    status.mEndTs = ts;
    status.mPrevRelativeProgress = status.mRelativeProgress;
    if (!status.mStatsErrorFlag && status.mErrorState < noticeError) status.mErrorState = noticeError;
    // Statistics that told of no errors do not make a failed run (an engine
    // killed after its reports) a success.
    if (status.mStatsErrorFlag && status.mState == KTASK_FAILED) status.mErrorState = FailedErrorState(*task);
    if (!suppressed) {
      StoreRecord(*task);
      RecordAll(KTask::kTaskStatusType);
    }
    if (job) {
      auto& running = job->mStatus.mRunningTasks;
      auto at = std::find(running.begin(), running.end(), task->mHashId);
      if (at != running.end()) running.erase(at);
    }
    KEventDictionary* dictionary = KEventDictionary::_GetInstance();
    if (!hidden && dictionary && dictionary->IsNotice(kTaskEndNotice))
      KNotice::_Fire(kTaskEndNotice, KNoticeOrigin(_Component(), kSourceFile, __LINE__, false),
                     {stateText, status.mSessionId, errorCount, warningCount, errorMsg, warningMsg, statsText});
    if (status.mState == KTASK_COMPLETED && KConfigManager::_Have("cache_removal") && task->mType == "exe")
      RemoveCacheConfigByTask(task);
    // Only a run that was started can still have reports on their way.
    if (mSessionTasks.erase(status.mSessionId) != 0) RememberEndedRun(task, suppressed);
    status.mSessionId.clear();
    if (status.mState == KTASK_SKIPPED || status.mState == KTASK_CANCELLED || status.mState == KTASK_DROPPED) {
      if (status.mStartTs == 0) status.mStartTs = status.mEndTs;
      if (status.mErrorState == KERROR_NONE) status.mErrorState = KERROR_WARNINGS;
      if (status.mState == KTASK_DROPPED) status.mErrorState = KERROR_NONE;
    }
    if (!suppressed) PublishStats(jobHashId, task, "TaskState", "");
  } else {
    status.mStartTs = 0;
    status.mEndTs = 0;
  }
}

void KJobManager::HandleJobNotice(const TaskPointer& job, const KCommandObject& command, bool suppressed, bool hidden,
                                  int64_t ts, bool& listChanged) {
  KTask::Status& status = job->mStatus;
  switch (status.mState) {
    case KJOB_STOPPING:
      return;
    case KJOB_IN_PROGRESS: {
      status.mStartTs = ts;
      status.mEndTs = 0;
      status.mErrorState = KERROR_NONE;
      if (!hidden) {
        for (auto& entry : mTaskTable) entry.second->mKeepRecord = false;
        job->mKeepRecord = true;
        for (const TaskPointer& child : job->mChildren) child->mKeepRecord = true;
        for (auto& entry : mTaskTable) {
          const TaskPointer& record = entry.second;
          if (record->mType != KTask::kJobType || record->mStatus.mState != KJOB_IN_PROGRESS) continue;
          KDEBUG_LOG(KDEBUG_VVV_Level, _Component(),
                     "While starting job " + job->mHashId + ", retain job " + record->mHashId);
          record->mKeepRecord = true;
          for (const TaskPointer& child : record->mChildren) {
            auto held = mTaskTable.find(child->mHashId);
            if (held != mTaskTable.end()) held->second->mKeepRecord = true;
          }
        }
      }
      if (!suppressed) StoreRecord(*job);
      status.mRunningTasks.clear();
      for (const TaskPointer& child : job->mChildren) {
        KTask::Status& task = child->mStatus;
        task.mSessionId.clear();
        task.mStartTs = 0;
        task.mEndTs = 0;
        task.mState = KTASK_PENDING;
        task.mErrorState = KERROR_NONE;
        if (task.mPercentComplete > 0) task.mPercentComplete = 0;
        task.mRelativeProgress = 0;
        task.mStats.clear();
        task.mKStats.clear();
        task.mErrorMsg.clear();
        task.mWarningMsg.clear();
        task.mInfoMsg.clear();
        StoreRecord(*child);
      }
      RecordAll(KTask::kJobStatusType);
      RecordAll(KTask::kTaskStatusType);
      listChanged = true;
      mLogLineCounts.clear();
      KCommandObject close("close_all_buckets");
      close.mData.emplace("job_hashid", job->mHashId);
      close.mData.emplace("timestamp", "0");
      HandleCloseBucket(close);
      if (!suppressed) PublishStats(job->mHashId, job, "TaskState", "");
      KCommandProcessor::_DeleteCommandTimer("restorecomplete");
      return;
    }
    case KJOB_COMPLETED:
    case KJOB_CANCELLED: {
      status.mEndTs = ts;
      listChanged = true;
      status.mErrorState = KERROR_NONE;
      status.mErrorMsg.clear();
      status.mWarningMsg.clear();
      status.mInfoMsg.clear();
      status.mRunningTasks.clear();
      bool unfinished = false;
      for (const TaskPointer& child : job->mChildren) {
        KTask::Status& task = child->mStatus;
        if (task.mState == KTASK_PENDING || task.mState == KTASK_IN_PROGRESS) {
          if (task.mStartTs == 0) task.mStartTs = status.mEndTs;
          task.mEndTs = status.mEndTs;
          task.mState = task.mState == KTASK_PENDING ? KTASK_SKIPPED : KTASK_CANCELLED;
          if (task.mErrorState == KERROR_NONE) task.mErrorState = KERROR_WARNINGS;
          StoreRecord(*child);
          unfinished = true;
        } else if (task.mState == KTASK_COMPLETED) {
          task.mPrevRelativeProgress = task.mRelativeProgress;
        }
        status.mErrorState = std::max(status.mErrorState, task.mErrorState);
        if (!task.mErrorMsg.empty()) status.mErrorMsg = task.mErrorMsg;
        if (!task.mWarningMsg.empty()) status.mWarningMsg = task.mWarningMsg;
        if (!task.mInfoMsg.empty()) status.mInfoMsg = task.mInfoMsg;
      }
      if (unfinished) RecordAll(KTask::kTaskStatusType);
      // The job's record is stored once its tasks' results are gathered, so
      // a failed run is stored as failed.
      if (!suppressed) {
        StoreRecord(*job);
        RecordAll(KTask::kJobStatusType);
      }
      // Only this job's sessions end with it: a job running beside it keeps
      // its own.
      for (auto it = mSessionTasks.begin(); it != mSessionTasks.end();) {
        const TaskPointer& running = it->second;
        const bool ours = running == job || std::find(job->mChildren.begin(), job->mChildren.end(), running) !=
                                                job->mChildren.end();
        it = ours ? mSessionTasks.erase(it) : std::next(it);
      }
      status.mSessionId.clear();
      if (!suppressed) PublishStats(job->mHashId, job, "TaskState", "");
      TaskPointer ended = job;
      CleanupTaskList(ended);
      UpdateCacheTables(job);
      if (KConfigManager::_Have("cache_removal")) CleanupCacheConfigByJob(job);
      auto type = job->mCacheInfo.find("job_type");
      if (type != job->mCacheInfo.end() && type->second == "restore")
        KCommandProcessor::_Process(std::string("restorecomplete"));
      return;
    }
    default:
      status.mStartTs = 0;
      status.mEndTs = 0;
      return;
  }
}

void KJobManager::CleanupTaskList(TaskPointer& job) {
  std::string next;
  _GetNextJobHashId(next);
  const std::list<std::string> waiting = Kcheduler::_AuditedJobHashIds();
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::set<std::string> keep;
  auto keepWithChildren = [&](const TaskPointer& record) {
    keep.insert(record->mHashId);
    for (const TaskPointer& child : record->mChildren) keep.insert(child->mHashId);
  };
  auto type = job->mCacheInfo.find("job_type");
  if (type == job->mCacheInfo.end() || type->second != "joint") {
    keepWithChildren(job);
  } else {
    std::list<std::string> hashIds;
    std::string latest;
    _GetJobStatJobHashIds("sync", "restore", hashIds, latest);
    auto found = latest.empty() ? mTaskTable.end() : mTaskTable.find(latest);
    if (found != mTaskTable.end()) keepWithChildren(found->second);
  }
  if (!next.empty()) {
    auto found = mTaskTable.find(next);
    if (found != mTaskTable.end()) keepWithChildren(found->second);
  }
  // A job that waits to start without a reload (a cache request job handed
  // over during the run) reports to the records it was loaded with.
  for (const std::string& hashId : waiting) {
    auto found = mTaskTable.find(hashId);
    if (found != mTaskTable.end()) keepWithChildren(found->second);
  }
  // A job that runs beside the ended one (an immediate and a maintenance
  // job) keeps its record and tasks: its reports, events and end are still
  // to come.
  for (const auto& entry : mTaskTable) {
    const TaskPointer& record = entry.second;
    if (record == job || record->mType != KTask::kJobType) continue;
    const int32_t state = record->mStatus.mState;
    if (state == KJOB_IN_PROGRESS || state == KJOB_STARTING || state == KJOB_STOPPING) keepWithChildren(record);
  }
  for (auto it = mTaskTable.begin(); it != mTaskTable.end();)
    it = keep.count(it->second->mHashId) ? std::next(it) : mTaskTable.erase(it);
}
