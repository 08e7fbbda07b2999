// A test clock for the throttle: time stands still until someone sleeps or
// moves it.  By default SleepUntil moves the clock forward to its deadline at
// once (it never moves it back), so a single thread runs a whole schedule
// without waiting.  With SetManual(true) a sleeper instead waits until the
// test moves the clock to its deadline, so a test decides when each sleeping
// thread goes on.  Advance and SetTime move the clock by hand (SetTime also
// backwards, to show a clock that steps back).  Condition-variable waits are
// real and wake only on a notification.  SleepSteady is a SleepUntil of the
// clock's time plus its duration.  Counts the sleeps, for tests.
//
// Safe from any thread.
#pragma once
#include <mutex>

#include "KThrottle/blocking/KBlockingAPI.h"

class KBlockingAPIFake : public KBlockingAPI {
 public:
  explicit KBlockingAPIFake(const KThrottleInstant& start) : mNow(start) {}

  KThrottleInstant GetTime() override;
  // Waits for a notification (the fake deadline never passes by itself).
  bool TimedWaitUntil(std::condition_variable& cv, Lock& lock, const KThrottleInstant& deadline) override;
  void Wait(std::condition_variable& cv, Lock& lock) override;
  void SleepUntil(const KThrottleInstant& deadline) override;
  void SleepSteady(const KThrottleDuration& duration) override { SleepUntil(GetTime() + duration); }
  void NotifyOne(std::condition_variable& cv) override;
  void NotifyAll(std::condition_variable& cv) override;

  void SetManual(bool manual);
  void Advance(const KThrottleDuration& duration);
  void SetTime(const KThrottleInstant& now);
  int GetSleepCount();

 private:
  std::mutex mMutex;
  std::condition_variable mMoved;
  KThrottleInstant mNow;
  int mSleeps = 0;
  bool mManual = false;
};
