// Command timers: the random spread, the create/update rules, stop and drop
// limits, and firing on the timer thread.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/command/KCommandTimer.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "support/CommandTimers.h"
#include "unit/KCommandFramework/QueueTestScratch.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Timer = KCommandProcessor::KCommandTimer;
using Data = KCommandObject::DataMap;

namespace {

Timer Get(const std::string& name) {
  Timer timer(0, 0, "", Data(), false);
  EXPECT_TRUE(testsupport::PeekCommandTimer(name, &timer)) << name;
  return timer;
}

bool Has(const std::string& name) { return testsupport::CommandTimerPending(name); }

TEST(TimerTest, TheSpreadStaysWithinItsBounds) {
  struct Case {
    int32_t interval, fuzz, low, high;
  };
  const std::vector<Case> cases = {
      {300000, 60000, 270000, 329999},
      {5000, 1000, 4500, 5499},
      {100, 1000, 0, 599},  // never negative
      {7000, 0, 7000, 7000},
  };
  for (const auto& c : cases) {
    Timer timer(c.interval, c.fuzz, "T", Data(), false);
    int32_t low = INT32_MAX, high = INT32_MIN;
    for (int i = 0; i < 20000; ++i) {
      const int32_t t = timer.Timeout_ms();
      low = std::min(low, t);
      high = std::max(high, t);
    }
    if (c.fuzz <= 1000) {  // every value is drawn: the bounds are hit
      EXPECT_EQ(low, c.low) << c.interval << "/" << c.fuzz;
      EXPECT_EQ(high, c.high) << c.interval << "/" << c.fuzz;
    } else {  // close to the bounds, never past them
      EXPECT_GE(low, c.low) << c.interval << "/" << c.fuzz;
      EXPECT_LT(low, c.low + c.fuzz / 100) << c.interval << "/" << c.fuzz;
      EXPECT_LE(high, c.high) << c.interval << "/" << c.fuzz;
      EXPECT_GT(high, c.high - c.fuzz / 100) << c.interval << "/" << c.fuzz;
    }
  }
}

class TimerRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { KCommandProcessor::_Init(false); }  // no timer thread
  void TearDown() override { KCommandProcessor::_Destroy(); }
};

TEST_F(TimerRulesTest, CreateUpdateAndMerge) {
  EXPECT_TRUE(KCommandProcessor::_UpsertCommandTimer(60, "T", Data{{"a", "1"}}, false));
  const Timer created = Get("T");
  EXPECT_EQ(created.mInterval_ms, 60000);
  EXPECT_FALSE(created.mOnce);
  EXPECT_TRUE(created.mStopAfter.is_not_a_date_time());

  // An existing name: false, but the data is replaced.
  EXPECT_FALSE(KCommandProcessor::_UpsertCommandTimer(30, "T", Data{{"c", "3"}}, false));
  EXPECT_EQ(Get("T").mCommand.mData, (Data{{"c", "3"}}));
  EXPECT_EQ(Get("T").mInterval_ms, 30000);
  // Without re-arm the due time stays; with it, it is counted afresh.
  EXPECT_EQ(Get("T").mNextDue, created.mNextDue);
  KCommandProcessor::_UpsertCommandTimer(30, "T", Data{{"c", "3"}}, true);
  EXPECT_LT(Get("T").mNextDue, created.mNextDue);

  // Merging adds only pairs not already there, a new value as a second pair.
  EXPECT_TRUE(KCommandProcessor::_UpsertCommandTimerOnce(5, "M", Data{{"a", "1"}}, false));
  KCommandProcessor::_UpsertCommandTimerOnceMergeData(5, "M", Data{{"a", "1"}, {"b", "2"}}, false);
  EXPECT_EQ(Get("M").mCommand.mData, (Data{{"a", "1"}, {"b", "2"}}));
  KCommandProcessor::_UpsertCommandTimerOnceMergeData(5, "M", Data{{"a", "3"}}, false);
  EXPECT_EQ(Get("M").mCommand.mData.count("a"), 2u);
  EXPECT_TRUE(Get("M").mOnce);
}

TEST_F(TimerRulesTest, BumpOnlyMovesAnExistingTimer) {
  KCommandProcessor::_BumpExtantCommandTimer(10, "B");
  EXPECT_FALSE(Has("B"));
  KCommandProcessor::_UpsertCommandTimer(1000, "B", false);
  const auto before = Timer::_Now();
  KCommandProcessor::_BumpExtantCommandTimer(10, "B");
  const auto due = Get("B").mNextDue;
  EXPECT_GE(due, before + boost::posix_time::seconds(10));
  EXPECT_LT(due, before + boost::posix_time::seconds(12));
}

