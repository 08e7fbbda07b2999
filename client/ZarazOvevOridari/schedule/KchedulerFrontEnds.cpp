// Kcheduler: the process-wide instance and its static front ends, start and
// stop, and the queue of asynchronous calls run by the timer thread.
#include <shared_mutex>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ZarazOvevOridari/schedule/KcheduleTimer.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"

namespace {

// Guards gKcheduler only; never held while the scheduler's own mutex is taken.
std::shared_mutex gGlobalMutex;
std::shared_ptr<Kcheduler> gKcheduler;

std::shared_ptr<Kcheduler> Instance() {
  std::shared_lock<std::shared_mutex> lock(gGlobalMutex);
  return gKcheduler;
}

}  // namespace

Kcheduler::Kcheduler(Clock clock, RunnerFactory factory) : mClock(std::move(clock)), mRunnerFactory(std::move(factory)) {
  if (!mClock) mClock = [] { return boost::posix_time::second_clock::local_time(); };
}

Kcheduler::~Kcheduler() {
  ClearSchedule(true, true, KCommandObject());
  Stop(true);
  // Calls still queued are dropped with the queue.
}

// ---- start and stop ----

void Kcheduler::Start() {
  std::lock_guard<std::mutex> lock(mMutex);
  mActive = true;
  mCurtailing = false;
  if (mTimerThread) return;
  KcheduleTimer timer(shared_from_this(), kTimerIntervalSeconds, mTimerGeneration);
  mTimerThread = std::make_unique<std::thread>(timer);
}

void Kcheduler::Stop(bool stopJobs) {
  Pause();
  std::unique_ptr<std::thread> timer;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    timer = std::move(mTimerThread);
    if (timer) {
      ++mTimerGeneration;
      mWakeCondition.notify_all();
    }
  }
  // The timer stops every running job itself before it ends.
  if (timer && timer->joinable()) timer->join();
  if (stopJobs) StopEverything(true);
}

bool Kcheduler::WaitForNextPass(int seconds, uint64_t generation) {
  std::unique_lock<std::mutex> lock(mMutex);
  mWakeCondition.wait_for(lock, std::chrono::seconds(seconds),
                          [&] { return mTimerGeneration != generation || mWakeRequested; });
  if (mTimerGeneration != generation) return false;
  mWakeRequested = false;
  return true;
}

void Kcheduler::ScheduleAsyncProcedureCall(std::unique_ptr<AsyncProcedureCall> call, bool wake) {
  std::lock_guard<std::mutex> lock(mMutex);
  mAsyncCalls.push_back(std::move(call));
  if (wake) Wake();
}

void Kcheduler::ProcessAsyncProcedureCalls() {
  std::list<std::unique_ptr<AsyncProcedureCall>> calls;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    calls.swap(mAsyncCalls);
  }
  for (auto& call : calls) (*call)(*this);
}

// ---- static front ends ----

void Kcheduler::_Start() {
  std::shared_ptr<Kcheduler> scheduler;
  {
    std::unique_lock<std::shared_mutex> lock(gGlobalMutex);
    if (!gKcheduler) gKcheduler = std::make_shared<Kcheduler>();
    scheduler = gKcheduler;
  }
  scheduler->Start();
}

void Kcheduler::_Stop(bool stopJobs) {
  std::shared_ptr<Kcheduler> scheduler;
  {
    std::unique_lock<std::shared_mutex> lock(gGlobalMutex);
    scheduler.swap(gKcheduler);
  }
  if (scheduler) scheduler->Stop(stopJobs);
}

bool Kcheduler::_AddSchedule(std::shared_ptr<Kchedule>& job, bool pending) {
  auto scheduler = Instance();
  return scheduler ? scheduler->AddSchedule(job, pending) : false;
}

Kcheduler::StartRequest Kcheduler::_StartOneJob() {
  auto scheduler = Instance();
  return scheduler ? scheduler->SetJobsPending(1) : StartRequest();
}

void Kcheduler::_StopEverything(bool synchronously) {
  if (auto scheduler = Instance())
    scheduler->ScheduleAsyncProcedureCall(std::make_unique<AsyncStopAllJobs>(synchronously), true);
}

void Kcheduler::_ExecuteUnscheduledJobs(bool remove, bool stopFirst) {
  if (auto scheduler = Instance())
    scheduler->ScheduleAsyncProcedureCall(std::make_unique<AsyncExecuteUnscheduled>(remove, stopFirst), true);
}

void Kcheduler::_ExecuteJobImmediately(const std::string& jobHashId, bool remove, bool stopFirst) {
  if (auto scheduler = Instance())
    scheduler->ScheduleAsyncProcedureCall(std::make_unique<AsyncExecuteImmediately>(jobHashId, remove, stopFirst),
                                          true);
}

void Kcheduler::_NextScheduledJob(std::string& jobHashId, int64_t& nextStart) {
  if (auto scheduler = Instance()) scheduler->NextScheduledJob(jobHashId, nextStart);
}

bool Kcheduler::_JobIsRunning(int seconds) {
  auto scheduler = Instance();
  return scheduler ? scheduler->JobIsRunning(seconds) : false;
}

std::list<std::string> Kcheduler::_AuditedJobHashIds() {
  auto scheduler = Instance();
  return scheduler ? scheduler->AuditedJobHashIds() : std::list<std::string>();
}

void Kcheduler::_Pause() {
  if (auto scheduler = Instance()) scheduler->Pause();
}

bool Kcheduler::_ClearSchedule(bool pause, bool synchronously, const KCommandObject& postCommand) {
  auto scheduler = Instance();
  return scheduler ? scheduler->ClearSchedule(pause, synchronously, postCommand) : false;
}

void Kcheduler::_HandleParameterOverride(const std::string& jobHashId, const std::string& taskHashId,
                                         const std::string& attributeKey,
                                         const Kchedule::ParameterOverride& change) {
  if (auto scheduler = Instance()) scheduler->HandleParameterOverride(jobHashId, taskHashId, attributeKey, change);
}

void Kcheduler::_HandleJobLogin(const std::string& jobHashId, const std::string& taskId, bool cancel,
                                const std::string& user, const std::string& password) {
  if (auto scheduler = Instance()) scheduler->HandleJobLogin(jobHashId, taskId, cancel, user, password);
}

void Kcheduler::_HandleTevSnapshotResult(const std::string& jobHashId, const std::string& taskHashId,
                                         KErrorState errorState, const std::string& code,
                                         const std::string& message) {
  if (auto scheduler = Instance())
    scheduler->HandleTevSnapshotResult(jobHashId, taskHashId, errorState, code, message);
}
