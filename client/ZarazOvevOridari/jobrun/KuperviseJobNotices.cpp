// JobRunner: the "TaskState" notices of tasks and of the job.
#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"

using boost::posix_time::ptime;

namespace {

const char* const kTaskStateCommand = "TaskState";

void Add(KCommandObject& command, const char* key, const std::string& value) { command.mData.emplace(key, value); }

}  // namespace

int64_t JobRunner::UtcSeconds(const ptime& local) {
  const ptime epoch(boost::gregorian::date(1970, 1, 1));
  using Adjustor = boost::date_time::c_local_adjustor<ptime>;
  const ptime shifted = Adjustor::utc_to_local(local);
  return (local - epoch).total_seconds() + (local - shifted).total_seconds();
}

void JobRunner::NotifyOfTaskState(const TaskPointer& task, const ptime& now, KTaskState state) const {
  if (state != KTaskState::KTASK_PENDING) task->mState = state;
  if (task->mState == task->mLastReportedState) return;

  int errorState = static_cast<int>(task->mErrorState);
  if (dynamic_cast<MountTaskProcessAttributes*>(task.get()) && errorState == KErrorState::KERROR_ERRORS)
    errorState = KErrorState::KERROR_WARNINGS;
  KCommandObject command(kTaskStateCommand);
  Add(command, "state", std::to_string(static_cast<int>(task->mState)));
  Add(command, "error", std::to_string(errorState));
  Add(command, "job_hashid", mSchedule->JobHashId());
  Add(command, "task_hashid", task->mTaskHashId);
  if (!task->mPassdownTarget.empty()) Add(command, "task_targetid", task->mPassdownTarget);
  Add(command, "job_session", std::to_string(mJobSessionId));
  Add(command, "task_session", std::to_string(task->mTaskSessionId));
  if (auto* exe = dynamic_cast<ExecutableTaskProcessAttributes*>(task.get()))
    if (exe->ExitCode() != 0) Add(command, "error_msg", "did not complete, error code " + std::to_string(exe->ExitCode()));
  Add(command, "ts", std::to_string(UtcSeconds(now.is_special() ? _Now() : now)));
  std::string action;
  task->Action(action);
  if (!action.empty()) Add(command, "task_action", action);

  KDEBUG_LOG(KDEBUG_V_Level, _Component(),
             "Notify job " + mSchedule->JobHashId() + " task " + task->mTaskHashId + " task state " +
                 std::to_string(static_cast<int>(task->mState)) + " error state " +
                 std::to_string(static_cast<int>(task->mErrorState)));
  KCommandProcessor::_Process(command);
  task->SendStateNotice();
  if (task->IsCompletionState()) {
    task->SendSupplementalStatistics();
    SessionManagerVersusTask(task->mTaskSessionId);
  }
  task->mLastReportedState = task->mState;
}

void JobRunner::NotifyOfJobState(KJobState state) const {
  KCommandObject command(kTaskStateCommand);
  Add(command, "job_hashid", mSchedule->JobHashId());
  Add(command, "job_session", std::to_string(mJobSessionId));
  Add(command, "state", std::to_string(static_cast<int>(state)));
  Add(command, "error", "0");
  Add(command, "ts", std::to_string(UtcSeconds(_Now())));
  KCommandProcessor::_Process(command);
}
