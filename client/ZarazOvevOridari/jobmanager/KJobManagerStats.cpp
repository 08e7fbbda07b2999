// KJobManager: the engine's progress reports ("status_report") applied to the
// running task, or to the stored record of a run whose end notice overtook
// its last reports; and the hooks of job statistics.
//
// And the customer-visible events ("KEvent"): log lines for the run's log
// buckets, and error and warning counts of the task they belong to.
#include <algorithm>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/text/KTextUtilities.h"

namespace {

const char* const kTitle = "title";

using StatList = std::list<KTaskStat>;

// The end of the section that starts at `from` (the next "title" after it).
StatList::iterator SectionEnd(StatList& list, StatList::iterator from) {
  if (from == list.end()) return from;
  for (++from; from != list.end(); ++from)
    if (from->mName == kTitle) break;
  return from;
}

}  // namespace

// Replaces the task's sections by the reported ones of the same title (the
// untitled head by the reported head); unknown titles are appended.
void ReplaceTaskStatsByTitle(StatList& task, StatList& reported) {
  while (!reported.empty()) {
    auto end = reported.begin()->mName == kTitle ? SectionEnd(reported, reported.begin())
                                                 : std::find_if(reported.begin(), reported.end(),
                                                                [](const KTaskStat& s) { return s.mName == kTitle; });
    StatList section;
    section.splice(section.end(), reported, reported.begin(), end);
    if (section.front().mName != kTitle) {
      auto firstTitle = std::find_if(task.begin(), task.end(), [](const KTaskStat& s) { return s.mName == kTitle; });
      task.erase(task.begin(), firstTitle);
      task.splice(task.begin(), section);
      continue;
    }
    const std::string& title = section.front().mValue;
    auto at = std::find_if(task.begin(), task.end(),
                           [&title](const KTaskStat& s) { return s.mName == kTitle && s.mValue == title; });
    if (at == task.end()) {
      task.splice(task.end(), section);
      continue;
    }
    auto after = task.erase(at, SectionEnd(task, at));
    task.splice(after, section);
  }
}

void KJobManager::ApplyReport(const TaskPointer& task, StatList& reported) {
  for (auto it = reported.begin(); it != reported.end();) {
    if (!_mKStatKeys.count(it->mName)) {
      ++it;
      continue;
    }
    if (it->mName == "percent_complete" || it->mName == "relative_progress" || it->mName == "info_msg")
      task->mStatus.mKStats[it->mName] = it->mValue;
    it = reported.erase(it);
  }
  ReplaceTaskStatsByTitle(task->mStatus.mStats, reported);
}

bool KJobManager::HandleExecStatus(const KCommandObject& command) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  StatList reported;
  KTaskUtils::UnpackTaskStats(command.mData, reported);
  auto sessionStat =
      std::find_if(reported.begin(), reported.end(), [](const KTaskStat& s) { return s.mName == "task_session"; });
  if (sessionStat == reported.end()) return false;
  const std::string session = sessionStat->mValue;
  reported.erase(sessionStat);
  auto running = mSessionTasks.find(session);
  if (running == mSessionTasks.end()) {
    // The last reports of a run that has just ended: its record keeps them,
    // as it would have had they come before the end notice. Nothing is
    // published for a task whose statistics have been closed.
    TaskPointer ended;
    const EndedRun* run = FindEndedRun(session, ended);
    if (!run) return false;
    KTask::Status& status = ended->mStatus;
    ApplyReport(ended, reported);
    _HandleTovriStats(ended, std::string());
    status.mPrevRelativeProgress = status.mRelativeProgress;
    if (!run->suppressed) {
      // Stored as at the end notice, with the report's figures.
      std::string liveSession = session;
      int64_t liveStart = run->startTs;
      int32_t liveError = run->errorState;
      std::swap(status.mSessionId, liveSession);
      std::swap(status.mStartTs, liveStart);
      std::swap(status.mErrorState, liveError);
      KConfigManager::_AddNode(ended->RecordType(), *ended);
      std::swap(status.mSessionId, liveSession);
      std::swap(status.mStartTs, liveStart);
      std::swap(status.mErrorState, liveError);
      KConfigManager::_RecordAllNodesOfType(KTask::kTaskStatusType, KTask::kStatsGroup);
    }
    return true;
  }
  // A running task's end time stays 0 (seconds once it ends): readers of
  // the record take it as seconds.
  TaskPointer task = running->second;
  ApplyReport(task, reported);
  KSessionManager::Context context;
  KSessionManager::_GetContext(static_cast<KSessionManager::SessionId>(KUtilities::KStringToLL(session)), context);
  auto job = context.find("job_hashid");
  std::string hashId;
  if (job == context.end())
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), "MULTIJOB HandleExecStatus no job ID");
  else
    hashId = job->second;
  _HandleTovriStats(task, hashId);
  PublishStats(hashId, task, "status_report", "");
  return true;
}

