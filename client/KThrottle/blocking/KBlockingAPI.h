// The clock and every wait of the throttle, behind one interface, so that a
// test clock can supply the time and carry out the waits
// (KBlockingAPIFake.h).  KBlockingAPIBoost is the real one: the UTC wall
// clock at microsecond resolution and the condition variables' own waits.
//
// The session creates one per run and every throttle of the run shares it;
// implementations are safe to call from any thread.  SleepUntil and
// SleepRelative may return early (a spurious wake-up); callers re-check
// the time.  SleepSteady is the one wait measured on a steady clock: it
// lasts its duration whatever the wall clock does meanwhile (a time service
// stepping it back or ahead).  The four hooks at the end do nothing here and
// nothing in the engine calls them.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>

#include "KThrottle/period/KThrottleRate.h"

class KBlockingAPI {
 public:
  using Ptr = std::shared_ptr<KBlockingAPI>;
  using Lock = std::unique_lock<std::mutex>;

  virtual ~KBlockingAPI();
  virtual KThrottleInstant GetTime() = 0;
  // Waits on cv with lock held until notified or the deadline; false when
  // the deadline passed.
  virtual bool TimedWaitUntil(std::condition_variable& cv, Lock& lock, const KThrottleInstant& deadline) = 0;
  // Base: TimedWaitUntil with a deadline of 2038-01-19 03:14:07 UTC.
  virtual void Wait(std::condition_variable& cv, Lock& lock);
  // Base: waits on a condition variable and mutex of its own until deadline.
  virtual void SleepUntil(const KThrottleInstant& deadline);
  virtual void SleepRelative(const KThrottleDuration& duration);
  // Base: sleeps on the steady clock for `duration` (no early return).
  virtual void SleepSteady(const KThrottleDuration& duration);
  virtual void NotifyOne(std::condition_variable& cv) = 0;
  virtual void NotifyAll(std::condition_variable& cv) = 0;
  virtual void ThreadStarted() {}
  virtual void ThreadDone() {}
  virtual void Start() {}
  virtual void StartDone() {}
};

class KBlockingAPIBoost : public KBlockingAPI {
 public:
  static KBlockingAPI::Ptr Create();

  KThrottleInstant GetTime() override;
  bool TimedWaitUntil(std::condition_variable& cv, Lock& lock, const KThrottleInstant& deadline) override;
  void Wait(std::condition_variable& cv, Lock& lock) override;
  void NotifyOne(std::condition_variable& cv) override;
  void NotifyAll(std::condition_variable& cv) override;
};
