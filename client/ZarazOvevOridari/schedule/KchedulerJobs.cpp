// Kcheduler: starting, stopping and clearing jobs, payloads for running jobs,
// and the debug listing of the table.
#include <boost/date_time/posix_time/posix_time.hpp>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "platform/cmdline/KCommandLine.h"

namespace {

const short gComponent = Kcheduler::_Component();

std::mutex gFactoryMutex;
Kcheduler::RunnerFactory gRunnerFactory;

// Without an installed job runner nothing can carry a job out: the job ends
// at once, its tasks not run.
std::function<void()> NoRunner(const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job, uint64_t) {
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, "No job runner installed; job " + job.JobHashId() + " ends unrun");
  return [monitor] { monitor->Complete(); };
}

Kcheduler::RunnerFactory CurrentFactory() {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  if (gRunnerFactory) return gRunnerFactory;
  return &NoRunner;
}

// Whether an attribute's value is a secret that the listing must not show.
bool SecretAttribute(const std::string& key) {
  if (KConfigManager::_ShouldEncode(key)) return true;
  for (const auto& name : KUtilities::SecretCommandOptions())
    if (name == key) return true;
  return false;
}

}  // namespace

void Kcheduler::_SetRunnerFactory(RunnerFactory factory) {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  gRunnerFactory = std::move(factory);
}

void Kcheduler::StartJob(const std::shared_ptr<Kchedule>& job) {
  auto monitor =
      std::make_shared<JobMonitor>(job->JobId(), job->JobHashId(), Kchedule::UnscheduledUrgency(job->GetUrgency()));
  RunnerFactory factory = mRunnerFactory ? mRunnerFactory : CurrentFactory();
  std::function<void()> body = factory(monitor, *job, KSessionManager::_GetActiveSessionId());
  RunningJob running;
  running.monitor = monitor;
  running.thread = std::make_unique<std::thread>(std::move(body));
  running.maintenance = job->GetUrgency() == Kchedule::kUrgencyMaintenance;
  mRunning.push_back(std::move(running));
}

bool Kcheduler::StopEverything(bool synchronously) {
  std::list<RunningJob> stopped;
  std::list<std::shared_ptr<JobMonitor>> monitors;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& running : mRunning) monitors.push_back(running.monitor);
    if (synchronously) stopped.swap(mRunning);
  }
  if (monitors.empty()) return false;
  const std::string count = std::to_string(monitors.size());
  if (synchronously) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Stopping " + count + " running job(s) synchronously");
    for (auto& monitor : monitors) monitor->Stop();
    for (auto& running : stopped)
      if (running.thread && running.thread->joinable()) running.thread->join();
  } else {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Stopping " + count + " running job(s) asynchronously");
    for (auto& monitor : monitors) monitor->Curtail();
  }
  return true;
}

void Kcheduler::Pause() {
  std::lock_guard<std::mutex> lock(mMutex);
  mActive = false;
}

bool Kcheduler::ClearSchedule(bool pause, bool synchronously, const KCommandObject& postCommand) {
  if (pause) {
    Pause();
    StopEverything(synchronously);
  }
  std::lock_guard<std::mutex> lock(mMutex);
  mJobs.clear();
  mCurtailing = false;
  // The post command waits for curtailed jobs only; without any it is dropped.
  if (pause && !synchronously && !mRunning.empty()) {
    mPostCommand = postCommand;
    mCurtailing = true;
  }
  mSummaryAt = Now() + boost::posix_time::seconds(kTimerIntervalSeconds);
  mActive = true;
  return mCurtailing;
}

void Kcheduler::ExecuteJobImmediately(const std::string& jobHashId, bool remove, bool stopFirst) {
  if (stopFirst) {
    Pause();
    StopEverything(true);
  }
  std::lock_guard<std::mutex> lock(mMutex);
  mActive = true;
  for (auto it = mJobs.begin(); it != mJobs.end(); ++it) {
    if ((*it)->JobHashId() != jobHashId) continue;
    std::shared_ptr<Kchedule> job = *it;
    if (!JobIsRunning(job->JobId())) StartJob(job);
    if (remove) mJobs.erase(it);
    return;
  }
}

