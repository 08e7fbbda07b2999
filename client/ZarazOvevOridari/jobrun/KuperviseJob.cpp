// JobRunner: the thread body, the passes, collecting ended tasks, recycling,
// stopping and the start of the next task.
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <sys/wait.h>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/kpawn/KpawnIo.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/jobrun/KMountLinux.h"
#include "ZarazOvevOridari/schedule/KLoginRequests.h"
#include "ZarazOvevOridari/vmdisks/KVmwareDiskStore.h"
#include "platform/TovriException.h"
#include "platform/text/KTextUtilities.h"

using boost::posix_time::ptime;

namespace {

// Run start and end, uncollectable child, failures, dependency skips.
const long long kRunStartNotice = 113;
const long long kRunCompletedNotice = 114;
const long long kRunCancelledNotice = 116;
const long long kUncollectableNotice = 224;
const long long kExitFailureBase = 221000;
const long long kCrashBase = 215000;
const long long kDependencySkipBase = 225000;
const long long kDependencySkipOffset = 9;
const long long kCrashSegvOffset = 17;
const long long kFailureOffset = 1;

const int kDefaultPause = 10;
const int kNextTaskLimit = 2;
const char* const kExclusiveStdio = "stdio";
// How long a killed child is waited for, and how often it is looked at.
const std::chrono::milliseconds kKillWait(2000);
const std::chrono::milliseconds kKillPoll(10);

short gComponent = JobRunner::_Component();

std::mutex gClockMutex;
JobRunner::Clock gClock;

// Children killed but not yet collected, of every runner.
std::mutex gStragglerMutex;
std::list<pid_t> gStragglers;

KNoticeOrigin Origin(int line) { return KNoticeOrigin(gComponent, JobRunner::kSourceFile, line); }

ExecutableTaskProcessAttributes* AsExecutable(const JobRunner::TaskPointer& task) {
  return dynamic_cast<ExecutableTaskProcessAttributes*>(task.get());
}

}  // namespace

short JobRunner::_Component() {
  static const short component = KEventPublisher::_FindOrCreateComponent(kComponentName);
  return component;
}

void JobRunner::_SetClock(Clock clock) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  gClock = std::move(clock);
}

ptime JobRunner::_Now() {
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    if (gClock) return gClock();
  }
  return boost::posix_time::second_clock::local_time();
}

JobRunner::JobRunner(const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job, uint64_t sessionId)
    : mMonitor(monitor), mSchedule(job.IncompleteExecutableClone()), mJobSessionId(sessionId) {}

JobRunner::JobRunner(const JobRunner& other)
    : JobPayloadTarget(other),
      mMonitor(other.mMonitor),
      mSchedule(other.mSchedule),
      mJobSessionId(other.mJobSessionId),
      mCurtailHandled(other.mCurtailHandled),
      mEndState(other.mEndState) {}

JobRunner::~JobRunner() = default;

std::function<void()> JobRunner::_Make(const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job,
                                       uint64_t sessionId) {
  return JobRunner(monitor, job, sessionId);
}

int JobRunner::LoadMonitorSleep() {
  std::string value;
  if (!KConfigManager::_Get(kPauseKey, value)) return kDefaultPause;
  const int seconds = KUtilities::KStringToInt(value);
  return seconds >= 1 && seconds <= 60 ? seconds : kDefaultPause;
}

void JobRunner::operator()() {
  try {
    const int pause = LoadMonitorSleep();
    InitialiseRun();
    while (!AdvanceJob()) mMonitor->WaitForStop(std::chrono::seconds(pause));
  } catch (...) {
    // Anything thrown by a pass (a failed mutex or condition, a handler of a
    // notice) would end the daemon: the run is stopped and completed as
    // cancelled instead, and the log says what stopped it.
    KDEBUG_LOG(KDEBUG_V_Level, gComponent,
               "Job " + mSchedule->JobHashId() + " stopped: its runner failed: " + Tovri::CurrentExceptionText());
    mEndState = KJobState::KJOB_CANCELLED;
  }
  FinishRun();
}