TEST_F(TimerRulesTest, LimitedTimersRefuseLimitedUpdates) {
  EXPECT_TRUE(KCommandProcessor::_UpsertCommandTimerFuzzyLimited(5, 1, "L", Data{{"a", "1"}}, 60,
                                                                 600, true));
  const Timer limited = Get("L");
  EXPECT_EQ(limited.mDropAfter - limited.mStopAfter, boost::posix_time::seconds(600));
  EXPECT_EQ(limited.mFuzz_ms, 1000);
  // With a stop limit: refused, untouched. Without: updated, limits kept.
  EXPECT_FALSE(KCommandProcessor::_UpsertCommandTimerFuzzyLimited(5, 1, "L", Data{{"b", "2"}}, 60,
                                                                  600, true));
  EXPECT_EQ(Get("L").mCommand.mData, (Data{{"a", "1"}}));
  EXPECT_FALSE(KCommandProcessor::_UpsertCommandTimer(5, "L", Data{{"b", "2"}}, true));
  EXPECT_EQ(Get("L").mCommand.mData, (Data{{"b", "2"}}));
  EXPECT_EQ(Get("L").mStopAfter, limited.mStopAfter);
  // A drop limit without a stop limit is ignored.
  KCommandProcessor::_UpsertCommandTimer(5, 0, "D", Data(), false, false, 0, 600, false, false);
  EXPECT_TRUE(Get("D").mDropAfter.is_not_a_date_time());
}

TEST_F(TimerRulesTest, NothingWorksOnAStoppedProcessor) {
  EXPECT_TRUE(KCommandProcessor::_DeleteCommandTimer("none"));
  KCommandProcessor::_UpsertCommandTimer(5, "X", false);
  EXPECT_TRUE(KCommandProcessor::_DeleteCommandTimer("X"));
  EXPECT_FALSE(Has("X"));
  KCommandProcessor::_Destroy();
  EXPECT_FALSE(KCommandProcessor::_DeleteCommandTimer("X"));
  EXPECT_FALSE(KCommandProcessor::_UpsertCommandTimer(5, "X", Data(), false));
  KCommandProcessor::_Init(false);
}

// ---- on the timer thread ----------------------------------------------------------

class FiringModule : public KCommandModule {
 public:
  explicit FiringModule(Clock::time_point start) : mStart(start) {}
  bool Process(const KCommandObject& command) override {
    if (command.mCommandName == "Boom") throw std::runtime_error("boom");
    std::lock_guard<std::mutex> lock(mMutex);
    mFired.emplace_back(command.mCommandName, Clock::now() - mStart);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"Once", "Limited", "Boom"}; }
  void Init() override {}
  void Destroy() override {}

  std::vector<Clock::duration> Times(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Clock::duration> times;
    for (auto& f : mFired)
      if (f.first == name) times.push_back(f.second);
    return times;
  }

  Clock::time_point mStart;
  std::mutex mMutex;
  std::vector<std::pair<std::string, Clock::duration>> mFired;
};

class TimerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KeepFiledMessagesLocal();
    const bool quiet[KDebugLevelCount] = {false, false, false};
    KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
    KCommandProcessor::_Init(true);
    mStart = Clock::now();
    mModule = new FiringModule(mStart);
    KCommandProcessor::_RegisterCommandModule(mModule, false);
  }
  void TearDown() override {
    KCommandProcessor::_Destroy();
    // The program's later tests expect the default debug levels.
    KEventPublisher::_GetInstance()->SetDefaultLevels(KDebugLevelDefaults, true);
  }
  void SleepUntil(std::chrono::milliseconds since) { std::this_thread::sleep_until(mStart + since); }

  Clock::time_point mStart;
  FiringModule* mModule = nullptr;
};

TEST_F(TimerThreadTest, AOnceTimerFiresExactlyOnceOnTime) {
  // A handler that throws at every pass must not stop the thread.
  KCommandProcessor::_UpsertCommandTimer(0, "Boom", false);
  EXPECT_TRUE(KCommandProcessor::_UpsertCommandTimerOnce(2, "Once", Data(), false));
  SleepUntil(4500ms);
  auto times = mModule->Times("Once");
  ASSERT_EQ(times.size(), 1u);
  EXPECT_GE(times[0], 2000ms);
  EXPECT_LT(times[0], 4000ms);  // due at 2 s; looked at once a second
  // It is gone, so the name can be used again.
  EXPECT_TRUE(KCommandProcessor::_UpsertCommandTimerOnce(2, "Once", Data(), false));
}

TEST_F(TimerThreadTest, ALimitedTimerFiresThenFallsSilentThenGoes) {
  // Interval 0: every pass (about once a second) until the stop at 2 s;
  // silent but present until 2 s later; then removed.
  EXPECT_TRUE(
      KCommandProcessor::_UpsertCommandTimerFuzzyLimited(0, 0, "Limited", Data(), 2, 2, true));
  SleepUntil(3000ms);
  const size_t fired = mModule->Times("Limited").size();
  EXPECT_GE(fired, 1u);
  EXPECT_LE(fired, 3u);
  for (auto t : mModule->Times("Limited")) EXPECT_LT(t, 2200ms);
  // While silent: limited calls are refused, others only change the data.
  EXPECT_FALSE(
      KCommandProcessor::_UpsertCommandTimerFuzzyLimited(0, 0, "Limited", Data(), 2, 2, true));
  EXPECT_FALSE(KCommandProcessor::_UpsertCommandTimer(0, "Limited", Data{{"x", "1"}}, true));
  EXPECT_TRUE(Has("Limited"));
  SleepUntil(5800ms);
  EXPECT_EQ(mModule->Times("Limited").size(), fired);
  EXPECT_FALSE(Has("Limited"));
  EXPECT_TRUE(
      KCommandProcessor::_UpsertCommandTimerFuzzyLimited(60, 0, "Limited", Data(), 2, 2, true));
}

}  // namespace
