// One throttle period as users write it:
//   rate=1m, burst_rate=4m, burst_time=10s, start=Mon 08:00, end=Fri 18:00
// Quantities (counts with k/m/g suffixes, durations in ms or s), the three
// rate parameters, a time of day with an optional weekday, and the whole
// period with its parsing, validation, conflict test, printed form and the
// raise of its burst time so that one largest operation fits.
//
// Units are those of the throttle the period belongs to (bytes, or
// operations for the disk-read throttle); rates are units per second.
// Period times are read in the C locale (the engine sets none).
//
// Plain values: copied freely, no locks; every failure is a return value
// plus one message on the stream or in the error text, never an exception.
// A text that holds nothing between its '=' and the next ',' gives nothing:
// the part counts as not given (the daemon writes absent parts that way).
#pragma once
#include <ctime>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// ---- quantities

enum string_to_quantity_kind { QUANTITY_COUNT = 0, QUANTITY_MILLISECONDS = 1 };

// Reads a count (QUANTITY_COUNT) or a duration in milliseconds; on failure
// writes one message to err and leaves value unchanged.
bool string_to_quantity(const std::string& text, string_to_quantity_kind kind, uint64_t& value, std::ostream& err);
std::string quantity_to_string(uint64_t value);
std::string milliseconds_to_string(uint64_t ms);
// Seconds since midnight of a broken-down time (its weekday ignored).
int64_t period_tm_to_secs(const struct tm& tm);

// How period times are read.
enum KThrottleTimeMode { TIME_MODE_NONE = 0, TIME_MODE_LOCAL = 1, TIME_MODE_GMT = 2 };

// The highest rate the throttle's microsecond arithmetic carries: a larger
// one is refused as "rate too large".
constexpr uint64_t kThrottleMaxRate = 18446744073709ull;

// ---- rate parameters

class KThrottleParameters {
 public:
  KThrottleParameters() { Reset(); }
  void Reset();

  // All three given (0 counts as not given).
  bool GetValid() const;
  // Units one full burst carries: burst time x burst rate / 1000
  // (saturating at 2^64 - 1 instead of wrapping).
  uint64_t GetMaxBurstCount() const;
  uint64_t GetTargetRatePerSecond() const { return mTargetRate; }
  uint64_t GetBurstRatePerSecond() const { return mBurstRate; }
  uint64_t GetMaxBurstTimeMilliseconds() const { return mBurstTimeMs; }

  // Writes "missing" and the name of every parameter not given; nothing when
  // all are given.
  void DescribeInvalid(std::ostream& err) const;
  // Raises the burst time so that one burst carries bytes and lasts at least
  // ms; true (and a message) when it changed.
  bool Conform(uint64_t bytes, uint64_t ms, std::ostream& err);
  // "rate", "burst_rate" or "burst_time"; false with a message otherwise.
  bool ParseKeyValue(const std::string& key, const std::string& value, std::ostream& err);

  bool operator==(const KThrottleParameters& other) const;

 private:
  uint64_t mTargetRate;
  uint64_t mBurstRate;
  uint64_t mBurstTimeMs;
};

std::ostream& operator<<(std::ostream& out, const KThrottleParameters& parameters);

// ---- time of day, optionally with a weekday

class KThrottlePeriodTime {
 public:
  KThrottlePeriodTime() { Reset(); }
  void Reset();

  bool Parse(const std::string& text, std::ostream& err);
  // Seconds since midnight, or since Sunday midnight for a weekly time.
  int64_t GetSecs() const;
  bool GetValid() const { return mValid; }
  bool GetHasDayOfWeek() const { return mHasDayOfWeek; }
  const struct tm& GetTm() const { return mTm; }

  bool operator==(const KThrottlePeriodTime& other) const;

 private:
  struct tm mTm;
  bool mHasDayOfWeek;
  bool mValid;
};

std::ostream& operator<<(std::ostream& out, const KThrottlePeriodTime& time);

// ---- one period

class KThrottlePeriodSpec {
 public:
  KThrottlePeriodSpec() { Reset(); }
  void Reset();

  // Reads "key=value" entries separated by commas, then ValidateComplete
  // with maxOpCost.  A part written with an empty value is a part not given;
  // when the text names a rate, such parts take neutral values (bursts at the
  // rate, the shortest burst time, the whole day).  On failure the message, with " in \"<text>\"" appended,
  // replaces *error (when error is given).
  bool Parse(const std::string& text, std::string* error, uint64_t maxOpCost = 0);
  bool ParseKeyValue(const std::string& key, const std::string& value, std::ostream& err);
  // Fills the parts that were written empty, as Parse describes.
  bool DefaultEmptyParts(const std::vector<std::string>& emptyKeys, std::ostream& err);
  // True when the period is complete and usable; else writes why.  Beyond
  // completeness a usable period has a burst rate not below its rate, rates
  // the arithmetic carries, and a window longer than one operation of
  // maxOpCost units takes at the rate (so each window can carry one).
  bool ValidateComplete(std::ostream& err, uint64_t maxOpCost = 0) const;
  // True when this period (being added) and other may not both be listed.
  bool GetConflicts(const KThrottlePeriodSpec& other, std::ostream& err) const;
  // Raises the burst time (see KThrottleParameters::Conform); on a change
  // *error gets the message and the period as it now reads.
  bool Conform(uint64_t bytes, uint64_t ms, std::string* error);

  bool GetValid() const;
  bool GetHasTimes() const { return GetValid(); }
  bool GetHasDaysOfWeek() const;
  // Length of one window in seconds: a day or a week when start equals end.
  int64_t GetWindowSeconds() const;
  const KThrottleParameters& GetParameters() const { return mParameters; }
  const KThrottlePeriodTime& GetStart() const { return mStart; }
  const KThrottlePeriodTime& GetEnd() const { return mEnd; }

 private:
  KThrottleParameters mParameters;
  KThrottlePeriodTime mStart;
  KThrottlePeriodTime mEnd;
};

std::ostream& operator<<(std::ostream& out, const KThrottlePeriodSpec& spec);