void JobRunner::FinishRun() {
  StopRunningJob();
  auto cleanUp = std::make_shared<TaskProcessAttributes>();
  TerminateSnapshot(true, true, boost::posix_time::not_a_date_time, cleanUp);
  TerminateMappedSet(true, cleanUp);
  CompleteRun();
}

void JobRunner::InitialiseRun() {
  kvmdisks::ReloadDiskNodes();
  // A share's password must not outlive a runner killed while it mounted.
  MountLinux::RemoveLeftCredentials();
  KSessionManager::Context context = {
      {"job_id", mSchedule->JobId()}, {"job_hashid", mSchedule->JobHashId()}, {"job_ts", mSchedule->JobTs()}};
  KSessionManager::_ActivateSession(mJobSessionId);
  mJobSessionId = KSessionManager::_PushContext(context);
  NotifyOfJobState(KJobState::KJOB_IN_PROGRESS);
  KNotice::_Fire(kRunStartNotice, Origin(__LINE__), {});
}

bool JobRunner::AdvanceJob() {
  HandlePayloads();
  ReapStragglers();
  const ptime now = _Now();
  TaskList ended;
  CheckRunningProcesses(ended, now);
  RecycleTasksIfAppropriate(ended);
  for (const auto& task : ended) AdvanceTaskState(task, now);
  HandlePayloads();

  if (mMonitor->Stopped()) return true;
  if (mMonitor->Curtailed() && !mCurtailHandled) {
    mCurtailHandled = true;
    StopRunningTasks(true);
  }
  const std::string exclusive = KpawnIo::_StronglyQuiescent() ? std::string() : kExclusiveStdio;
  if (!mRunning.empty() && !mSchedule->NextTaskIsReady(kNextTaskLimit, exclusive)) return false;
  if (mSchedule->HasNextTask()) {
    ExecuteNextTask();
    return false;
  }
  return true;
}

void JobRunner::HandlePayloads() {
  while (std::shared_ptr<JobMonitor::Payload> payload = mMonitor->RetrievePayload()) (*payload)(*this);
}

void JobRunner::CheckRunningProcesses(TaskList& ended, const ptime& now) {
  for (auto it = mRunning.begin(); it != mRunning.end();) {
    if (CheckRunningProcess(*it, now)) {
      ended.push_back(*it);
      it = mRunning.erase(it);
    } else {
      ++it;
    }
  }
}

