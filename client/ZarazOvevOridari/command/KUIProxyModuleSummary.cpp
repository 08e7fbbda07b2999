// KUIProxyModule: the answers for the status display: the job summary, one
// row of a job's task list, one task's details. Each answer is built from
// separately locked snapshots of the job manager; a pass that meets a job or
// task the manager does not hold (being reloaded) is repeated as a whole.
#include <algorithm>
#include <set>
#include <utility>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/logging/KTaskStat.h"
#include "KCommandFramework/output/KPrettyPrinter.h"
#include "ZarazOvevOridari/command/KUIProxyModule.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "platform/text/KTextUtilities.h"

namespace {

// Debug lines of the passes and handlers below carry the component id found or created here,
// during static initialization.
short gEventId = KEventPublisher::_FindOrCreateComponent(KUIProxyModule::kComponentName);

// Eight characters are just enough for "restore" (7) and its terminating null; a longer type name
// needs a wider array.
const char kLatestTypes[2][8] = {"sync", "restore"};

// The latest sync or restore job by start time; empty when there is none.
std::string LatestJob() {
  // The call also fills a list of job ids, which is dropped here; only the latest one counts.
  std::list<std::string> all;
  std::string latest;
  KJobManager::_GetJobStatJobHashIds(kLatestTypes[0], kLatestTypes[1], all, latest);
  return latest;
}

// The first non-empty message; `out` unchanged when all are empty.
template <class Status>
void FirstMessage(const Status& status, std::string& out) {
  // An error outranks a warning and a warning outranks an information text, whatever else the
  // status holds.
  for (const std::string* text : {&status.mErrorMsg, &status.mWarningMsg, &status.mInfoMsg}) {
    if (!text->empty()) {
      out = *text;
      return;
    }
  }
}

// A task's end time as a row shows it: 0 until the task has ended, whatever
// an earlier run left in its record.
int64_t ShownEnd(const KTaskStatus& task) { return IsTaskEndState(task.mState) ? task.mEndTs : 0; }

std::string Number(long long value) { return KUtilities::KLLToString(value); }

// The job summary's values.
struct JobSummary {
  // These stay empty when no job exists, and percent also when the job has no visible current
  // task; they are then sent as empty strings.
  std::string jobTitle, taskTitle, info, nextStart, jobStart, jobEnd, percent;
  int32_t runMode = 0, jobErr = 0, taskErr = 0;
};

// False asks for a repeat of the pass. The two early system states are answered without reading
// any job or task status.
bool JobSummaryPass(int32_t systemState, JobSummary& s) {
  // A failed pass may have filled some fields already, so each pass starts from defaults and no
  // values of two passes mix.
  s = JobSummary();
  const std::string latest = LatestJob();
  if (systemState == 2) {
    KDEBUG_LOG(KDEBUG_V_Level, gEventId, "CRITICAL: Status dialog is active even though system is not yet registered!");
    s.jobTitle = "System Not Registered";
    s.jobErr = KERROR_WARNINGS;
    return true;
  }
  if (systemState == 3) {
    s.jobTitle = "System Registered";
    s.nextStart = KUIProxyModule::kConfigureJobText;
    return true;
  }
  const bool haveJob = !latest.empty();
  if (haveJob) {
    KJobStatus job;
    if (!KJobManager::_GetJobStatus(latest, job)) return false;
    for (const std::string& taskId : job.mTaskHashIds) {
      if (taskId.empty()) continue;
      KTaskStatus task;
      // Every task of the job must be held, not just the current one, or the whole pass counts as
      // failed.
      if (!KJobManager::_GetTaskStatus(taskId, task)) return false;
      // Only the visible task that the job names as current supplies title, percent and message;
      // the others were read just to check that they are held.
      if (!KUIProxyModule::_IsTaskVisible(task) || taskId != job.mCurrentTask) continue;
      s.taskErr = task.mErrorState;
      KJobManager::_TaskStateToString(taskId, task.mState, s.taskTitle);
      s.percent = Number(KUIProxyModule::_GetTaskPercentComplete(task));
      FirstMessage(task, s.info);
    }
    s.runMode = job.mState;
    s.jobErr = job.mErrorState;
    // For a job that is no longer running, the outcome replaces the current task's title. Its
    // message replaces the task's only when the job has one, since FirstMessage leaves info alone
    // otherwise.
    if (job.mState != KJOB_IN_PROGRESS && job.mErrorState != KERROR_NONE) {
      s.taskTitle = job.mErrorState == KERROR_WARNINGS ? "with warnings" : "with errors";
      FirstMessage(job, s.info);
    }
    KJobManager::_JobStateToString(latest, job.mState, s.jobTitle);
    s.jobStart = Number(job.mStartTs);
    s.jobEnd = Number(job.mEndTs);
  }

  // Three cases: 0 means the next run waits for the current one, a negative value that nothing is
  // scheduled, a positive value is the start time.
  const int64_t next = KJobManager::_GetNextJobRunTimeMS();
  if (next == 0) {
    s.nextStart = "Next job will begin when the current job completes";
  } else if (next < 0) {
    if (!haveJob) {
      s.jobTitle = "System Disabled";
      // A running job keeps its own texts and an empty next start; "System Disabled" appears only
      // when nothing is running.
      s.nextStart = KUIProxyModule::kReenableText;
    } else if (s.runMode != KJOB_IN_PROGRESS) {
      s.info = "System Disabled";
      s.nextStart = KUIProxyModule::kReenableText;
    }
    // Without a schedule the task's error state follows the job's, which is 0 when there is no
    // job.
    s.taskErr = s.jobErr;
  } else {
    std::string date;
    KPrettyPrinter::_PrettyPrintDate(next, date);
    if (haveJob) {
      s.nextStart = "Next job starts " + date;
    } else {
      std::string nextId;
      // With no past job, the title describes the coming one. A next job that is not held does not
      // fail the pass; the date alone is shown instead.
      KJobManager::_GetNextJobHashId(nextId);
      KJobStatus nextJob;
      if (!nextId.empty() && KJobManager::_GetJobStatus(nextId, nextJob)) {
        s.jobTitle = nextJob.mName;
        s.taskTitle = "will start " + date;
      } else {
        s.taskTitle = "Next job starts " + date;
      }
    }
  }
  return true;
}

// One row of a job's task list.
struct TaskRow {
  bool found = false;
  std::string name;
  int64_t end = 0;
  // The parent is the row number of the parent task, -1 for none.
  int32_t runMode = 0, errMode = 0, parent = -1;
};

// Folds the tasks that follow the row's task and descend from it.
void FoldGroup(const std::list<std::string>& ids, std::list<std::string>::const_iterator at, TaskRow& row) {
  // The set grows with each folded task, so indirect descendants count too. For tasks A, B (parent
  // A), C (parent B), D (no parent), the row of A folds B and C and stops at D.
  std::set<std::string> group{*at};
  for (++at; at != ids.end(); ++at) {
    KTaskStatus task;
    if (!KJobManager::_GetTaskStatus(*at, task)) return;
    std::string parent;
    // The first task outside the group ends the fold, so descendants must follow their ancestor
    // directly in the job's list.
    if (!KUIProxyModule::_GetParentTaskId(task, parent) || group.count(parent) == 0) return;
    group.insert(*at);
    // The last folded task decides the end time: if it has not ended, the row shows 0 even when
    // earlier tasks have.
    row.end = ShownEnd(task);
    row.errMode = std::max(row.errMode, task.mErrorState);
    // A pending row takes over the task's state. Otherwise a pending or running task makes the row
    // running, and of other states the numerically greater wins, so the order of the state values
    // matters.
    if (row.runMode == KTASK_PENDING)
      row.runMode = task.mState;
    else if (task.mState == KTASK_PENDING || task.mState == KTASK_IN_PROGRESS)
      row.runMode = KTASK_IN_PROGRESS;
    else if (task.mState > row.runMode)
      row.runMode = task.mState;
  }
}

// False when the job or a task up to the row is not held.
bool TaskRowPass(const std::string& jobId, int index, TaskRow& row) {
  row = TaskRow();
  KJobStatus job;
  if (!KJobManager::_GetJobStatus(jobId, job)) return false;
  std::list<std::string> preceding;
  int counter = 0;
  for (auto it = job.mTaskHashIds.cbegin(); it != job.mTaskHashIds.cend(); ++it) {
    if (it->empty()) continue;
    KTaskStatus task;
    if (!KJobManager::_GetTaskStatus(*it, task)) return false;
    // Hidden tasks take no index. TaskDetailsPass counts the same way, so one index means the same
    // task in both answers.
    if (!KUIProxyModule::_IsTaskVisible(task)) continue;
    if (counter == index) {
      row.found = true;
      row.name = task.mName;
      row.end = ShownEnd(task);
      row.runMode = task.mState;
      row.errMode = task.mErrorState;
      std::string parent;
      if (KUIProxyModule::_GetParentTaskId(task, parent)) {
        int position = 0;
        // The parent's position is counted among the visible tasks before this one: with A and B
        // ahead and B as parent, it is 1. A hidden parent or one listed later leaves -1.
        for (const std::string& earlier : preceding) {
          if (earlier == parent) {
            row.parent = position;
            break;
          }
          ++position;
        }
      }
      FoldGroup(job.mTaskHashIds, it, row);
      return true;
    }
    preceding.push_back(*it);
    ++counter;
  }
  // An index past the last visible task is a valid result with found still false, not a reason to
  // repeat.
  return true;
}

// The shown pairs of a task's statistics: sections headed "Debug..." left out.
std::list<KUIStatUtils::Pair> ShownStats(const std::list<KTaskStat>& stats) {
  std::list<KUIStatUtils::Pair> pairs;
  bool hidden = false;
  for (const KTaskStat& stat : stats) {
    // A title entry switches hiding for itself and all entries up to the next title. With "Debug
    // times", x, "Files", y, only "Files" and y are shown.
    if (stat.mName == "title") hidden = stat.mValue.compare(0, 5, "Debug") == 0;
    if (hidden) continue;
    std::string shown;
    KPrettyPrinter::_Beautify(stat.mType, stat.mValue, shown);
    pairs.emplace_back(stat.mName, shown);
  }
  return pairs;
}

// One task's details; not found when the index is past the last visible task.
struct TaskDetails {
  bool found = false;
  KTaskStatus status;
};

bool TaskDetailsPass(const std::string& jobId, int index, TaskDetails& details) {
  details = TaskDetails();
  KJobStatus job;
  if (!KJobManager::_GetJobStatus(jobId, job)) return false;
  int counter = 0;
  for (const std::string& taskId : job.mTaskHashIds) {
    if (taskId.empty()) continue;
    KTaskStatus task;
    if (!KJobManager::_GetTaskStatus(taskId, task)) return false;
    if (!KUIProxyModule::_IsTaskVisible(task)) continue;
    // The counter advances for visible tasks only, after the comparison, so index 0 is the first
    // visible task.
    if (counter++ == index) {
      details.found = true;
      details.status = std::move(task);
      return true;
    }
  }
  return true;
}

// "UIKTaskIndex" of a request: -1 when absent.
int RequestedIndex(const KCommandObject& request) {
  auto it = request.mData.find("UIKTaskIndex");
  // The handlers look up no job for a negative index and answer it with "UIKTaskValid" false.
  return it == request.mData.end() ? -1 : KUtilities::KStringToInt(it->second);
}

}  // namespace

