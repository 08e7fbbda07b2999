// The reporting thread of a sync run and its stall watchdog.
//
// The run driver creates the thread object before it sets the session up
// (the watchdog's clock starts then), runs ThreadMain on a thread, and at the
// end calls Shutdown, joins and deletes it. ThreadMain sends a periodic
// progress report about once a second (unless paused) and polls the
// watchdog; when the run's processed and network counters have not moved for
// longer than the limit (stalled_hours x 3600 s; 0 or less: never), it raises
// notice 221 and aborts the process.
//
// The watchdog counts whole seconds of a monotonic clock, so a step of the
// wall clock neither aborts a run nor hides a stall; exactly the limit is
// not yet a stall. Tests give it their own clock and statistics.
//
// Threading: Shutdown and Pause may be called from any thread; the mutex
// guards only the two flags. The watchdog is touched by the reporting thread
// alone.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "zadazav/report/KSyncStats.h"
#include "zadazav/run/ZadAzavThreads.h"

class KSyncStatusReporter;

class ZadAzavProgressWatchDog {
 public:
  // Whole seconds of a monotonic clock.
  typedef std::function<int64_t()> Clock;

  // The run statistics singleton, the configured stall limit, the steady clock.
  ZadAzavProgressWatchDog();
  ZadAzavProgressWatchDog(KSyncStats& stats, int64_t stallLimitSeconds, Clock clock);

  // 1 when the run is stalled, else 0. Any change of the processed files,
  // directories, bytes or of the network bytes read or written restarts the
  // stall clock.
  int Poll();

  static int64_t _SteadySeconds();

 private:
  KSyncStats& mStats;
  Clock mClock;
  KSyncStats::Count mFiles = 0;
  KSyncStats::Count mDirectories = 0;
  KSyncStats::Count mBytes = 0;
  int64_t mLastProgress;
  int64_t mStallLimit;  // seconds
  KSyncStats::Count mNetRead = 0;
  KSyncStats::Count mNetWritten = 0;
};

class ZadAzavReportingThread : public ZadAzavThread {
 public:
  // Reports through the reporter, watches with the default watchdog.
  explicit ZadAzavReportingThread(KSyncStatusReporter& reporter);
  // Tests: any periodic report, any watchdog.
  ZadAzavReportingThread(std::function<void()> report, const ZadAzavProgressWatchDog& watchdog);
  ~ZadAzavReportingThread() override {}

  void ThreadMain() override;
  // Asks the thread to stop: the current sleep ends at once. Returns at once.
  void Shutdown();
  // While set, no periodic report is sent; the watchdog still polls.
  void Pause(bool pause);
  // Waits up to `seconds` or until stopped; returns the shutdown flag.
  bool SleepWithShutdownCheckUnlocked(int seconds);

 private:
  std::function<void()> mReport;
  ZadAzavProgressWatchDog mWatchDog;
  std::mutex mMutex;
  std::condition_variable mWakeUp;
  bool mShutdown = false;
  bool mPause = false;
};
