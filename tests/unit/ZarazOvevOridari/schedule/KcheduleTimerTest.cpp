// The process-wide scheduler with its timer thread on the real clock: queued
// calls run at once (not at the next ten-second mark) and in queue order, a
// curtail request returns at once, a paused scheduler resumes on a second
// start, and stopping the scheduler stops every running job before it
// returns, after which the front ends find no scheduler; a request to start a
// job runs its audit and its start in passes that follow each other at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs held until stopped or curtailed; starts written down in order.
struct HeldRuns {
  std::mutex mutex;
  std::vector<std::string> started;
  std::vector<std::shared_ptr<JobMonitor>> monitors;

  Kcheduler::RunnerFactory Factory() {
    return [this](const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job, uint64_t) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        started.push_back(job.JobHashId());
        monitors.push_back(monitor);
      }
      return std::function<void()>([monitor] {
        while (!monitor->Stopped() && !monitor->Curtailed()) monitor->WaitForStop(2ms);
        monitor->Complete();
      });
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return started.size();
  }
  // Waits up to five seconds for `count` starts; the time it took.
  Clock::duration WaitForStarts(size_t count) {
    const auto begin = Clock::now();
    while (Count() < count && Clock::now() - begin < 5s) std::this_thread::sleep_for(1ms);
    return Clock::now() - begin;
  }
};

std::shared_ptr<Kchedule> Unscheduled(const std::string& id) {
  auto job = std::make_shared<Kchedule>(id, id, id, "ts");
  job->AddTask("t", "th", "T", "exe", Kchedule::PiecemealCommand(), {}, true);
  job->SetSchedule(Kchedule::kUrgencyUnscheduled, "");
  return job;
}

TEST(KcheduleTimer, QueuedCallsRunAtOnceAndStoppingEndsEveryJob) {
  HeldRuns runs;
  Kcheduler::_SetRunnerFactory(runs.Factory());
  Kcheduler::_Start();
  // The first pass runs at thread start; the calls below wake the timer from its wait.
  std::this_thread::sleep_for(50ms);
  for (const char* id : {"A", "B", "C"}) {
    auto job = Unscheduled(id);
    ASSERT_TRUE(Kcheduler::_AddSchedule(job, false));
  }

  Kcheduler::_ExecuteJobImmediately("A", false, false);
  Kcheduler::_ExecuteJobImmediately("B", false, false);
  EXPECT_LT(runs.WaitForStarts(2), 2s);
  EXPECT_EQ(runs.started, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(Kcheduler::_JobIsRunning(5));

  // Curtailing is queued; the caller does not wait for it.
  Kcheduler::_StopEverything(false);
  const auto begin = Clock::now();
  for (auto& monitor : runs.monitors)
    while (!monitor->Completed() && Clock::now() - begin < 5s) std::this_thread::sleep_for(1ms);
  for (auto& monitor : runs.monitors) EXPECT_TRUE(monitor->Curtailed());

  // A paused scheduler takes up work again after a second start.
  Kcheduler::_Pause();
  Kcheduler::_Start();
  Kcheduler::_ExecuteJobImmediately("C", false, false);
  EXPECT_LT(runs.WaitForStarts(3), 2s);

  Kcheduler::_Stop(true);
  ASSERT_EQ(runs.monitors.size(), 3u);
  EXPECT_TRUE(runs.monitors.back()->Stopped());
  EXPECT_TRUE(runs.monitors.back()->Completed());
  EXPECT_FALSE(Kcheduler::_JobIsRunning(5));
  auto late = Unscheduled("D");
  EXPECT_FALSE(Kcheduler::_AddSchedule(late, false));
  Kcheduler::_SetRunnerFactory(nullptr);
}

// Answers "Job_Audit" as the job manager does: the job is built again and
// handed back pending.
class ReloadingAudit : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    auto id = command.mData.find(Kcheduler::kAuditJobIdKey);
    if (id == command.mData.end()) return false;
    auto job = Unscheduled(id->second);
    return Kcheduler::_AddSchedule(job, true);
  }
  std::list<std::string> GetCommandTypes() override { return {Kcheduler::kAuditCommand}; }
  void Init() override {}
  void Destroy() override {}
};

TEST(KcheduleTimer, AStartRequestIsAuditedAndStartedWithoutWaitingForTheInterval) {
  HeldRuns runs;
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new ReloadingAudit(), false);
  Kcheduler::_SetRunnerFactory(runs.Factory());
  Kcheduler::_Start();
  std::this_thread::sleep_for(50ms);
  auto job = Unscheduled("A");
  ASSERT_TRUE(Kcheduler::_AddSchedule(job, false));

  // Each request takes two passes, one that has the job reloaded and one
  // that starts it; both run on notification, well inside one ten-second
  // interval. The second request comes as soon as the first run has ended,
  // before any pass has reaped it.
  for (size_t started = 1; started <= 2; ++started) {
    Kcheduler::_StartOneJob();
    const auto waited = runs.WaitForStarts(started);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 9000) << started;
    ASSERT_EQ(runs.Count(), started);
    std::shared_ptr<JobMonitor> monitor = runs.monitors.back();
    monitor->Stop();
    while (!monitor->Completed()) std::this_thread::sleep_for(1ms);
  }
  Kcheduler::_Stop(true);
  Kcheduler::_SetRunnerFactory(nullptr);
  KCommandProcessor::_Destroy();
}

}  // namespace
