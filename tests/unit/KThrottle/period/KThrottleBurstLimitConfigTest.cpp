// Burst-limit configuration: which periods enter the list (conflicts, the
// raise of a short burst time, the order of several texts), the time mode,
// and the next occurrences it hands the buckets.
#include <gtest/gtest.h>

#include <sstream>

#include "KThrottle/period/KThrottleBurstLimitConfig.h"

namespace {

// Feeds period texts to KThrottleBurstLimitConfig and checks the result code, the error text, the
// stored list and the next occurrences. ParsePeriod answers 0 for a period taken as written, 1 for
// one taken with a longer burst time and 2 for one refused. A test builds its own configs, so
// nothing carries over between tests. This helper fixes the rates so that only the times matter:
// 8192 bytes at 9k per second take about 0.91 s, below the 2 s given, so no burst time is raised.
std::string Period(const std::string& times) { return "rate=1k,burst_rate=9k,burst_time=2s," + times; }

TEST(ThrottleConfig, ConflictsBetweenPeriods) {
  struct Case {
    const char* listed;
    // The end of a period is exclusive, so 08:00-12:00 and 12:00-16:00 can stand side by side in
    // either order. A period whose end lies before its start wraps: 22:00-06:00 covers 05:00 and
    // meets 05:00-07:00. Equal start and end cover the whole day. A daily and a weekly period are
    // refused together whichever comes first.
    const char* added;
    bool conflict;
    const char* reason;
  } cases[] = {
      {"start=08:00,end=12:00", "start=12:00,end=16:00", false, ""},
      {"start=12:00,end=16:00", "start=08:00,end=12:00", false, ""},
      {"start=22:00,end=06:00", "start=05:00,end=07:00", true, " due to overlapping times"},
      {"start=20:00,end=05:00", "start=22:00,end=03:00", true, " due to overlapping times"},
      {"start=20:00,end=05:00", "start=02:00,end=04:00", true, " due to overlapping times"},
      {"start=09:00,end=09:00", "start=01:00,end=01:30", true, " due to overlapping times"},
      {"start=Mon 08:00,end=Fri 18:00", "start=Sat 08:00,end=Sun 18:00", false, ""},
      {"start=Fri 18:00,end=Mon 06:00", "start=Sun 10:00,end=Sun 11:00", true, " due to overlapping times"},
      {"start=Mon 08:00,end=Fri 18:00", "start=20:00,end=21:00", true, ""},
      {"start=20:00,end=21:00", "start=Mon 08:00,end=Fri 18:00", true, " since lhs has day of week, rhs does not"},
  };
  for (const Case& c : cases) {
    KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(8192, 0);
    ASSERT_EQ(config->ParsePeriod(Period(c.listed), nullptr), 0) << c.listed;
    std::string error;
    const int result = config->ParsePeriod(Period(c.added), &error);
    EXPECT_EQ(result, c.conflict ? 2 : 0) << c.listed << " / " << c.added;
    // A refused period leaves the list as it was.
    EXPECT_EQ(config->GetPeriods().size(), c.conflict ? 1u : 2u);
    if (!c.conflict) continue;
    // Both texts are parsed again and printed, because the message shows the normalized period and
    // not the text given. The new period is named first, the listed one second.
    KThrottlePeriodSpec added, listed;
    ASSERT_TRUE(added.Parse(Period(c.added), nullptr) && listed.Parse(Period(c.listed), nullptr));
    std::ostringstream expected;
    expected << "Period \"" << added << "\" conflicts with \"" << listed << "\"" << c.reason;
    EXPECT_EQ(error, expected.str());
  }
}

TEST(ThrottleConfig, RaisedBurstTimeIsReportedAndKept) {
  KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(8192, 0);
  std::string error;
  EXPECT_EQ(config->ParsePeriod("rate=1m,burst_rate=2m,burst_time=1ms,start=08:00,end=12:00", &error), 1);
  EXPECT_EQ(error,
            // 1000000 prints as 1000k: only values above a multiplier take its letter.
            " burst_time increased from 1 to 5 to accomodate 8192 byte / 0 ms burst in rate=1000k, burst_rate=2m, "
            "burst_time=5ms, from=08:00:00, to=12:00:00");
  ASSERT_EQ(config->GetPeriods().size(), 1u);
  // The raised value must reach the stored period, not only the message.
  EXPECT_EQ(config->GetPeriods()[0].GetParameters().GetMaxBurstTimeMilliseconds(), 5u);
}

TEST(ThrottleConfig, ParsePeriodsStopsAtTheFirstRefusal) {
  KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(8192, 0);
  std::string error = "earlier";
  // The first text is taken with a raise, the second overlaps it from 11:00 to 12:00 and is
  // refused, and that ends the reading. The worst result, 2, is returned, while the period already
  // taken stays listed.
  const int result = config->ParsePeriods({"rate=1m,burst_rate=2m,burst_time=1ms,start=08:00,end=12:00",
                                           Period("start=11:00,end=13:00"), "not even read"},
                                          &error);
  EXPECT_EQ(result, 2);
  ASSERT_EQ(config->GetPeriods().size(), 1u);
  // Messages are appended to what the string held, joined by " and ". The second space belongs to
  // the burst_time message, which starts with one.
  EXPECT_EQ(error.find("earlier and  burst_time increased from 1 to 5"), 0u) << error;
  EXPECT_NE(error.find(" and Period \""), std::string::npos) << error;
  EXPECT_EQ(error.find("not even read"), std::string::npos);

  // Without an error text nothing is written anywhere; the result is the same.
  KThrottleBurstLimitConfig::Ptr quiet = KThrottleBurstLimitConfig::_Create(8192, 0);
  EXPECT_EQ(quiet->ParsePeriods({Period("start=1:00,end=2:00"), Period("start=3:00,end=4:00")}, nullptr), 0);
  EXPECT_EQ(quiet->GetPeriods().size(), 2u);
}

TEST(ThrottleConfig, AddPeriodChecksHandBuiltPeriods) {
  KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(8192, 0);
  // A period that never went through Parse has no values, so AddPeriod has to check completeness
  // itself.
  KThrottlePeriodSpec empty;
  std::string error;
  EXPECT_EQ(config->AddPeriod(empty, &error), 2);
  EXPECT_EQ(error.find("missing rate burst_rate burst_time no start no end in \""), 0u) << error;
  EXPECT_TRUE(config->GetEmpty());
}

TEST(ThrottleConfig, TimeMode) {
  KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(1, 0);
  EXPECT_EQ(config->GetTimeMode(), TIME_MODE_GMT);
  KThrottleTimeMode mode = TIME_MODE_NONE;
  std::string error = "untouched";
  EXPECT_TRUE(KThrottleBurstLimitConfig::_ParseTimeMode("Local", mode, error));
  EXPECT_EQ(mode, TIME_MODE_LOCAL);
  EXPECT_TRUE(KThrottleBurstLimitConfig::_ParseTimeMode("GMT", mode, error));
  EXPECT_EQ(mode, TIME_MODE_GMT);
  // Names match in any mix of case, but only the two listed ones are known. A refusal leaves both
  // the mode and the error text alone.
  EXPECT_FALSE(KThrottleBurstLimitConfig::_ParseTimeMode("utc", mode, error));
  EXPECT_EQ(mode, TIME_MODE_GMT);
  EXPECT_EQ(error, "untouched");
  config->SetTimeMode(TIME_MODE_LOCAL);
  // TIME_MODE_NONE is ignored and does not reset the mode to GMT.
  config->SetTimeMode(TIME_MODE_NONE);
  EXPECT_EQ(config->GetTimeMode(), TIME_MODE_LOCAL);
  EXPECT_EQ(KThrottleBurstLimitConfig::_TimeModeUsage(), "gmt or local");
}

TEST(ThrottleConfig, NextPeriodsAreOrderedByEnd) {
  KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(8192, 0);
  // The period that ends later is listed first, so list order and end order differ.
  ASSERT_EQ(config->ParsePeriods({Period("start=20:00,end=22:00"), Period("start=08:00,end=12:00")}, nullptr), 0);
  // 2024-01-10 10:00:00 UTC.
  const int64_t now = 1704880800;
  auto map = config->GetNextPeriods(now);
  ASSERT_EQ(map->size(), 2u);
  // At 10:00 the second period ends in 2 h and the first in 12 h. GetPosition is the index in the
  // list, not the place in the map.
  EXPECT_EQ(map->begin()->second->GetPosition(), 1u);
  EXPECT_EQ(map->begin()->first, now + 2 * 3600);
  EXPECT_EQ(config->GetNextPeriod(now)->GetPosition(), 1u);
  EXPECT_EQ(config->GetNextPeriods(ThrottleInstantFromSeconds(now))->begin()->first,
            ThrottleInstantFromSeconds(now + 2 * 3600));
  // Without periods there is no next one, and the result is null.
  EXPECT_FALSE(KThrottleBurstLimitConfig::_Create(1, 0)->GetNextPeriod(now));
  // The conversion back to seconds drops the fraction and does not round up.
  EXPECT_EQ(ptime_to_time_t(ThrottleInstantFromSeconds(now) + boost::posix_time::microseconds(999999)), now);
}

}  // namespace
