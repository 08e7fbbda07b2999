// The burst-limit throttle over a test clock whose sleepers wait for the test:
// start order across threads, counters, pause, a period boundary passed
// while an operation runs, the free path without periods, shutdown, misuse.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "KThrottle/blocking/KBlockingAPIFake.h"
#include "KThrottle/blocking/KPtimeToString.h"
#include "KThrottle/burstlimit/KThrottleBurstLimit.h"

namespace {

using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::seconds;

const KThrottleInstant kNoon(boost::gregorian::date(2024, 1, 10), hours(12));
const char kAllDay[] = "rate=1m,burst_rate=2m,burst_time=5s,start=00:00,end=00:00";

// One throttle on a manual test clock, and helpers to run operations on
// threads of their own.
class Fixture {
 public:
  explicit Fixture(std::vector<std::string> periods, bool manual = true)
      : clock(std::make_shared<KBlockingAPIFake>(kNoon)) {
    clock->SetManual(manual);
    KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(8192, 0);
    std::string error;
    EXPECT_LE(config->ParsePeriods(periods, &error), 1) << error;
    throttle = KThrottleBurstLimit::Create(config, TIME_BIDIRECTIONAL, clock);
  }
  ~Fixture() {
    clock->SetManual(false);
    {
      std::lock_guard<std::mutex> guard(mutex);
      finish.insert(launched.begin(), launched.end());
    }
    for (std::thread& t : threads) t.join();
  }