void KUIProxyModule::HandleJobSummaryEvent(const KCommandObject& command) {
  JobSummary s;
  // The system state is read anew for each pass. When the retries give up, no answer is sent at
  // all.
  if (!_RetryPasses([&] { return JobSummaryPass(LastSystemState(), s); })) return;
  KCommandObject answer("UIJobSummaryResp");
  answer.mData = {{"UIKJobValid", "true"},          {"UIKJobTitle", s.jobTitle},
                  {"UIKTaskTitle", s.taskTitle},      {"UIKInfoString", s.info},
                  {"UIKNextStartString", s.nextStart}, {"UIKCurJobStart", s.jobStart},
                  {"UIKCurJobEnd", s.jobEnd},         {"UIKTaskPercent", s.percent},
                  {"UIKJobRunMode", Number(s.runMode)}, {"UIKJobErrMode", Number(s.jobErr)},
                  {"UIKTaskErrMode", Number(s.taskErr)}};
  _Answer(answer, command);
}

void KUIProxyModule::HandleTaskSummaryEvent(const KCommandObject& command) {
  auto it = command.mData.find("UIKJobType");
  // The type is a bit mask: 1 asks for the latest job, 2 for the next one, and 3 yields two
  // separate answers. A missing value counts as 1, and a value with neither bit gets no answer.
  const int type = it == command.mData.end() ? 1 : KUtilities::KStringToInt(it->second);
  if (type & 1) SendTaskSummaryForJob(command, 1);
  if (type & 2) SendTaskSummaryForJob(command, 2);
}