// ---- runs that ended lately ----

namespace {
// How long, and for how many runs, a late report is still taken in.
constexpr std::chrono::minutes kLateReportWindow{5};
constexpr size_t kLateReportRuns = 64;
}  // namespace

void KJobManager::RememberEndedRun(const TaskPointer& task, bool suppressed) {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = mEndedRuns.begin(); it != mEndedRuns.end();)
    it = now - it->second.at > kLateReportWindow || it->second.task.expired() ? mEndedRuns.erase(it) : std::next(it);
  if (mEndedRuns.size() >= kLateReportRuns) {
    auto oldest = std::min_element(mEndedRuns.begin(), mEndedRuns.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    mEndedRuns.erase(oldest);
  }
  EndedRun& run = mEndedRuns[task->mStatus.mSessionId];
  run.task = task;
  run.startTs = task->mStatus.mStartTs;
  run.endTs = task->mStatus.mEndTs;
  run.errorState = task->mStatus.mErrorState;
  run.suppressed = suppressed;
  run.at = now;
}

void KJobManager::ForgetEndedRuns(const TaskPointer& task) {
  for (auto it = mEndedRuns.begin(); it != mEndedRuns.end();)
    it = it->second.task.lock() == task ? mEndedRuns.erase(it) : std::next(it);
}

const KJobManager::EndedRun* KJobManager::FindEndedRun(const std::string& session, TaskPointer& task) {
  auto found = mEndedRuns.find(session);
  if (found == mEndedRuns.end()) return nullptr;
  task = found->second.task.lock();
  // Started again, or reset by a new start of its job: the report is stale.
  const bool current = task && IsTaskEndState(task->mStatus.mState) && task->mStatus.mSessionId.empty() &&
                       task->mStatus.mEndTs == found->second.endTs &&
                       std::chrono::steady_clock::now() - found->second.at <= kLateReportWindow;
  if (!current) {
    mEndedRuns.erase(found);
    task.reset();
    return nullptr;
  }
  return &found->second;
}

void KJobManager::_HandleTovriStats(const TaskPointer& task, const std::string& jobHashId) {
  KTask::Status& status = task->mStatus;
  StatList& stats = status.mStats;
  stats.remove_if([](const KTaskStat& s) {
    return s.mName == "Error Count" || s.mName == "Warning Count" || s.mName == "Error Message" ||
           s.mName == "Warning Message" || s.mName == "Info Message";
  });
  status.mStatsErrorFlag = true;
  StatList collected;
  for (const auto& entry : status.mKStats) {
    const std::string& value = entry.second;
    if (value.empty()) continue;
    const std::string& key = entry.first;
    if (key == "relative_progress") {
      status.mRelativeProgress = KUtilities::KStringToLL(value);
    } else if (key == "percent_complete") {
      status.mPercentComplete = KUtilities::KStringToInt(value);
    } else if (key == "error_count") {
      collected.emplace_front("Errors", value, kStatCount);
      if (KUtilities::KStringToLL(value) > 0) status.mErrorState = 2;
    } else if (key == "warning_count") {
      collected.emplace_back("Warnings", value, kStatCount);
      if (KUtilities::KStringToLL(value) > 0 && status.mErrorState <= 0) status.mErrorState = 1;
    } else if (key == "error_msg") {
      status.mErrorState = 2;
      status.mErrorMsg = value;
      stats.emplace_back("Error Message", value, kStatString);
    } else if (key == "warning_msg") {
      if (status.mErrorState < 1) status.mErrorState = 1;
      status.mWarningMsg = value;
      stats.emplace_back("Warning Message", value, kStatString);
    } else if (key == "info_msg") {
      status.mInfoMsg = value;
      stats.emplace_back("Info Message", value, kStatString);
    }
  }
  if (!collected.empty()) {
    auto title = std::find_if(stats.begin(), stats.end(),
                              [](const KTaskStat& s) { return s.mName == kTitle && s.mValue == "Errors"; });
    if (title != stats.end()) {
      auto at = std::next(title);
      while (at != stats.end() && (at->mName == "Errors" || at->mName == "Warnings")) at = stats.erase(at);
      stats.splice(at, collected);
    }
  }
  if (status.mState == KTASK_FAILED) status.mErrorState = FailedErrorState(*task);
  if (status.mErrorState == 0) return;
  auto job = mTaskTable.find(jobHashId);
  if (job == mTaskTable.end() || !job->second) return;
  KTask::Status& jobStatus = job->second->mStatus;
  if (jobStatus.mErrorState < status.mErrorState) jobStatus.mErrorState = status.mErrorState;
  if (!status.mErrorMsg.empty()) jobStatus.mErrorMsg = status.mErrorMsg;
  if (!status.mWarningMsg.empty()) jobStatus.mWarningMsg = status.mWarningMsg;
  if (!status.mInfoMsg.empty()) jobStatus.mInfoMsg = status.mInfoMsg;
}