  // Starts an operation on a new thread; it records its name and start time
  // when it runs and finishes when Finish(name) is called.
  void Launch(const std::string& name) {
    KThrottleOp::Ptr op = throttle->GetOp(8192);
    launched.push_back(name);
    ops[name] = std::dynamic_pointer_cast<KThrottleBurstLimitOp>(op);
    threads.emplace_back([this, op, name] {
      op->Start();
      {
        std::lock_guard<std::mutex> guard(mutex);
        started.push_back(name);
        startTimes[name] = clock->GetTime();
      }
      WaitFor([&] { return finish.count(name) != 0; });
      op->Done();
      std::lock_guard<std::mutex> guard(mutex);
      done.insert(name);
    });
  }
  void Finish(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex);
    finish.insert(name);
  }
  KThrottleStats Stats() {
    KThrottleStats stats;
    throttle->GetStats(&stats);
    return stats;
  }
  // Polls (the throttle's threads move on their own) for up to 10 s.
  template <class Test>
  bool WaitFor(Test test) {
    for (int i = 0; i < 10000; ++i) {
      {
        std::lock_guard<std::mutex> guard(mutex);
        if (test()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Polls until the counters read so; with a step, moves the clock on by it
  // between polls.
  bool WaitStats(int32_t requested, int32_t running, KThrottleDuration step = KThrottleDuration()) {
    for (int i = 0; i < 10000; ++i) {
      KThrottleStats s = Stats();
      if (s.mOpsStartRequested == requested && s.mOpsRunning == running) return true;
      if (!step.is_zero()) clock->Advance(step);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }
  // Waits until the clock has seen count sleeps (a thread now sleeps
  // towards its start time, computed before the clock moves on).
  bool WaitSleeps(int count) {
    for (int i = 0; i < 10000; ++i) {
      if (clock->GetSleepCount() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The names in the order the throttle started them (each checked to have
  // started in the order it asked).
  std::vector<std::string> RunOrder() {
    std::map<int64_t, std::string> byRun;
    for (const auto& op : ops) {
      EXPECT_EQ(op.second->GetRequestOrder(), op.second->GetRunOrder()) << op.first;
      byRun[op.second->GetRunOrder()] = op.first;
    }
    std::vector<std::string> names;
    for (const auto& entry : byRun) names.push_back(entry.second);
    return names;
  }
  size_t StartedCount() {
    std::lock_guard<std::mutex> guard(mutex);
    return started.size();
  }

  std::shared_ptr<KBlockingAPIFake> clock;
  KThrottle::Ptr throttle;
  std::mutex mutex;
  std::vector<std::string> started;
  std::map<std::string, KThrottleInstant> startTimes;
  std::map<std::string, std::shared_ptr<KThrottleBurstLimitOp>> ops;
  std::set<std::string> finish, done;
  std::vector<std::string> launched;
  std::vector<std::thread> threads;
};

TEST(ThrottleBurstLimit, StartsInOrderOfStartCalls) {
  Fixture f({kAllDay});
  f.Launch("A");
  ASSERT_TRUE(f.WaitStats(1, 0));
  f.Launch("B");
  ASSERT_TRUE(f.WaitStats(2, 0));
  f.Launch("C");
  ASSERT_TRUE(f.WaitStats(3, 0));
  ASSERT_TRUE(f.WaitSleeps(1));
  f.clock->Advance(microseconds(8192));
  ASSERT_TRUE(f.WaitStats(3, 1));  // A runs, B and C wait
  ASSERT_TRUE(f.WaitStats(3, 3, microseconds(1000)));
  EXPECT_EQ(f.RunOrder(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_GE(f.startTimes["A"], kNoon + microseconds(8192));
  EXPECT_GE(f.startTimes["B"], kNoon + microseconds(16384));
  for (const char* n : {"A", "B", "C"}) f.Finish(n);
  ASSERT_TRUE(f.WaitStats(0, 0));
}

TEST(ThrottleBurstLimit, PauseHoldsBackWaitingOperations) {
  Fixture f({kAllDay});
  f.Launch("A");
  ASSERT_TRUE(f.WaitSleeps(1));
  f.clock->Advance(microseconds(8192));
  ASSERT_TRUE(f.WaitStats(1, 1));
  f.Launch("B");
  ASSERT_TRUE(f.WaitSleeps(2));
  f.throttle->Pause(true);
  f.clock->Advance(seconds(10));  // B's start time has passed
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(f.StartedCount(), 1u);
  f.Finish("A");  // a running operation still finishes
  ASSERT_TRUE(f.WaitStats(1, 0));
  f.throttle->Pause(false);
  ASSERT_TRUE(f.WaitStats(1, 1));
  f.Finish("B");
}

TEST(ThrottleBurstLimit, NewOccurrenceWaitsForTheRunningOperation) {
  Fixture f({"rate=1m,burst_rate=1m,burst_time=1s,start=12:00:00,end=12:00:10",
             "rate=2m,burst_rate=2m,burst_time=1s,start=12:00:10,end=13:00:00"});
  f.Launch("A");
  ASSERT_TRUE(f.WaitSleeps(1));
  f.clock->Advance(microseconds(8192));
  ASSERT_TRUE(f.WaitStats(1, 1));
  f.clock->Advance(seconds(11));
  f.Launch("B");
  ASSERT_TRUE(f.WaitStats(2, 1));
  f.clock->Advance(seconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(f.StartedCount(), 1u);
  const KThrottleInstant doneAt = f.clock->GetTime();
  f.Finish("A");
  ASSERT_TRUE(f.WaitSleeps(2));
  f.clock->Advance(microseconds(4096));
  ASSERT_TRUE(f.WaitStats(1, 1));
  EXPECT_EQ(f.startTimes["B"], doneAt + microseconds(4096));
  f.Finish("B");
}

TEST(ThrottleBurstLimit, NoPeriodStartsAtOnceAndCounts) {
  Fixture f({});
  f.Launch("A");
  ASSERT_TRUE(f.WaitStats(1, 1));
  f.Launch("B");
  ASSERT_TRUE(f.WaitStats(2, 2));
  EXPECT_EQ(f.clock->GetSleepCount(), 0);
  EXPECT_EQ(f.clock->GetTime(), kNoon);
  f.Finish("A");
  f.Finish("B");
  ASSERT_TRUE(f.WaitStats(0, 0));

  // Paused, a free throttle queues its operations and releases them in order.
  f.throttle->Pause(true);
  f.Launch("C");
  ASSERT_TRUE(f.WaitStats(1, 0));
  f.Launch("D");
  ASSERT_TRUE(f.WaitStats(2, 0));
  f.throttle->Pause(false);
  ASSERT_TRUE(f.WaitStats(2, 2));
  // Only the paused ones queued, in the order they asked.
  EXPECT_EQ(f.ops["A"]->GetRunOrder(), -1);
  EXPECT_EQ(f.ops["C"]->GetRunOrder(), 0);
  EXPECT_EQ(f.ops["D"]->GetRunOrder(), 1);
  f.Finish("C");
  f.Finish("D");
}

TEST(ThrottleBurstLimit, ShutdownWaitsForOutstandingOperations) {
  for (bool free : {true, false}) {
    Fixture f(free ? std::vector<std::string>{} : std::vector<std::string>{kAllDay}, false);
    f.throttle->RequestShutdown();  // nothing outstanding: returns at once
    f.Launch("A");
    ASSERT_TRUE(f.WaitStats(1, 1));
    std::atomic<bool> returned(false);
    std::thread shutdown([&] {
      f.throttle->RequestShutdown();
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    f.Finish("A");
    shutdown.join();
    EXPECT_TRUE(returned.load());
  }
}

TEST(ThrottleBurstLimitDeathTest, StartTwiceOrDoneFirst) {
  for (bool free : {true, false}) {
    auto config = KThrottleBurstLimitConfig::_Create(8192, 0);
    if (!free) {
      ASSERT_EQ(config->ParsePeriod(kAllDay, nullptr), 0);
    }
    auto clock = std::make_shared<KBlockingAPIFake>(kNoon);
    KThrottle::Ptr throttle = KThrottleBurstLimit::Create(config, TIME_BIDIRECTIONAL, clock);
    EXPECT_DEATH(
        {
          KThrottleOp::Ptr op = throttle->GetOp(1);
          op->Start();
          op->Start();
        },
        "STATE_ALLOCATED");
    EXPECT_DEATH(throttle->GetOp(1)->Done(), "STATE_RUNNING");
  }
}

TEST(ThrottleTimeText, SimpleForm) {
  const KThrottleInstant special(boost::posix_time::not_a_date_time);
  EXPECT_STREQ(KPtimeToString(&special), "not-a-date-time");
  const KThrottleInstant at = KThrottleInstant(boost::gregorian::date(2002, 1, 1), hours(10)) + seconds(1) +
                              microseconds(123456);
  EXPECT_STREQ(KPtimeToString(&at), "2002-Jan-01 10:00:01.123456");
}

}  // namespace