bool JobRunner::CheckRunningProcess(const TaskPointer& task, const ptime& now) {
  if (ExecutableTaskProcessAttributes* exe = AsExecutable(task)) {
    int status = 0;
    pid_t got;
    do {
      got = waitpid(exe->ProcessId(), &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    long long offset = kFailureOffset;
    if (got == exe->ProcessId()) {
      if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        exe->ExitCode(code);
        exe->mState = code == 0 || code == 11 || code == 12 ? KTaskState::KTASK_COMPLETED : KTaskState::KTASK_FAILED;
        exe->mErrorState = code == 0    ? KErrorState::KERROR_NONE
                           : code == 11 ? KErrorState::KERROR_WARNINGS
                                        : KErrorState::KERROR_ERRORS;
      } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        exe->ExitCode(128 + signal);
        if (WCOREDUMP(status)) exe->CoreDumped(true);
        exe->mState = KTaskState::KTASK_FAILED;
        exe->mErrorState = KErrorState::KERROR_ERRORS;
        if (signal == SIGSEGV) offset = kCrashSegvOffset;
      } else {
        return false;  // stopped or continued: still running
      }
      KDEBUG_LOG(KDEBUG_V_Level, gComponent,
                 "Running job " + exe->mJobHashId + " task " + exe->mTaskHashId + " completed");
    } else {
      // The child can't be collected: nothing says it succeeded.
      KSessionManager::_ActivateSession(mJobSessionId);
      KNotice::_Fire(kUncollectableNotice, Origin(__LINE__), {});
      exe->mState = KTaskState::KTASK_FAILED;
      exe->mErrorState = KErrorState::KERROR_ERRORS;
    }
    if (exe->mState == KTaskState::KTASK_FAILED) {
      KSessionManager::_ActivateSession(exe->mTaskSessionId);
      const long long base = exe->ExitCodeImpliesCrash() ? kCrashBase : kExitFailureBase;
      KNotice::_FireVariant(base, KTranslationNone, offset, Origin(__LINE__), {exe->mTaskName});
    }
  } else if (!task->IsCompletionState()) {
    const bool passed = !now.is_special() && !task->mDeadline.is_special() && task->mDeadline <= now;
    const bool terminate = dynamic_cast<TerminateSnapshotTaskProcessAttributes*>(task.get()) != nullptr;
    if (!passed) {
      if (!terminate) return false;
      TerminateSnapshot(false, false, boost::posix_time::not_a_date_time, task);
      if (!task->IsCompletionState()) return false;
    } else if (terminate) {
      TerminateSnapshot(false, true, boost::posix_time::not_a_date_time, task);
    } else {
      task->mState = KTaskState::KTASK_FAILED;
      task->mErrorState = KErrorState::KERROR_ERRORS;
      task->SetTovriError(11);
    }
  }
  KDEBUG_LOG(KDEBUG_V_Level, gComponent,
             "Running job " + task->mJobHashId + " task " + task->mTaskHashId + " completed with state " +
                 std::to_string(static_cast<int>(task->mState)));
  return true;
}

void JobRunner::RecycleTasksIfAppropriate(TaskList& ended) {
  for (const auto& task : ended) {
    if (!task->RecycleCriteriaMet()) continue;
    if (static_cast<uint32_t>(mSchedule->ExecutionCount(task->mTaskHashId)) > task->mRecycleLimit) continue;
    mSchedule->SetTaskState(task->mTaskHashId, Kchedule::TaskDescriptor::Waiting);
    task->mRecycled = true;
  }
}

void JobRunner::AdvanceTaskState(const TaskPointer& task, const ptime& now) {
  Kchedule::TaskDescriptor::TaskState state = Kchedule::TaskDescriptor::Ended;
  if (task->mRecycled)
    state = Kchedule::TaskDescriptor::Waiting;
  else if (task->mState == KTaskState::KTASK_IN_PROGRESS)
    state = Kchedule::TaskDescriptor::Running;
  else if (task->mState == KTaskState::KTASK_COMPLETED)
    state = Kchedule::TaskDescriptor::Completed;
  mSchedule->SetTaskState(task->mTaskHashId, state);

  if (task->mState == KTaskState::KTASK_IN_PROGRESS) {
    if (!TaskIsRunning(task->mTaskHashId)) {
      KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Record running job " + task->mJobHashId + " task " + task->mTaskHashId);
      mRunning.push_back(task);
    } else {
      KDEBUG_LOG(KDEBUG_V_Level, gComponent,
                 "Job " + task->mJobHashId + " task " + task->mTaskHashId +
                     " advancing to running state, but already running. That's unexpected.");
    }
  }
  ExecutableTaskProcessAttributes* exe = AsExecutable(task);
  if (exe && exe->mState == KTaskState::KTASK_FAILED && exe->ExitCodeImpliesCrash()) exe->Crashed(true);
  if (task->IsCompletionState()) {
    ReleaseExecutable(task);
    PassTaskModifications(task, task->IsFailureState());
    if (task->mLoginRequested) mAwaitingLogin.push_back(task);
  }
  NotifyOfTaskState(task, now, KTaskState::KTASK_PENDING);
}

void JobRunner::PassTaskModifications(const TaskPointer& task, bool failed) {
  for (const auto& parameter : task->mPassdownParameters) {
    if ((parameter.condition && !failed) || (!parameter.condition && failed))
      mSchedule->AddCommandlineParameterOverride(parameter.target, parameter.change);
  }
}