int32_t KJobManager::FailedErrorState(const KTask& task) {
  auto option = task.mAttributes.find("error_state");
  return option == task.mAttributes.end() ? KERROR_ERRORS : KUtilities::KStringToInt(option->second);
}

bool KJobManager::IsLogFull(const long long& eventCode) {
  uint64_t& count = mLogLineCounts[eventCode];
  if (count >= kLogLinesPerCode) return true;
  ++count;
  return false;
}

void KJobManager::AccumulateStatistic(const std::string& name, const std::string& value, KTaskStatType type,
                                      const TaskPointer& task) const {
  if (_mKStatKeys.count(name) == 0) {
    task->mStatus.mStats.emplace_back(name, value, type);
    return;
  }
  auto stored = task->mStatus.mKStats.find(name);
  if (stored == task->mStatus.mKStats.end())
    task->mStatus.mKStats.emplace(name, value);
  else if (type == kStatCount)
    stored->second = KUtilities::KLLToString(KUtilities::KStringToLL(stored->second) + KUtilities::KStringToLL(value));
  else
    stored->second = value;
}

std::string KJobManager::GetJobHashIdBySessionId(const std::string& sessionId) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (const auto& entry : mTaskTable)
    if (entry.second && entry.second->IsJob() && entry.second->mStatus.mSessionId == sessionId) return entry.first;
  return std::string();
}

void KJobManager::PublishStats(const std::string& jobHashId, const TaskPointer& record, const std::string& commandName,
                               const std::string& action) {
  if (jobHashId.empty() || !record) return;
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  auto stats = mBucketStats.find(jobHashId);
  if (stats == mBucketStats.end()) {
    if (!record->IsJob()) return;
    stats = mBucketStats.emplace(jobHashId, std::make_shared<KBucketStats>(record)).first;
  }
  stats->second->Control(record, commandName, action);
}