void Kcheduler::ExecuteUnscheduledJobs(bool remove, bool stopFirst) {
  if (stopFirst) {
    Pause();
    StopEverything(true);
  }
  std::lock_guard<std::mutex> lock(mMutex);
  mActive = true;
  for (auto it = mJobs.begin(); it != mJobs.end();) {
    std::shared_ptr<Kchedule> job = *it;
    if (!job->NextScheduledTime().is_special() || JobIsRunning(job->JobId())) {
      ++it;
      continue;
    }
    KcheduleStatus* status = SchedulerStatus(*job);
    if (job->GetUrgency() == Kchedule::kUrgencyMaintenance && status &&
        status->State() == KcheduleStatus::Idle) {
      // The normal audit and choice start it.
      status->State(KcheduleStatus::Pending);
      ++it;
      continue;
    }
    if (status && status->State() == KcheduleStatus::Pending) {
      ++it;
      continue;
    }
    StartJob(job);
    it = remove ? mJobs.erase(it) : std::next(it);
  }
}

// ---- payloads for running jobs ----

void Kcheduler::HandleParameterOverride(const std::string& jobHashId, const std::string& taskHashId,
                                        const std::string& attributeKey, const Kchedule::ParameterOverride& change) {
  auto payload = std::make_shared<JobMonitor::ParameterOverridePayload>(taskHashId, attributeKey, change);
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& running : mRunning) running.monitor->DeliverPayload(jobHashId, payload);
}

void Kcheduler::HandleJobLogin(const std::string& jobHashId, const std::string& taskId, bool cancel,
                               const std::string& user, const std::string& password) {
  auto payload = std::make_shared<JobMonitor::LoginCredentialsPayload>(taskId, cancel, user, password);
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& running : mRunning) running.monitor->DeliverPayload(jobHashId, payload);
}

void Kcheduler::HandleTevSnapshotResult(const std::string& jobHashId, const std::string& taskHashId,
                                        KErrorState errorState, const std::string& code, const std::string& message) {
  auto payload = std::make_shared<JobMonitor::TevSnapshotResultPayload>(taskHashId, errorState, code, message);
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& running : mRunning) running.monitor->DeliverPayload(jobHashId, payload);
}

// ---- debug listing ----

void Kcheduler::LogSchedule() const {
  for (const auto& job : mJobs) LogJob(*job);
}

void Kcheduler::LogJob(const Kchedule& job) const {
  if (!KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponent)) return;
  Kchedule::TaskList tasks;
  job.AllTasks(tasks);

  const KcheduleStatus* status = SchedulerStatus(job);
  std::string state = "Stateless";
  if (status) state = status->State() == KcheduleStatus::Pending ? "Pending" : "Idle";
  KFireDebugLine(KDEBUG_V_Level, gComponent,
                 state + " job scheduled for " + boost::posix_time::to_iso_extended_string(job.NextScheduledTime()) +
                     ", " + std::to_string(tasks.size()) + (tasks.size() == 1 ? " task:" : " tasks:"),
                 KEVENT_FILE, __LINE__);

  for (const KTaskDescriptor* task : tasks) {
    std::string command;
    task->mCommand.AsString(command);
    KUtilities::SuppressPasswordInCommand(command);
    std::string props;
    for (const auto& attribute : task->mAttributes) {
      if (!props.empty()) props += ", ";
      props += attribute.first + "=" + (SecretAttribute(attribute.first) ? "XXX" : attribute.second);
    }
    std::string line = task->mKind + " (" + command + ") ID (" + task->mId + ") hash (" + task->mHashId +
                       ") props (" + props + ") " + (task->mVisible ? "send" : "no") + " state";
    KUtilities::SuppressPasswordInCommand(line);
    KFireDebugLine(KDEBUG_V_Level, gComponent, line, KEVENT_FILE, __LINE__);
  }
}
