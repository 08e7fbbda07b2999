// The configuration of one burst-limit throttle: the largest cost of one
// operation (the maximum initial burst, in the throttle's units), the
// milliseconds of burst rate the burst bucket holds, the time mode in which
// period times are read, and the ordered list of periods.
//
// The engine configuration builds three (network, disk read, disk write)
// with _Create, ParsePeriods and SetTimeMode while it reads its options; from
// then on the throttles and their token buckets share it read-only through a
// shared pointer to const.  Only complete, usable periods that overlap no
// listed one enter the list, all daily or all weekly.
//
// Period operations answer 0 (accepted as written), 1 (accepted after the
// burst time was raised; the error text says how) or 2 (refused; the error
// text says why).  No locks: built on one thread, then only read.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KThrottle/period/KThrottlePeriod.h"
#include "KThrottle/period/KThrottlePeriodApply.h"

class KThrottleBurstLimitConfig {
 public:
  using Ptr = std::shared_ptr<KThrottleBurstLimitConfig>;
  using ConstPtr = std::shared_ptr<const KThrottleBurstLimitConfig>;

  // Empty list, time mode GMT.
  static Ptr _Create(uint64_t maxInitialBurstBytes, uint64_t maxInitialBurstMs);

  int AddPeriod(const KThrottlePeriodSpec& spec, std::string* error);
  int ParsePeriod(const std::string& text, std::string* error);
  // Takes the texts in order until one is refused; appends each message
  // (joined by " and ") to *error, which it never empties first.
  int ParsePeriods(const std::vector<std::string>& texts, std::string* error);

  // "gmt" or "local", any case; false (mode and error untouched) otherwise.
  static bool _ParseTimeMode(const std::string& text, KThrottleTimeMode& mode, std::string& error);
  static std::string _TimeModeUsage() { return "gmt or local"; }
  // TIME_MODE_NONE leaves the mode as it is.
  void SetTimeMode(KThrottleTimeMode mode);
  KThrottleTimeMode GetTimeMode() const { return mTimeMode; }

  // The next occurrence of every period at the given moment.
  std::shared_ptr<KThrottlePeriodApplyMap> GetNextPeriods(const KThrottleInstant& now) const;
  std::shared_ptr<KThrottlePeriodApplySecondsMap> GetNextPeriods(int64_t now) const;
  // The occurrence that ends first (the earlier period on a tie); empty when
  // there are no periods.
  KThrottlePeriodApply::Ptr GetNextPeriod(int64_t now) const;
  KThrottlePeriodApply::Ptr GetNextPeriod(const KThrottleInstant& now) const;

  bool GetEmpty() const { return mPeriods.empty(); }
  const std::vector<KThrottlePeriodSpec>& GetPeriods() const { return mPeriods; }
  uint64_t GetMaxInitialBurstBytes() const { return mMaxInitialBurstBytes; }
  uint64_t GetMaxInitialBurstMs() const { return mMaxInitialBurstMs; }

 private:
  KThrottleBurstLimitConfig(uint64_t maxInitialBurstBytes, uint64_t maxInitialBurstMs);

  uint64_t mMaxInitialBurstBytes;
  uint64_t mMaxInitialBurstMs;
  std::vector<KThrottlePeriodSpec> mPeriods;
  KThrottleTimeMode mTimeMode;
};

// Whole seconds since the epoch of an instant (the fraction dropped).
int64_t ptime_to_time_t(const KThrottleInstant& instant);