void KUIProxyModule::SendTaskSummaryForJob(const KCommandObject& command, int jobType) {
  if (jobType != 1 && jobType != 2) return;
  const int index = RequestedIndex(command);
  KCommandObject answer("UITaskSummaryResp");
  answer.mData = {{"UIKJobType", Number(jobType)}, {"UIKTaskIndex", Number(index)}};
  TaskRow row;
  if (index >= 0) {
    bool noJob = false;
    // The job id is looked up inside the pass, so a repeat follows a change of the latest or next
    // job instead of insisting on the old id.
    const bool answered = _RetryPasses([&] {
      std::string jobId;
      if (jobType == 2)
        KJobManager::_GetNextJobHashId(jobId);
      else
        jobId = LatestJob();
      noJob = jobId.empty();
      // Having no job is a final result: true ends the retries and the answer says that the task
      // is not valid.
      return noJob || TaskRowPass(jobId, index, row);
    });
    if (!answered) return;
    if (noJob) row.found = false;
  }
  answer.mData.emplace("UIKTaskValid", row.found ? "true" : "false");
  if (row.found) {
    answer.mData.emplace("UIKTaskName", row.name);
    answer.mData.emplace("UIKCurTaskEnd", Number(row.end));
    answer.mData.emplace("UIKTaskRunMode", Number(row.runMode));
    answer.mData.emplace("UIKTaskErrMode", Number(row.errMode));
    answer.mData.emplace("parent", Number(row.parent));
  }
  _Answer(answer, command);
}

