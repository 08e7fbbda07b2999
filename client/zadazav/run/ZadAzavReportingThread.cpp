/*
 * Runs a loop of report, stall check and sleep, about one second a turn, until Shutdown sets its
 * flag. Poll keeps the counters of the previous turn and the time they last moved, so stalls are
 * judged between calls.
 */
#include "zadazav/run/ZadAzavReportingThread.h"

#include <chrono>
#include <cstdlib>

#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStatusReporter.h"
#include "zadazav/run/KSyncRunEvents.h"

int64_t ZadAzavProgressWatchDog::_SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ZadAzavProgressWatchDog::ZadAzavProgressWatchDog()
    : ZadAzavProgressWatchDog(*KSyncStats::GetInstance(), KSyncConfig::GetInstance()->GetStalledHours() * 3600,
                              &ZadAzavProgressWatchDog::_SteadySeconds) {}

// mLastProgress reads the member mClock, since the parameter has been moved from; mClock must
// therefore stay declared before it.
ZadAzavProgressWatchDog::ZadAzavProgressWatchDog(KSyncStats& stats, int64_t stallLimitSeconds, Clock clock)
    : mStats(stats), mClock(std::move(clock)), mLastProgress(mClock()), mStallLimit(stallLimitSeconds) {}

int ZadAzavProgressWatchDog::Poll() {
  KSyncStats::Count files, directories, bytes, netRead, netWritten;
  mStats.GetProcessedStats(files, directories, bytes);
  mStats.GetNetworkTraffic(netRead, netWritten);
  const int64_t now = mClock();
  // A plain inequality: a counter that went down counts as movement too.
  if (files != mFiles || directories != mDirectories || bytes != mBytes || netRead != mNetRead ||
      netWritten != mNetWritten)
    mLastProgress = now;
  mFiles = files;
  mDirectories = directories;
  mBytes = bytes;
  mNetRead = netRead;
  mNetWritten = netWritten;
  // With a limit of 3600 and the last movement at 100, 3700 still gives 0 and 3701 gives 1.
  return mStallLimit > 0 && now - mLastProgress > mStallLimit ? 1 : 0;
}

ZadAzavReportingThread::ZadAzavReportingThread(KSyncStatusReporter& reporter)
    : mReport([&reporter] { reporter.ReportProgress(false); }) {}

ZadAzavReportingThread::ZadAzavReportingThread(std::function<void()> report, const ZadAzavProgressWatchDog& watchdog)
    : mReport(std::move(report)), mWatchDog(watchdog) {}

void ZadAzavReportingThread::ThreadMain() {
  for (;;) {
    bool paused;
    {
      // Held only to copy the flag, so Pause and Shutdown never wait for a report under way.
      std::lock_guard<std::mutex> lock(mMutex);
      paused = mPause;
    }
    if (!paused) mReport();
    if (mWatchDog.Poll() == 1) {
      KNotice::_Fire(ksyncrun::kStalledNotice, ksyncrun::Origin(__LINE__), {});
      std::abort();
    }
    if (SleepWithShutdownCheckUnlocked(1)) break;
  }
}

void ZadAzavReportingThread::Shutdown() {
  std::lock_guard<std::mutex> lock(mMutex);
  mShutdown = true;
  mWakeUp.notify_all();
}

void ZadAzavReportingThread::Pause(bool pause) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPause = pause;
}

bool ZadAzavReportingThread::SleepWithShutdownCheckUnlocked(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::unique_lock<std::mutex> lock(mMutex);
  // The predicate catches a Shutdown that came before the wait, and sends spurious wake-ups back
  // to sleep until the deadline.
  mWakeUp.wait_until(lock, deadline, [this] { return mShutdown; });
  return mShutdown;
}
