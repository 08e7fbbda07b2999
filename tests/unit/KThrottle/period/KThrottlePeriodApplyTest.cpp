// Next occurrences of daily and weekly periods, in GMT and in local time
// (Europe/Berlin), including the night the clocks go forward.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "KThrottle/period/KThrottleBurstLimitConfig.h"
#include "support/TimeZoneScope.h"

namespace {

// Checks which occurrence of a period KThrottlePeriodApply picks for a given moment, comparing
// start and end as UTC seconds. The helper parses the times with fixed rates and builds the
// occurrence in the wanted time mode. Tests that depend on a zone set it for their own scope
// before anything is converted. The last test goes through KThrottleBurstLimitConfig to see how
// two occurrences with the same end are kept.
const int64_t kDay = 86400;
const int64_t kWed = 1704844800;  // 2024-01-10 00:00:00 UTC, a Wednesday
const int64_t kMon = 1705276800;  // 2024-01-15 00:00:00 UTC

KThrottlePeriodApply Occurrence(const std::string& times, int64_t now, KThrottleTimeMode mode = TIME_MODE_GMT) {
  KThrottlePeriodSpec spec;
  std::string error;
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(spec.Parse("rate=1k,burst_rate=2k,burst_time=9s," + times, &error)) << error;
  return KThrottlePeriodApply(spec, now, mode);
}

TEST(ThrottleOccurrence, DailyAndWeeklyInGmt) {
  struct Case {
    const char* times;
    // The occurrence chosen is the first one whose end lies after now, whether it has begun or
    // not. At 05:00 on Wednesday that is the one begun on Tuesday at 22:00, hence kWed - 2 h. At
    // exactly 06:00 that one is over, and the next starts on Wednesday at 22:00.
    int64_t now, start, end;
  } cases[] = {
      // 22:00 to 06:00 at 23:00, 07:00 and exactly 06:00.
      {"start=22:00,end=06:00", kWed + 23 * 3600, kWed + 22 * 3600, kWed + kDay + 6 * 3600},
      {"start=22:00,end=06:00", kWed + 7 * 3600, kWed + 22 * 3600, kWed + kDay + 6 * 3600},
      {"start=22:00,end=06:00", kWed + 6 * 3600, kWed + 22 * 3600, kWed + kDay + 6 * 3600},
      {"start=22:00,end=06:00", kWed + 5 * 3600, kWed - 2 * 3600, kWed + 6 * 3600},
      {"start=08:00,end=08:00", kWed + 9 * 3600, kWed + 8 * 3600, kWed + kDay + 8 * 3600},
      // Weekly: Fri 18:00 to Mon 06:00 on a Wednesday, and on Monday before and after its end.
      {"start=Fri 18:00,end=Mon 06:00", kWed + 12 * 3600, kWed + 2 * kDay + 18 * 3600, kMon + 6 * 3600},
      {"start=Fri 18:00,end=Mon 06:00", kMon + 5 * 3600, kMon - 3 * kDay + 18 * 3600, kMon + 6 * 3600},
      {"start=Fri 18:00,end=Mon 06:00", kMon + 7 * 3600, kMon + 4 * kDay + 18 * 3600, kMon + 7 * kDay + 6 * 3600},
      {"start=Mon 08:00,end=Mon 08:00", kWed, kMon - 7 * kDay + 8 * 3600, kMon + 8 * 3600},
      {"start=Mon 08:00,end=Mon 06:00", kWed, kMon - 7 * kDay + 8 * 3600, kMon + 6 * 3600},
  };
  for (const Case& c : cases) {
    const KThrottlePeriodApply apply = Occurrence(c.times, c.now);
    EXPECT_EQ(apply.GetStartSeconds(), c.start) << c.times << " at " << c.now;
    EXPECT_EQ(apply.GetEndSeconds(), c.end) << c.times << " at " << c.now;
    EXPECT_EQ(apply.GetEnd(), ThrottleInstantFromSeconds(c.end));
  }
}

TEST(ThrottleOccurrence, LocalTimeAndGmtUnderAZone) {
  testsupport::TimeZoneScope zone("Europe/Berlin");
  // Berlin is UTC+1 in January: 08:00 local is 07:00 UTC.
  EXPECT_EQ(Occurrence("start=08:00,end=12:00", kWed, TIME_MODE_LOCAL).GetStartSeconds(), kWed + 7 * 3600);
  // In GMT mode the zone of the process has no influence.
  EXPECT_EQ(Occurrence("start=08:00,end=12:00", kWed, TIME_MODE_GMT).GetStartSeconds(), kWed + 8 * 3600);
}

TEST(ThrottleOccurrence, ClockChangeKeepsBothOccurrencesWithOneEnd) {
  testsupport::TimeZoneScope zone("Europe/Berlin");
  KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(8192, 0);
  config->SetTimeMode(TIME_MODE_LOCAL);
  ASSERT_EQ(config->ParsePeriods({"rate=1k,burst_rate=2k,burst_time=9s,start=01:00,end=02:30",
                                  "rate=1k,burst_rate=2k,burst_time=9s,start=02:30,end=03:30"},
                                 nullptr),
            0);
  // 2024-03-31 01:30 CET (00:30 UTC): 02:30 does not exist that night.
  const int64_t now = 1711843200 + 1800;
  // Clocks jump from 02:00 to 03:00, so the missing 02:30 and the real 03:30 both become 01:30
  // UTC. The container must therefore accept equal keys, or one of the two periods would be lost.
  auto map = config->GetNextPeriods(now);
  ASSERT_EQ(map->size(), 2u);
  auto first = map->begin(), second = std::next(first);
  EXPECT_EQ(first->first, second->first);
  // With equal ends the order of the list decides, also for GetNextPeriod below.
  EXPECT_EQ(first->second->GetPosition(), 0u);
  EXPECT_EQ(second->second->GetPosition(), 1u);
  EXPECT_EQ(config->GetNextPeriod(now)->GetPosition(), 0u);
  for (const auto& entry : *map) EXPECT_GT(entry.second->GetEndSeconds(), now);
}

}  // namespace