void KUIProxyModule::HandleTaskDetailsEvent(const KCommandObject& command) {
  const int index = RequestedIndex(command);
  KCommandObject answer("UITaskDetailsResp");
  answer.mData.emplace("UIKTaskIndex", Number(index));
  TaskDetails details;
  if (index >= 0) {
    const bool answered = _RetryPasses([&] {
      const std::string jobId = LatestJob();
      // As in the task summary, a missing job ends the retries and is answered as not valid.
      if (jobId.empty()) {
        KDEBUG_LOG(KDEBUG_V_Level, gEventId, "MULTIJOB missing job ID");
        details = TaskDetails();
        return true;
      }
      return TaskDetailsPass(jobId, index, details);
    });
    if (!answered) return;
  }
  answer.mData.emplace("UIKTaskValid", details.found ? "true" : "false");
  if (details.found) {
    const KTaskStatus& task = details.status;
    std::string title, info;
    // Texts and numbers come from the copied status, so the answer describes one snapshot of the
    // task even if the job moves on meanwhile.
    KJobManager::_TaskStateToString(task.mHashId, task.mState, title);
    FirstMessage(task, info);
    answer.mData.emplace("UIKTaskTitle", title);
    answer.mData.emplace("UIKInfoString", info);
    answer.mData.emplace("UIKTaskPercent", Number(_GetTaskPercentComplete(task)));
    answer.mData.emplace("UIKTaskErrMode", Number(task.mErrorState));
    KUIStatUtils::PackStats(ShownStats(task.mStats), answer.mData);
  }
  _Answer(answer, command);
}
