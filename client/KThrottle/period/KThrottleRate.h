// Rate arithmetic of the throughput throttle: how many units a rate delivers
// in a duration, how long a rate takes to deliver a count, and how far a
// token bucket refills.  Instants are UTC at microsecond resolution; rates
// are units per second.  Pure functions, safe from any thread.
//
// Very long durations are capped (kMaxRateSeconds) instead of wrapping: a
// wait that long outlasts every period occurrence (a week at most), so the
// cap changes no decision.
#pragma once
#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

using KThrottleInstant = boost::posix_time::ptime;
using KThrottleDuration = boost::posix_time::time_duration;

// The longest duration the arithmetic hands out: about 136 years.
constexpr int64_t kMaxRateSeconds = int64_t(1) << 32;

// Units the rate delivers in d (0 for a negative d; saturates at 2^64 - 1).
uint64_t count_for_time_at_rate(const KThrottleDuration& d, uint64_t rate);

// The shortest duration, to the microsecond, in which the rate delivers
// count (the fraction rounded up); capped at kMaxRateSeconds.  rate > 0.
KThrottleDuration time_for_count_at_rate(uint64_t count, uint64_t rate);

// Tokens of a bucket holding current of capacity after elapsed at rate.
uint64_t get_new_bucket_count(uint64_t current, uint64_t capacity, const KThrottleDuration& elapsed,
                              uint64_t rate);

// Units the rate delivers in ms milliseconds (saturating).
uint64_t count_for_milliseconds_at_rate(uint64_t ms, uint64_t rate);