void JobRunner::ReleaseExecutable(const TaskPointer& task) {
  ExecutableTaskProcessAttributes* exe = AsExecutable(task);
  if (!exe) return;
  KpawnIo::_QuiesceHandler(exe->mKpawnHandlerId);
  if (!exe->mArgumentFile.empty()) {
    unlink(exe->mArgumentFile.c_str());
    exe->mArgumentFile.clear();
  }
}

void JobRunner::ReapStragglers() {
  std::lock_guard<std::mutex> lock(gStragglerMutex);
  for (auto it = gStragglers.begin(); it != gStragglers.end();) {
    const pid_t got = waitpid(*it, nullptr, WNOHANG);
    if (got == 0 || (got < 0 && errno == EINTR))
      ++it;
    else
      it = gStragglers.erase(it);
  }
}

void JobRunner::KillAndCollect(const TaskList& victims) {
  std::list<pid_t> waiting;
  for (const auto& task : victims) {
    ExecutableTaskProcessAttributes* exe = AsExecutable(task);
    if (!exe || exe->ProcessId() <= 0) continue;
    kill(exe->ProcessId(), SIGKILL);
    waiting.push_back(exe->ProcessId());
  }
  const auto deadline = std::chrono::steady_clock::now() + kKillWait;
  while (!waiting.empty()) {
    for (auto it = waiting.begin(); it != waiting.end();) {
      int status = 0;
      const pid_t got = waitpid(*it, &status, WNOHANG);
      if (got == *it || (got < 0 && errno == ECHILD))
        it = waiting.erase(it);
      else
        ++it;
    }
    if (waiting.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kKillPoll);
  }
  if (waiting.empty()) return;
  std::lock_guard<std::mutex> lock(gStragglerMutex);
  gStragglers.splice(gStragglers.end(), waiting);
}

bool JobRunner::StopRunningTasks(bool spareNecessary) {
  // Tasks that ended on their own before the stop keep their own outcome.
  TaskList ended;
  const ptime now = _Now();
  CheckRunningProcesses(ended, boost::posix_time::not_a_date_time);
  RecycleTasksIfAppropriate(ended);
  for (const auto& task : ended) AdvanceTaskState(task, now);
  if (mRunning.empty()) return false;

  TaskList stopped;
  for (auto it = mRunning.begin(); it != mRunning.end();) {
    if (spareNecessary && (*it)->mNecessary) {
      ++it;
      continue;
    }
    stopped.push_back(*it);
    it = mRunning.erase(it);
  }
  KillAndCollect(stopped);
  for (const auto& task : stopped) ReleaseExecutable(task);
  const ptime stopTime = _Now();
  for (const auto& task : stopped) NotifyOfTaskState(task, stopTime, KTaskState::KTASK_CANCELLED);
  return true;
}

void JobRunner::StopRunningJob() {
  const bool stopped = StopRunningTasks(false);
  if (stopped || mSchedule->HasNextTask() || mCurtailHandled) mEndState = KJobState::KJOB_CANCELLED;
  // A login that never came leaves nothing to wait for.
  mAwaitingLogin.clear();
}

