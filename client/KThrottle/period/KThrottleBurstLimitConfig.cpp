/*
 * Turns period texts into the checked list of a throttle configuration and answers which
 * occurrence of each period comes next. Texts pass from ParsePeriods through ParsePeriod to
 * AddPeriod, the one place that appends to the list, and its answer 0, 1 or 2 travels back up. The
 * lookups build fresh KThrottlePeriodApply objects from the list, the time mode and the given
 * moment on each call and cache nothing. Instants are first reduced to whole seconds.
 */
#include "KThrottle/period/KThrottleBurstLimitConfig.h"

#include <strings.h>

#include <sstream>

#include <boost/date_time/gregorian/gregorian_types.hpp>

int64_t ptime_to_time_t(const KThrottleInstant& instant) {
  static const KThrottleInstant epoch(boost::gregorian::date(1970, 1, 1));
  const int64_t micros = (instant - epoch).total_microseconds();
  // 1.9 s after the epoch gives 1. Period ends are whole seconds, so from 1970 on an end later
  // than the truncated value is also later than the instant itself.
  return micros / 1000000;  // C++ division truncates toward zero
}

KThrottleBurstLimitConfig::KThrottleBurstLimitConfig(uint64_t maxInitialBurstBytes, uint64_t maxInitialBurstMs)
    : mMaxInitialBurstBytes(maxInitialBurstBytes), mMaxInitialBurstMs(maxInitialBurstMs), mTimeMode(TIME_MODE_GMT) {}

KThrottleBurstLimitConfig::Ptr KThrottleBurstLimitConfig::_Create(uint64_t maxInitialBurstBytes,
                                                                  uint64_t maxInitialBurstMs) {
  return Ptr(new KThrottleBurstLimitConfig(maxInitialBurstBytes, maxInitialBurstMs));
}

int KThrottleBurstLimitConfig::AddPeriod(const KThrottlePeriodSpec& spec, std::string* error) {
  // A period built by hand meets the same rules as a parsed one.
  std::ostringstream invalid;
  if (!spec.ValidateComplete(invalid, mMaxInitialBurstBytes)) {
    if (error) {
      invalid << " in \"" << spec << "\"";
      *error = invalid.str();
    }
    return 2;
  }
  // Every listed period is checked before anything is stored, so a refused period leaves the list
  // as it was.
  for (const KThrottlePeriodSpec& listed : mPeriods) {
    std::ostringstream conflict;
    if (spec.GetConflicts(listed, conflict)) {
      if (error) *error = conflict.str();
      return 2;
    }
  }
  // The burst time is raised on a copy: the caller's spec keeps its value, and the list holds the
  // raised one.
  KThrottlePeriodSpec added = spec;
  const bool raised = added.Conform(mMaxInitialBurstBytes, mMaxInitialBurstMs, error);
  mPeriods.push_back(added);
  return raised ? 1 : 0;
}

int KThrottleBurstLimitConfig::ParsePeriod(const std::string& text, std::string* error) {
  KThrottlePeriodSpec spec;
  if (!spec.Parse(text, error, mMaxInitialBurstBytes)) return 2;
  return AddPeriod(spec, error);
}

int KThrottleBurstLimitConfig::ParsePeriods(const std::vector<std::string>& texts, std::string* error) {
  int result = 0;
  // A raised period (1) lets the loop go on, a refused one (2) ends it; periods accepted before
  // the refusal stay listed. The result is the worst single answer, so 0, 1, 0 gives 1.
  for (size_t i = 0; i < texts.size() && result <= 1; ++i) {
    std::string message;
    const int one = ParsePeriod(texts[i], &message);
    if (one >= 1 && error) {
      if (!error->empty()) *error += " and ";
      *error += message;
    }
    if (one > result) result = one;
  }
  return result;
}

bool KThrottleBurstLimitConfig::_ParseTimeMode(const std::string& text, KThrottleTimeMode& mode, std::string&) {
  if (::strcasecmp(text.c_str(), "gmt") == 0) {
    mode = TIME_MODE_GMT;
    return true;
  }
  if (::strcasecmp(text.c_str(), "local") == 0) {
    mode = TIME_MODE_LOCAL;
    return true;
  }
  return false;
}

void KThrottleBurstLimitConfig::SetTimeMode(KThrottleTimeMode mode) {
  // Keeps mTimeMode at local or GMT, which the KThrottlePeriodApply constructor asserts.
  if (mode != TIME_MODE_NONE) mTimeMode = mode;
}

std::shared_ptr<KThrottlePeriodApplyMap> KThrottleBurstLimitConfig::GetNextPeriods(
    const KThrottleInstant& now) const {
  auto map = std::make_shared<KThrottlePeriodApplyMap>();
  const int64_t seconds = ptime_to_time_t(now);
  for (size_t i = 0; i < mPeriods.size(); ++i) {
    auto apply = std::make_shared<KThrottlePeriodApply>(mPeriods[i], seconds, mTimeMode, i);
    // Equal ends (a clock change) keep both: a multimap inserts after its equals.
    map->emplace(apply->GetEnd(), apply);
  }
  return map;
}

std::shared_ptr<KThrottlePeriodApplySecondsMap> KThrottleBurstLimitConfig::GetNextPeriods(int64_t now) const {
  auto map = std::make_shared<KThrottlePeriodApplySecondsMap>();
  for (size_t i = 0; i < mPeriods.size(); ++i) {
    auto apply = std::make_shared<KThrottlePeriodApply>(mPeriods[i], now, mTimeMode, i);
    map->emplace(apply->GetEndSeconds(), apply);
  }
  return map;
}

KThrottlePeriodApply::Ptr KThrottleBurstLimitConfig::GetNextPeriod(int64_t now) const {
  KThrottlePeriodApply::Ptr best;
  for (size_t i = 0; i < mPeriods.size(); ++i) {
    auto apply = std::make_shared<KThrottlePeriodApply>(mPeriods[i], now, mTimeMode, i);
    // With the same now on both sides this compares the ends; being strict, it keeps the earlier
    // listed period on a tie.
    if (!best || apply->GetEndSeconds() - now < best->GetEndSeconds() - now) best = apply;
  }
  return best;
}

KThrottlePeriodApply::Ptr KThrottleBurstLimitConfig::GetNextPeriod(const KThrottleInstant& now) const {
  return GetNextPeriod(ptime_to_time_t(now));
}