bool KJobManager::HandleNotice(const KCommandObject& command) {
  if (!KEvent::_IsValidEvent(command)) return true;
  std::unique_ptr<KEvent> storage;
  const KEvent& event = KEvent::_Received(command, storage);
  KOutputDictionary* dictionary = KOutputDictionary::_GetInstance();
  if (dictionary == nullptr) return true;
  const std::string severity = dictionary->GetCustomerSeverity(event);
  const int64_t code = event.mEventCode;
  const bool none = severity == "NONE";
  if (none && code != kDataLocationNotice && code != kObjectTypeNotice && code != kPathNotice) return true;
  KSessionManager::Context context;
  KSessionManager::_GetContext(event.mSessionId, context);
  auto FromContext = [&context](const char* key) {
    auto found = context.find(key);
    return found == context.end() ? std::string() : found->second;
  };
  const std::string taskHashId = FromContext("task_hashid");

  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::string jobHashId = FromContext("job_hashid");
  bool suppressed = false;
  if (!jobHashId.empty()) {
    auto job = mTaskTable.find(jobHashId);
    suppressed = job != mTaskTable.end() && job->second && job->second->mTev.count(kStatSuppression) != 0;
  }
  TaskPointer task;
  if (!taskHashId.empty()) {
    auto found = mTaskTable.find(taskHashId);
    if (found != mTaskTable.end()) {
      task = found->second;
    } else {
      KDEBUG_LOG(KDEBUG_V_Level, _Component(), "MULTIJOB mTasks missing taskId");
    }
  }
  // Only a task running under the event's session takes what it tells.
  auto running = mSessionTasks.find(KUtilities::KLLToString(static_cast<long long>(event.mSessionId)));
  const bool current = task && running != mSessionTasks.end() && running->second == task;
  if (current && !event.mFields.empty()) {
    const char* attribute = code == kDataLocationNotice ? "data_location"
                            : code == kObjectTypeNotice ? "dst_fsobj_type"
                            : code == kPathNotice       ? "path"
                                                        : nullptr;
    if (attribute != nullptr) task->mCacheInfo[attribute] = event.mFields.front().Text();
  }
  if (none) return true;
  // Log lines and messages go to Tev: secrets masked.
  auto Format = [dictionary, &event](std::string& text) {
    if (!dictionary->GetOutputString(event, "format_default", text)) return false;
    KUtilities::SuppressPasswordInCommand(text);
    return true;
  };
  std::string line;
  if ((!task || severity != "INFO") && !IsLogFull(code) && Format(line)) {
    KCommandObject log("LogV2");
    if (task) log.mData.emplace("task_hashid", task->mHashId);
    std::string lineJob = jobHashId;
    if (lineJob.empty() && task) lineJob = GetJobHashIdBySessionId(FromContext("session_id"));
    if (!lineJob.empty()) log.mData.emplace("job_hashid", lineJob);
    log.mData.emplace("session_id", KUtilities::KLLToString(static_cast<long long>(event.mSessionId)));
    log.mData.emplace("event_code", KUtilities::KLLToString(code));
    log.mData.emplace("severity", severity);
    log.mData.emplace("log", line);
    KCommandProcessor::_Process(log);
  }
  if (!current || severity == "INFO") return true;
  KDEBUG_LOG(KDEBUG_VVV_Level, _Component(),
             "[HandleNotice] Event " + KUtilities::KLLToString(code) + " has EO flag set to " +
                 (event.mEngineeringOnly ? "1" : "0") + ", and CV flag set to " +
                 (dictionary->IsCustomerVisible(event) ? "1" : "0"));
  if (suppressed) return true;
  std::string message;
  if (!Format(message)) message.clear();
  const bool error = severity == "ERROR";
  AccumulateStatistic(error ? "error_count" : "warning_count", "1", kStatCount, task);
  AccumulateStatistic(error ? "error_msg" : "warning_msg", message, kStatString, task);
  _HandleTovriStats(task, jobHashId);
  PublishStats(jobHashId, task, "KEvent", "");
  return true;
}

bool KJobManager::HandleCloseBucket(const KCommandObject& command) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  auto job = command.mData.find("job_hashid");
  if (job == command.mData.end()) return false;
  if (command.mCommandName == "close_all_buckets") {
    auto stamp = command.mData.find("timestamp");
    if (stamp == command.mData.end()) return false;
    const uint64_t until = static_cast<uint64_t>(KUtilities::KStringToLL(stamp->second));
    for (auto record = mBucketStats.begin(); record != mBucketStats.end();) {
      const uint64_t end = static_cast<uint64_t>(record->second->GetEndTime());
      // A run whose job is no longer held never ends: closed by any.
      const bool orphan = mTaskTable.count(record->first) == 0;
      if (orphan || (end != 0 && (record->first == job->second || end <= until))) {
        record->second->CloseAllBuckets();
        record = mBucketStats.erase(record);
      } else {
        ++record;
      }
    }
    return false;
  }
  auto record = mBucketStats.find(job->second);
  return record != mBucketStats.end() && record->second->CloseBucket(command);
}

bool KJobManager::RetrieveBucketSession(const std::string& jobHashId, const std::string& type,
                                        const std::string& ownerHashId, std::shared_ptr<KBucketSession>& session) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  auto record = mBucketStats.find(jobHashId);
  return !jobHashId.empty() && record != mBucketStats.end() &&
         record->second->GetBucketSession(type, ownerHashId, session);
}

bool KJobManager::HoldsBucketSession(const std::string& jobHashId, const std::string& type,
                                     const std::string& ownerHashId) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::shared_ptr<KBucketSession> session;
  auto record = mBucketStats.find(jobHashId);
  return record != mBucketStats.end() && record->second->RetrieveBucket(type, ownerHashId, session);
}

bool KJobManager::BucketSessionKey(const KBucketSession* session, std::string& hashId) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (const auto& record : mBucketStats)
    if (record.second->FindSessionKey(session, hashId)) return true;
  return false;
}
