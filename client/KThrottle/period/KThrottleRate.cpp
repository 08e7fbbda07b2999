#include "KThrottle/period/KThrottleRate.h"

#include <limits>

#include "platform/kassert.h"

namespace {

const uint64_t kMicrosPerSecond = 1000000;

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  uint64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
  return out;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t out;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
  return out;
}

}  // namespace

uint64_t count_for_time_at_rate(const KThrottleDuration& d, uint64_t rate) {
  if (d.is_negative() || d.is_special()) return 0;
  const int64_t micros = d.total_microseconds();
  const uint64_t seconds = static_cast<uint64_t>(micros) / kMicrosPerSecond;
  const uint64_t fraction = static_cast<uint64_t>(micros) % kMicrosPerSecond;
  const unsigned __int128 part = static_cast<unsigned __int128>(fraction) * rate / kMicrosPerSecond;
  return SaturatingAdd(SaturatingMul(seconds, rate), static_cast<uint64_t>(part));
}

KThrottleDuration time_for_count_at_rate(uint64_t count, uint64_t rate) {
  kassert(rate > 0);
  const uint64_t seconds = count / rate;
  if (seconds >= static_cast<uint64_t>(kMaxRateSeconds)) return boost::posix_time::seconds(kMaxRateSeconds);
  const unsigned __int128 rest = count % rate;
  const uint64_t micros = static_cast<uint64_t>((rest * kMicrosPerSecond + rate - 1) / rate);
  const KThrottleDuration result =
      boost::posix_time::seconds(static_cast<long>(seconds)) + boost::posix_time::microseconds(static_cast<int64_t>(micros));
  const uint64_t validate = count_for_time_at_rate(result, rate);
  kassert(validate >= count);
  return result;
}

uint64_t get_new_bucket_count(uint64_t current, uint64_t capacity, const KThrottleDuration& elapsed,
                              uint64_t rate) {
  if (current >= capacity) return capacity;
  if (elapsed >= time_for_count_at_rate(capacity - current, rate)) return capacity;
  const uint64_t ret = current + count_for_time_at_rate(elapsed, rate);
  const uint64_t max_count = capacity;
  kassert(ret <= max_count);
  return ret;
}

uint64_t count_for_milliseconds_at_rate(uint64_t ms, uint64_t rate) {
  const unsigned __int128 units = static_cast<unsigned __int128>(ms) * rate / 1000;
  if (units > std::numeric_limits<uint64_t>::max()) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(units);
}