void JobRunner::ExecuteNextTask() {
  Kchedule::TaskDescriptor descriptor;
  if (!mSchedule->NextTask(descriptor, true)) return;
  const ptime now = _Now();
  const uint64_t taskSession = SessionManagerVersusTask(descriptor.mId, descriptor.mHashId);
  TaskPointer task = TaskProcessAttributes::Factory(descriptor.mKind, gComponent, mSchedule->JobHashId(),
                                                     mJobSessionId, descriptor.mId, descriptor.mHashId,
                                                     descriptor.mName, taskSession, descriptor.mVisible, now);
  ConstructPassdown(descriptor.mAttributes, task);
  if (mSchedule->ForcedByNecessities(descriptor.mHashId)) task->Necessary(true);

  std::string blocker;
  const PiecemealCommand& command = descriptor.mCommand;
  const Attributes& attributes = descriptor.mAttributes;
  const std::string& kind = descriptor.mKind;
  if (mMonitor->Curtailed() && !task->mNecessary) {
    task->mState = KTaskState::KTASK_CANCELLED;
  } else if (!mSchedule->AllowedByDependencies(descriptor.mHashId, blocker)) {
    KNotice::_FireVariant(kDependencySkipBase, KTranslationNone, kDependencySkipOffset, Origin(__LINE__), {blocker});
    task->mState = KTaskState::KTASK_SKIPPED;
  } else if (kind == "dummy") {
    NotifyOfTaskState(task, now, KTaskState::KTASK_IN_PROGRESS);
    ProcessDummyTask(command, task);
  } else if (kind == "exe") {
    NotifyOfTaskState(task, now, KTaskState::KTASK_IN_PROGRESS);
    ExecuteCommand(command, attributes, task);
  } else if (kind == "snap") {
    NotifyOfTaskState(task, now, KTaskState::KTASK_IN_PROGRESS);
    PrepareSnapshot(command, task);
  } else if (kind == "unsnap") {
    NotifyOfTaskState(task, now, KTaskState::KTASK_IN_PROGRESS);
    TerminateSnapshot(true, false, now, task);
  } else if (kind == "map") {
    NotifyOfTaskState(task, now, KTaskState::KTASK_IN_PROGRESS);
    PrepareMappedDrive(attributes, command, now, task);
  } else if (kind == "unmap") {
    NotifyOfTaskState(task, now, KTaskState::KTASK_IN_PROGRESS);
    TerminateMappedSet(false, task);
  } else if (kind == "snaptev") {
    ProcessTevSnapshot(attributes, task);
  } else if (kind == "alert") {
    auto type = attributes.find("type");
    if (type != attributes.end()) {
      ProcessAlertTask(type->second, attributes, task);
    } else {
      // Nothing to carry out: reported as a failure, so that its notice goes
      // out and its session is closed.
      task->mState = KTaskState::KTASK_FAILED;
      task->mErrorState = KErrorState::KERROR_ERRORS;
    }
  } else {
    task->mState = KTaskState::KTASK_COMPLETED;
  }
  AdvanceTaskState(task, now);
}

bool JobRunner::TaskIsRunning(const std::string& taskHashId) const {
  for (const auto& task : mRunning)
    if (task->mTaskHashId == taskHashId) return true;
  return false;
}

uint64_t JobRunner::SessionManagerVersusTask(const std::string& taskId, const std::string& taskHashId) const {
  KSessionManager::Context context = {
      {"task_id", taskId}, {"task_hashid", taskHashId}, {"session_id", std::to_string(mJobSessionId)}};
  KSessionManager::_ActivateSession(mJobSessionId);
  return KSessionManager::_PushContext(context);
}

void JobRunner::SessionManagerVersusTask(uint64_t taskSessionId) const {
  KSessionManager::_ActivateSession(taskSessionId);
  KSessionManager::_PopContext();
}

void JobRunner::PrepareSnapshot(const PiecemealCommand&, const TaskPointer& task) {
  task->mState = KTaskState::KTASK_SKIPPED;
}

void JobRunner::TerminateSnapshot(bool, bool, const ptime&, const TaskPointer& task) {
  task->mState = KTaskState::KTASK_SKIPPED;
}

void JobRunner::CompleteRun() {
  NotifyOfJobState(mEndState);
  if (mEndState != KJobState::KJOB_CANCELLED || !KNotice::_Fire(kRunCancelledNotice, Origin(__LINE__), {}))
    KNotice::_Fire(kRunCompletedNotice, Origin(__LINE__), {});
  KSessionManager::_ActivateSession(mJobSessionId);
  KSessionManager::_PopContext();
  KLoginRequests::_WithdrawJob(mSchedule->JobHashId());
  mMonitor->Complete();
}
