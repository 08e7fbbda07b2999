// The process-wide scheduler with its timer thread on the real clock: queued
// calls run at once (not at the next ten-second mark) and in queue order, a
// curtail request returns at once, a paused scheduler resumes on a second
// start, and stopping the scheduler stops every running job before it
// returns, after which the front ends find no scheduler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
