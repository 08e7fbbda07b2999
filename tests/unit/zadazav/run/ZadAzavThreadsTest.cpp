// The run's threads: the worker loop's ending results (and 28 for a fatal
// one), the stall watchdog over a fake clock, the reporting thread's stop
// and pause, and the exit-code precedence and summary of the run driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstdlib>

#include "TestPaths.h"
#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/run/KSyncRunDriver.h"
#include "zadazav/run/ZadAzavReportingThread.h"
#include "zadazav/run/ZadAzavThreads.h"

namespace {

// The shipped dictionaries know the run's notices.
const int gUseShippedConfig = setenv("KAPPDIR", TOVRI_BIN_DIR, 0);

// Writes "event CODE" on standard error for every event (for death tests).
class EventToStderr : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    auto code = command.mData.find(KEvent::kEventCode);
    if (code != command.mData.end()) std::fprintf(stderr, "event %s\n", code->second.c_str());
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {KEvent::kCommandName}; }
  void Init() override {}
  void Destroy() override {}
};

// Work results handed out in order, the last one forever.
struct ScriptedWork {
  std::vector<int> results;
  size_t calls = 0;
  int operator()() {
    const int r = results[std::min(calls, results.size() - 1)];
    ++calls;
    return r;
  }
};

TEST(WorkerLoop, EndsOnlyOnShutdownOrComplete) {
  struct Case {
    std::vector<int> results;
    int last;
    size_t calls;
  } cases[] = {
      {{4}, 4, 1},
      {{-3}, -3, 1},
      {{5, 5, 5, -3}, -3, 4},  // a paused session: called again until shut down
      {{0, 1, 2, 3, 6, 7, -2, -1, 9, 4}, 4, 10},
  };
  for (const Case& c : cases) {
    ScriptedWork work{c.results};
    EXPECT_EQ(ZadAzavWorkerThread::_WorkLoop(std::ref(work)), c.last);
    EXPECT_EQ(work.calls, c.calls);
  }
}

// One worker meets the fatal result while another thread is busy.
void FatalWhileOthersWork() {
  std::thread busy([] { std::this_thread::sleep_for(std::chrono::hours(1)); });
  busy.detach();
  ScriptedWork work{{0, 1, 8, 4}};
  ZadAzavWorkerThread::_WorkLoop(std::ref(work));
}

TEST(WorkerLoopDeathTest, FatalResultEndsProcessWith28) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FatalWhileOthersWork(), ::testing::ExitedWithCode(28), "");
}

// A fake clock and statistics of our own.
struct WatchFixture {
  int64_t now = 1000;
  KSyncStats stats{false};
  ZadAzavProgressWatchDog Dog(int64_t limit) {
    return ZadAzavProgressWatchDog(stats, limit, [this] { return now; });
  }
};

TEST(ProgressWatchDog, StallIsMoreThanTheLimitWithoutAnyCounterMoving) {
  WatchFixture f;
  ZadAzavProgressWatchDog dog = f.Dog(3600);
  EXPECT_EQ(dog.Poll(), 0);
  f.now += 3600;
  EXPECT_EQ(dog.Poll(), 0) << "exactly the limit is not yet a stall";
  f.now += 1;
  EXPECT_EQ(dog.Poll(), 1);
}

TEST(ProgressWatchDog, AnyCounterRestartsTheClock) {
  // each change moves one of the five watched counters only
  const std::vector<std::function<void(KSyncStats&)>> changes = {
      [](KSyncStats& s) { s.UpdateProcessedStats(1, 0, 0); },
      [](KSyncStats& s) { s.UpdateProcessedStats(0, 1, 0); },
      [](KSyncStats& s) { s.UpdateProcessedStats(0, 0, 10); },
      [](KSyncStats& s) { s.UpdateNetworkTraffic(5, 0); },
      [](KSyncStats& s) { s.UpdateNetworkTraffic(0, 5); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    WatchFixture f;
    ZadAzavProgressWatchDog dog = f.Dog(3600);
    f.now += 3000;
    changes[i](f.stats);
    EXPECT_EQ(dog.Poll(), 0) << i;
    f.now += 3600;
    EXPECT_EQ(dog.Poll(), 0) << i << ": the hour restarted at the change";
    f.now += 1;
    EXPECT_EQ(dog.Poll(), 1) << i;
  }
}

TEST(ProgressWatchDog, LimitOfZeroOrLessNeverStalls) {
  for (int64_t limit : {0, -3600}) {
    WatchFixture f;
    ZadAzavProgressWatchDog dog = f.Dog(limit);
    f.now += 10 * 86400;
    EXPECT_EQ(dog.Poll(), 0) << limit;
  }
}

TEST(ReportingThread, ReportsAtOnceAndStopsWithoutAnotherReport) {
  WatchFixture f;
  std::atomic<int> reports{0};
  ZadAzavReportingThread body([&] { ++reports; }, f.Dog(3600));
  std::thread thread([&] { body.ThreadMain(); });
  while (reports.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto asked = std::chrono::steady_clock::now();
  body.Shutdown();
  thread.join();
  // Its sleep is an hour: ending within a minute is ending at once, also on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60)) << "the sleep ends at once";
  EXPECT_EQ(reports.load(), 1);
}

void PausedAndStalled();

TEST(ReportingThreadDeathTest, PausedRunIsStillWatchedAndAbortedOnStall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(PausedAndStalled(), "event 221");
}

// A paused reporting thread whose every poll moves the fake clock past the limit.
void PausedAndStalled() {
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new EventToStderr, false);
  WatchFixture f;
  int reports = 0;
  ZadAzavReportingThread body([&] { ++reports; }, ZadAzavProgressWatchDog(f.stats, 3600, [&f] { return f.now += 3601; }));
  body.Pause(true);
  body.ThreadMain();
  std::exit(reports);  // not reached: the stall aborts
}

TEST(RunDriver, ExitCodePrecedence) {
  struct Case {
    bool errors, warnings, diffOnly, differences, meta;
    int code;
  } cases[] = {
      {false, false, false, false, false, 0},  {true, true, true, true, true, 12},
      {false, true, true, true, true, 11},     {false, false, true, true, true, 65},
      {false, false, true, false, true, 66},   {false, false, false, true, true, 0},
      {true, false, false, false, false, 12},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ksyncrun::ChooseExitCode(c.errors, c.warnings, c.diffOnly, c.differences, c.meta), c.code)
        << c.errors << c.warnings << c.diffOnly << c.differences << c.meta;
}

TEST(RunDriver, SummaryAddsFilesAndDirectories) {
  KSyncStats stats{false};
  stats.UpdateProcessedStats(3, 2, 100);
  stats.UpdateSyncedStats(1, 0, 0, 10, 10, 10);
  EXPECT_EQ(ksyncrun::RunSummary(stats), "5 processed, 1 synced, 0 deleted ");
}

}  // namespace
