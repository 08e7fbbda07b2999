/*
 * Reads quantities, rate parameters and times of day from text, and prints them in forms the same
 * readers accept. ParseKeyValue picks the parameter and the unit kind, and string_to_quantity does
 * the number work; KThrottlePeriodTime tries a fixed list of time formats. Failures return false
 * with one message on the caller's stream. Conform relies on a non-zero burst rate, so
 * completeness has to be checked before it is called.
 */
#include "KThrottle/period/KThrottlePeriod.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "KThrottle/period/KThrottleRate.h"
#include "platform/kassert.h"

// ---- quantities

namespace {

struct Suffix {
  const char* text;
  uint64_t count;         // multiplier for QUANTITY_COUNT; 0 = refused
  uint64_t milliseconds;  // multiplier for QUANTITY_MILLISECONDS; 0 = refused
};

// A bare number is a count as it stands but seconds as a duration: "10" gives 10 or 10000 ms. For
// durations k, m and g scale milliseconds, so "5m" is 5000000 ms and not five minutes.
const Suffix kSuffixes[] = {
    {"", 1, 1000},
    {"ms", 0, 1},
    {"MS", 0, 1},
    {"k", 1000, 1000},
    {"K", 1000, 1000},
    {"s", 0, 1000},
    {"S", 0, 1000},
    {"m", 1000000, 1000000},
    {"M", 1000000, 1000000},
    {"g", 1000000000, 1000000000},
    {"G", 1000000000, 1000000000},
};

}  // namespace

bool string_to_quantity(const std::string& text, string_to_quantity_kind kind, uint64_t& value, std::ostream& err) {
  if (text.empty()) {
    err << "No input";
    return false;
  }
  // strtoull sets errno only on failure, so a value left by an earlier call would otherwise look
  // like a parse error.
  errno = 0;
  char* end = nullptr;
  // Base 0 follows the C prefixes: "0x10" reads as 16 and "010" as 8.
  const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0) {
    err << "Can't parse \"" << text << "\": " << std::strerror(errno);
    return false;
  }
  const std::string suffix(end);
  for (const Suffix& s : kSuffixes) {
    if (suffix != s.text) continue;
    const uint64_t multiplier = kind == QUANTITY_COUNT ? s.count : s.milliseconds;
    // A suffix known only for the other kind, such as "ms" on a count, ends up at the same message
    // as an unknown one.
    if (multiplier == 0) break;
    uint64_t result;
    // A value that does not fit 64 bits after its suffix is refused, not wrapped.
    if (__builtin_mul_overflow(static_cast<uint64_t>(number), multiplier, &result)) {
      err << "Can't parse \"" << text << "\": " << std::strerror(ERANGE);
      return false;
    }
    value = result;
    return true;
  }
  err << "Unrecognized suffix \"" << suffix << "\" in \"" << text << "\"";
  return false;
}

std::string quantity_to_string(uint64_t v) {
  // Only exact multiples are shortened, so no digit is lost: 2000 prints as "2k", 1500000 as
  // "1500k", 1500 as "1500". The comparisons are strict, hence 1000 stays "1000" and 1000000
  // becomes "1000k".
  if (v > 1000000000 && v % 1000000000 == 0) return std::to_string(v / 1000000000) + "g";
  if (v > 1000000 && v % 1000000 == 0) return std::to_string(v / 1000000) + "m";
  if (v > 1000 && v % 1000 == 0) return std::to_string(v / 1000) + "k";
  return std::to_string(v);
}

