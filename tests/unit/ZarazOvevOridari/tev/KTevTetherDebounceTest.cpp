// The tether's command debouncer with its thread: a command goes once, its
// delay after the last acceptance, carrying the newest data; repeated
// acceptances keep postponing it; due commands go in name order; a flush
// sends everything at once and nothing twice; the three-argument form makes
// the other command due now; a delay of 0 is due at the next pass; a
// handler that throws is logged with its command and what it threw, and the
// other commands of its pass still go; the destructor drops what still waits. Delays are short and the windows wide:
// the checks are of order and count, the lower bounds of the delays strict.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/thread/thread.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "ZarazOvevOridari/tev/KTevTetherDebounce.h"
#include "support/EventCapture.h"
#include "unit/ZarazOvevOridari/tev/TetherTestSupport.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr long kDelay_ms = 300;

class DebounceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCommandProcessor::_Init(false);
    mRecorder = new tethertest::Recorder({"LoadConfig", "SyncNow", "Other"});
    KCommandProcessor::_RegisterCommandModule(mRecorder, false);
  }
  void TearDown() override {
    StopThread();
    KCommandProcessor::_Destroy();
  }
  void StartThread() { mThread.reset(new boost::thread(KTevTetherDebounceThread(mDebounce))); }
  void StopThread() {
    if (!mThread) return;
    mThread->interrupt();
    mThread->join();
    mThread.reset();
  }
  static long Since(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(to - from).count());
  }

  std::shared_ptr<KTevTetherDebounce> mDebounce = std::make_shared<KTevTetherDebounce>();
  std::unique_ptr<boost::thread> mThread;
  tethertest::Recorder* mRecorder = nullptr;
};

TEST_F(DebounceTest, AcceptedOnceGoesOnceAfterItsDelay) {
  StartThread();
  const auto start = Clock::now();
  mDebounce->AcceptCommand("LoadConfig", kDelay_ms);
  ASSERT_TRUE(mRecorder->WaitFor(1, milliseconds(60000)));
  std::this_thread::sleep_for(milliseconds(2 * kDelay_ms));
  const auto seen = mRecorder->Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "LoadConfig");
  EXPECT_TRUE(seen[0].data.empty());
  EXPECT_GE(Since(start, seen[0].when), kDelay_ms);
  EXPECT_EQ(mDebounce->Waiting(), 0u);
}

TEST_F(DebounceTest, AnAcceptanceBeforeTheDeadlineReplacesTheCommandAndRestartsTheDelay) {
  StartThread();
  KCommandObject first("LoadConfig"), second("LoadConfig");
  first.mData.emplace("n", "1");
  second.mData.emplace("n", "2");
  mDebounce->AcceptCommand(first, kDelay_ms);
  std::this_thread::sleep_for(milliseconds(kDelay_ms * 3 / 4));
  const auto again = Clock::now();
  mDebounce->AcceptCommand(second, kDelay_ms);
  ASSERT_TRUE(mRecorder->WaitFor(1, milliseconds(60000)));
  std::this_thread::sleep_for(milliseconds(2 * kDelay_ms));
  const auto seen = mRecorder->Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].data, second.mData);
  EXPECT_GE(Since(again, seen[0].when), kDelay_ms);
}

TEST_F(DebounceTest, RepeatedAcceptancesKeepPostponing) {
  StartThread();
  for (int i = 0; i < 8; ++i) {
    mDebounce->AcceptCommand("LoadConfig", kDelay_ms);
    std::this_thread::sleep_for(milliseconds(kDelay_ms / 3));
  }
  EXPECT_TRUE(mRecorder->Take().empty());
  EXPECT_EQ(mDebounce->Waiting(), 1u);
}

TEST_F(DebounceTest, DueCommandsGoInNameOrder) {
  // Queued before the thread runs, so both are due at its first pass.
  mDebounce->AcceptCommand("SyncNow", 0);
  mDebounce->AcceptCommand("LoadConfig", 0);
  StartThread();
  ASSERT_TRUE(mRecorder->WaitFor(2, milliseconds(60000)));
  const auto seen = mRecorder->Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "LoadConfig");
  EXPECT_EQ(seen[1].name, "SyncNow");
}

