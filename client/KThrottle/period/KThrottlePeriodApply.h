// The next concrete occurrence of a throttle period: from which instant to
// which instant its parameters apply, computed for a given moment in local
// time or GMT.  The token buckets keep one per period in a map ordered by
// end instant (KThrottlePeriodApplyMap); on the day the clocks change two
// occurrences can end at one instant, and the map then keeps both, the
// earlier period of the list first.
//
// A plain value; the computation uses only reentrant C library calls
// (gmtime_r, localtime_r, timegm, mktime) and is safe from any thread.
#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>

#include "KThrottle/period/KThrottlePeriod.h"
#include "KThrottle/period/KThrottleRate.h"

class KThrottlePeriodApply {
 public:
  using Ptr = std::shared_ptr<KThrottlePeriodApply>;

  // The occurrence of spec (valid) whose end is the first end strictly after
  // now (seconds since the epoch), in the given mode (local or GMT).
  // position is the period's place in its configuration's list.
  KThrottlePeriodApply(const KThrottlePeriodSpec& spec, int64_t now, KThrottleTimeMode mode, size_t position = 0);

  // now broken down in UTC (GMT) or in local time.
  static void _timeToTm(struct tm& out, int64_t seconds, KThrottleTimeMode mode);
  // The instant of date's calendar day at time's hours, minutes and seconds.
  static int64_t _mergeTime(const struct tm& date, const KThrottlePeriodTime& time, KThrottleTimeMode mode);

  const KThrottleParameters& GetParameters() const { return mParameters; }
  int64_t GetStartSeconds() const { return mStartSeconds; }
  int64_t GetEndSeconds() const { return mEndSeconds; }
  KThrottleInstant GetStart() const;
  KThrottleInstant GetEnd() const;
  size_t GetPosition() const { return mPosition; }
  // The window's length as configured; a clock change can make the
  // occurrence itself shorter or longer.
  int64_t GetWindowSeconds() const { return mWindowSeconds; }

  bool operator==(const KThrottlePeriodApply& other) const;

 private:
  KThrottleParameters mParameters;
  int64_t mStartSeconds;
  int64_t mEndSeconds;
  int64_t mWindowSeconds;
  size_t mPosition;
};

std::ostream& operator<<(std::ostream& out, const KThrottlePeriodApply& apply);

KThrottleInstant ThrottleInstantFromSeconds(int64_t seconds);

// Occurrences ordered by end instant, then by list position.
using KThrottlePeriodApplyMap = std::multimap<KThrottleInstant, KThrottlePeriodApply::Ptr>;
using KThrottlePeriodApplySecondsMap = std::multimap<int64_t, KThrottlePeriodApply::Ptr>;
