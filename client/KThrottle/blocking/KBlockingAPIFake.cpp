#include "KThrottle/blocking/KBlockingAPIFake.h"

KThrottleInstant KBlockingAPIFake::GetTime() {
  std::lock_guard<std::mutex> guard(mMutex);
  return mNow;
}

bool KBlockingAPIFake::TimedWaitUntil(std::condition_variable& cv, Lock& lock, const KThrottleInstant& deadline) {
  if (GetTime() >= deadline) return false;
  cv.wait(lock);
  return true;
}

void KBlockingAPIFake::Wait(std::condition_variable& cv, Lock& lock) { cv.wait(lock); }

void KBlockingAPIFake::SleepUntil(const KThrottleInstant& deadline) {
  Lock lock(mMutex);
  ++mSleeps;
  if (mManual) {
    while (mNow < deadline) mMoved.wait(lock);
  } else if (deadline > mNow) {
    mNow = deadline;
  }
}

void KBlockingAPIFake::SetManual(bool manual) {
  std::lock_guard<std::mutex> guard(mMutex);
  mManual = manual;
  mMoved.notify_all();
}

void KBlockingAPIFake::NotifyOne(std::condition_variable& cv) { cv.notify_one(); }

void KBlockingAPIFake::NotifyAll(std::condition_variable& cv) { cv.notify_all(); }

void KBlockingAPIFake::Advance(const KThrottleDuration& duration) {
  std::lock_guard<std::mutex> guard(mMutex);
  mNow += duration;
  mMoved.notify_all();
}

void KBlockingAPIFake::SetTime(const KThrottleInstant& now) {
  std::lock_guard<std::mutex> guard(mMutex);
  mNow = now;
  mMoved.notify_all();
}

int KBlockingAPIFake::GetSleepCount() {
  std::lock_guard<std::mutex> guard(mMutex);
  return mSleeps;
}
