// KJobManager: the engine's progress reports ("status_report") applied to the
// running task, and the hooks of job statistics and cache upkeep.
//
// STAND-IN: PublishStats, HandleNotice, HandleCloseBucket and the cache
// hooks below act on nothing yet; the job-statistics work (buckets, engine
// events) and the cache work replace their bodies here.
#include <algorithm>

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
  if (running == mSessionTasks.end()) return false;
  TaskPointer task = running->second;
  task->mStatus.mEndTs = KUtilities::GetCurrentTimeInMS();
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

bool KJobManager::HandleCachePathChange(const KCommandObject&) { return true; }

void KJobManager::CacheInfoPersistence(bool) {}

void KJobManager::BuildCacheTableFromLastJob(const TaskPointer&) {}

void KJobManager::UpdateCacheTables(const TaskPointer&) {}

void KJobManager::CleanupCacheConfigByJob(const TaskPointer&) {}

void KJobManager::RemoveCacheConfigByTask(const TaskPointer&) {}