TEST_F(DebounceTest, AFlushSendsEverythingOnceWhateverItsDeadline) {
  mDebounce->FlushCommands();
  EXPECT_TRUE(mRecorder->Take().empty()) << "flushing an empty queue";
  StartThread();
  mDebounce->AcceptCommand("SyncNow", 60000);
  mDebounce->AcceptCommand("LoadConfig", 60000);
  mDebounce->FlushCommands();
  std::this_thread::sleep_for(milliseconds(200));
  StopThread();
  const auto seen = mRecorder->Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "LoadConfig");
  EXPECT_EQ(seen[1].name, "SyncNow");
  mDebounce->FlushCommands();
  EXPECT_TRUE(mRecorder->Take().empty()) << "nothing goes twice";
}

TEST_F(DebounceTest, TheThreeArgumentFormMakesTheOtherCommandDueNow) {
  StartThread();
  mDebounce->AcceptCommand("SyncNow", 60000);
  mDebounce->AcceptCommand("LoadConfig", 60000, "SyncNow");
  ASSERT_TRUE(mRecorder->WaitFor(1, milliseconds(60000)));
  std::this_thread::sleep_for(milliseconds(200));
  const auto seen = mRecorder->Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "SyncNow");
  EXPECT_EQ(mDebounce->Waiting(), 1u);
  // Without the other command waiting it is the two-argument form.
  mDebounce->AcceptCommand("Other", 60000, "Absent");
  EXPECT_EQ(mDebounce->Waiting(), 2u);
}

TEST_F(DebounceTest, TheWakeTimeIsTheEarliestDeadlineAtMostTenSecondsAhead) {
  KTevTetherDebounce::TimePoint when;
  const auto now = KTevTetherDebounce::Clock::now();
  mDebounce->GetWakeTime(when);
  EXPECT_GE(when, now + std::chrono::seconds(KTevTetherDebounce::kMaximumWait_sec));
  mDebounce->AcceptCommand("SyncNow", 60000);
  mDebounce->AcceptCommand("LoadConfig", 2000);
  mDebounce->GetWakeTime(when);
  EXPECT_LT(when, now + std::chrono::seconds(3));
  EXPECT_GE(when, now + std::chrono::seconds(2));
  mDebounce->AcceptCommand("Other", -5000);
  mDebounce->GetWakeTime(when);
  EXPECT_LT(when, KTevTetherDebounce::Clock::now()) << "a past deadline is given unchanged";
}

// A handler of a debounced command that throws.
class Thrower : public KCommandModule {
 public:
  bool Process(const KCommandObject&) override { throw std::runtime_error("reload broke"); }
  std::list<std::string> GetCommandTypes() override { return {"Broken"}; }
  void Init() override {}
  void Destroy() override {}
};

TEST_F(DebounceTest, AHandlerThatThrowsIsLoggedAndTheRestOfThePassGoes) {
  KCommandProcessor::_RegisterCommandModule(new Thrower, false);
  testsupport::EventCapture events;
  mDebounce->AcceptCommand("SyncNow", 0);
  mDebounce->AcceptCommand("Broken", 0);  // sent first: names go in order
  mDebounce->AcceptCommand("LoadConfig", 0);
  mDebounce->FlushCommands();
  const auto seen = mRecorder->Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "LoadConfig");
  EXPECT_EQ(seen[1].name, "SyncNow");
  EXPECT_EQ(mDebounce->Waiting(), 0u);
  const auto lines = testsupport::EventCapture::DebugLines(events.Take());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Tether debouncer: sending Broken failed: C++ exception reload broke"),
            lines.end());
}

TEST_F(DebounceTest, TheDestructorDropsWhatStillWaits) {
  {
    auto debounce = std::make_shared<KTevTetherDebounce>();
    debounce->AcceptCommand("LoadConfig", 0);
  }
  EXPECT_TRUE(mRecorder->Take().empty());
}

}  // namespace
