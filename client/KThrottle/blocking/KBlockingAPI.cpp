#include "KThrottle/blocking/KBlockingAPI.h"

#include <chrono>
#include <thread>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

const KThrottleInstant kEpoch(boost::gregorian::date(1970, 1, 1));

std::chrono::system_clock::time_point ToSystemClock(const KThrottleInstant& instant) {
  return std::chrono::system_clock::time_point(std::chrono::microseconds((instant - kEpoch).total_microseconds()));
}

}  // namespace

KBlockingAPI::~KBlockingAPI() = default;

void KBlockingAPI::Wait(std::condition_variable& cv, Lock& lock) {
  TimedWaitUntil(cv, lock, kEpoch + boost::posix_time::seconds(2147483647L));
}

void KBlockingAPI::SleepUntil(const KThrottleInstant& deadline) {
  std::mutex mutex;
  std::condition_variable cv;
  Lock lock(mutex);
  TimedWaitUntil(cv, lock, deadline);
}

void KBlockingAPI::SleepRelative(const KThrottleDuration& duration) { SleepUntil(GetTime() + duration); }

void KBlockingAPI::SleepSteady(const KThrottleDuration& duration) {
  if (duration.is_negative() || duration.is_special()) return;
  std::this_thread::sleep_for(std::chrono::microseconds(duration.total_microseconds()));
}

KBlockingAPI::Ptr KBlockingAPIBoost::Create() { return std::make_shared<KBlockingAPIBoost>(); }

KThrottleInstant KBlockingAPIBoost::GetTime() { return boost::posix_time::microsec_clock::universal_time(); }

bool KBlockingAPIBoost::TimedWaitUntil(std::condition_variable& cv, Lock& lock, const KThrottleInstant& deadline) {
  return cv.wait_until(lock, ToSystemClock(deadline)) == std::cv_status::no_timeout;
}

void KBlockingAPIBoost::Wait(std::condition_variable& cv, Lock& lock) { cv.wait(lock); }

void KBlockingAPIBoost::NotifyOne(std::condition_variable& cv) { cv.notify_one(); }

void KBlockingAPIBoost::NotifyAll(std::condition_variable& cv) { cv.notify_all(); }