std::string milliseconds_to_string(uint64_t ms) {
  if (ms > 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

int64_t period_tm_to_secs(const struct tm& tm) {
  return int64_t(tm.tm_hour) * 3600 + int64_t(tm.tm_min) * 60 + tm.tm_sec;
}

// ---- rate parameters

void KThrottleParameters::Reset() { mTargetRate = mBurstRate = mBurstTimeMs = 0; }

bool KThrottleParameters::GetValid() const { return mTargetRate != 0 && mBurstRate != 0 && mBurstTimeMs != 0; }

uint64_t KThrottleParameters::GetMaxBurstCount() const {
  return count_for_milliseconds_at_rate(mBurstTimeMs, mBurstRate);
}

void KThrottleParameters::DescribeInvalid(std::ostream& err) const {
  if (GetValid()) return;
  err << "missing";
  if (mTargetRate == 0) err << " rate";
  if (mBurstRate == 0) err << " burst_rate";
  if (mBurstTimeMs == 0) err << " burst_time";
}

bool KThrottleParameters::Conform(uint64_t bytes, uint64_t ms, std::ostream& err) {
  if (GetMaxBurstCount() >= bytes && mBurstTimeMs >= ms) return false;
  kassert(mBurstRate > 0);
  // Rounds up, because rounding down would leave the burst short: 10 units at 3 per second need
  // (10000 + 2) / 3 = 3334 ms, while 3333 ms carry only 9.999. The product is formed in 128 bits
  // since bytes * 1000 can exceed 64.
  const unsigned __int128 needed = (static_cast<unsigned __int128>(bytes) * 1000 + mBurstRate - 1) / mBurstRate;
  uint64_t raised = needed > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                                    : static_cast<uint64_t>(needed);
  if (raised < ms) raised = ms;
  err << " burst_time increased from " << mBurstTimeMs << " to " << raised << " to accomodate " << bytes
      << " byte / " << ms << " ms burst";
  mBurstTimeMs = raised;
  return true;
}

bool KThrottleParameters::ParseKeyValue(const std::string& key, const std::string& value, std::ostream& err) {
  if (key == "rate") return string_to_quantity(value, QUANTITY_COUNT, mTargetRate, err);
  if (key == "burst_rate") return string_to_quantity(value, QUANTITY_COUNT, mBurstRate, err);
  if (key == "burst_time") return string_to_quantity(value, QUANTITY_MILLISECONDS, mBurstTimeMs, err);
  err << "Unrecognized key \"" << key << "\"";
  return false;
}

bool KThrottleParameters::operator==(const KThrottleParameters& other) const {
  return mTargetRate == other.mTargetRate && mBurstRate == other.mBurstRate && mBurstTimeMs == other.mBurstTimeMs;
}

std::ostream& operator<<(std::ostream& out, const KThrottleParameters& p) {
  return out << "rate=" << quantity_to_string(p.GetTargetRatePerSecond())
             << ", burst_rate=" << quantity_to_string(p.GetBurstRatePerSecond())
             << ", burst_time=" << milliseconds_to_string(p.GetMaxBurstTimeMilliseconds());
}

// ---- time of day

namespace {

struct TimeFormat {
  const char* format;
  bool weekday;
};

// Tried in this order; the first that reads anything decides.
const TimeFormat kTimeFormats[] = {
    {"%a %X", true}, {"%a %I:%M %p", true}, {"%a %H:%M", true},
    {"%X", false},   {"%I:%M %p", false},   {"%H:%M", false},
};

}  // namespace

void KThrottlePeriodTime::Reset() {
  std::memset(&mTm, 0, sizeof mTm);
  // -1 means daylight saving is unknown; operator== then ignores the flag.
  mTm.tm_isdst = -1;
  mHasDayOfWeek = false;
  mValid = false;
}

bool KThrottlePeriodTime::Parse(const std::string& text, std::ostream& err) {
  // Formats without seconds rely on the zeros set here. A format that fails midway may leave
  // fields filled in, but mValid stays false until one has read the whole text.
  Reset();
  for (const TimeFormat& f : kTimeFormats) {
    const char* rest = ::strptime(text.c_str(), f.format, &mTm);
    if (!rest) continue;
    if (*rest != '\0') {
      err << "Time has unrecognized trailing text \"" << rest << "\"";
      return false;
    }
    mHasDayOfWeek = f.weekday;
    mValid = true;
    return true;
  }
  err << "Time \"" << text << "\" not in an expected format";
  return false;
}

int64_t KThrottlePeriodTime::GetSecs() const {
  int64_t hours = mTm.tm_hour;
  // tm_wday counts from Sunday as 0, so Mon 08:00 is 24 + 8 = 32 hours, or 115200 seconds.
  if (mHasDayOfWeek) hours += 24 * int64_t(mTm.tm_wday);
  return mTm.tm_sec + 60 * (mTm.tm_min + 60 * hours);
}

bool KThrottlePeriodTime::operator==(const KThrottlePeriodTime& other) const {
  // The weekday flag is compared too, because daily 08:00 and Sun 08:00 both give 28800 seconds.
  if (mHasDayOfWeek != other.mHasDayOfWeek || GetSecs() != other.GetSecs()) return false;
  if (mTm.tm_isdst != -1 && other.mTm.tm_isdst != -1) return mTm.tm_isdst == other.mTm.tm_isdst;
  return true;
}

std::ostream& operator<<(std::ostream& out, const KThrottlePeriodTime& time) {
  if (!time.GetValid()) return out << "invalid";
  char buffer[80];
  const size_t n = std::strftime(buffer, sizeof buffer, time.GetHasDayOfWeek() ? "%a %X" : "%X", &time.GetTm());
  // strftime returns 0 when the text does not fit the buffer, whose contents are then unspecified.
  kassert(n > 0);
  return out << buffer;
}
