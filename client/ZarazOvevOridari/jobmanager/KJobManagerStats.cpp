// KJobManager: the engine's progress reports ("status_report") applied to the
// running task, or to the stored record of a run whose end notice overtook
// its last reports; and the hooks of job statistics.
//
// STAND-IN: PublishStats, HandleNotice, HandleCloseBucket and
// RetrieveBucketSession act on nothing yet; the job-statistics work
// (buckets, engine events) replaces their bodies here.
#include <algorithm>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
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
  TaskPointer task = running->second;
  task->mStatus.mEndTs = KUtilities::GetCurrentTimeInMS();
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

void KJobManager::_HandleTovriStats(const TaskPointer& task, const std::string&) {
  // The progress figures the task reported; counts and messages follow with
  // the job-statistics work.
  KTask::Status& status = task->mStatus;
  auto percent = status.mKStats.find("percent_complete");
  if (percent != status.mKStats.end()) status.mPercentComplete = KUtilities::KStringToInt(percent->second);
  auto progress = status.mKStats.find("relative_progress");
  if (progress != status.mKStats.end()) status.mRelativeProgress = KUtilities::KStringToLL(progress->second);
}

void KJobManager::PublishStats(const std::string&, const TaskPointer&, const std::string&, const std::string&) {}

bool KJobManager::HandleNotice(const KCommandObject&) { return true; }

bool KJobManager::HandleCloseBucket(const KCommandObject&) { return true; }

bool KJobManager::RetrieveBucketSession(const std::string&, const std::string&, const std::string&,
                                        std::shared_ptr<KBucketSession>&) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return false;
}
