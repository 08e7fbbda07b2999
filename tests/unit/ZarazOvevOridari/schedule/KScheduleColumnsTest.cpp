// Five-column schedules: accepted texts and every reason a text is refused,
// the day rule, next times across days, months and years (29 February, the
// minute itself, 23:59, December), and local times turned into Unix seconds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ZarazOvevOridari/schedule/KScheduleColumns.h"
#include "support/TimeZoneScope.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using Column = KScheduleColumns::Column;

std::string ReasonFor(const std::string& text) {
  KScheduleColumns columns;
  std::string reason;
  return columns.Parse(text, reason) ? "ok" : reason;
}

std::string Next(const std::string& schedule, const std::string& from) {
  KScheduleColumns columns;
  std::string reason;
  if (!columns.Parse(schedule, reason)) return "refused: " + reason;
  const ptime next = columns.NextTimeFrom(time_from_string(from));
  return next.is_special() ? "none" : boost::posix_time::to_simple_string(next);
}

TEST(ScheduleColumns, AcceptedAndRefusedTexts) {
  struct Case { const char* text; const char* expected; } cases[] = {
      {"0 2 * * *", "ok"},
      {"30 8 * * 1-5", "ok"},
      {"   0 0 1,15 * 0 and anything after", "ok"},
      {"1-5, 0 * * *", "ok"},         // a trailing comma
      {"59 23 31 12 6", "ok"},
      {"0 0 * * 0-6", "ok"},
      {"a * * * *", "not an integer"},
      {"*/5 * * * *", "not an integer"},
      {"1,,2 * * * *", "not an integer"},
      {"60 * * * *", "invalid value"},
      {"0 24 * * *", "invalid value"},
      {"0 0 0 * *", "invalid value"},
      {"0 0 * 13 *", "invalid value"},
      {"0 0 * * 7", "invalid value"},
      {"000000000000000000099 * * * *", "invalid value"},
      {"5-1 * * * *", "out of order"},
      {"3-3 * * * *", "out of order"},
      {"1,1 * * * *", "out of order"},
      {"1-5,3 * * * *", "out of order"},
      {"1-3-5 * * * *", "range nonsense"},
      {"1;2 * * * *", "unknown delimiter"},
      {"1/5 * * * *", "unknown delimiter"},
      {"0\t2 * * * *", "unknown delimiter"},  // a tab is no separator
      {"0 2 * *", "empty range"},             // a missing column
      {"1- * * * *", "empty range"},          // an open range adds nothing
      {"", "empty range"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReasonFor(c.text), c.expected) << "'" << c.text << "'";
}

TEST(ScheduleColumns, ColumnsAndTheDayRule) {
  KScheduleColumns columns;
  std::string reason;
  ASSERT_TRUE(columns.Parse("0,30 8-10,12 1,15 * 0", reason));
  EXPECT_EQ(columns[KScheduleColumns::kMinute], (Column{0, 30}));
  EXPECT_EQ(columns[KScheduleColumns::kHour], (Column{8, 9, 10, 12}));
  EXPECT_EQ(columns[KScheduleColumns::kDayOfMonth], (Column{1, 15}));
  EXPECT_EQ(columns[KScheduleColumns::kMonth].size(), 12u);
  EXPECT_EQ(columns[KScheduleColumns::kWeekday], (Column{0}));

  ASSERT_TRUE(columns.Parse("0 0 * * 1", reason));  // "*" beside a restriction gives way
  EXPECT_TRUE(columns[KScheduleColumns::kDayOfMonth].empty());
  ASSERT_TRUE(columns.Parse("0 0 31 * *", reason));
  EXPECT_TRUE(columns[KScheduleColumns::kWeekday].empty());
  ASSERT_TRUE(columns.Parse("0 0 * * *", reason));  // both "*": both stay full
  EXPECT_EQ(columns[KScheduleColumns::kDayOfMonth].size(), 31u);
  EXPECT_EQ(columns[KScheduleColumns::kWeekday].size(), 7u);

  EXPECT_FALSE(columns.Parse("0 0 * * 9", reason));  // a refusal leaves nothing behind
  EXPECT_TRUE(columns.Empty());
  EXPECT_TRUE(columns.NextTimeFrom(time_from_string("2024-01-01 00:00:00")).is_special());
}

TEST(ScheduleColumns, NextTimes) {
  struct Case { const char* schedule; const char* from; const char* next; } cases[] = {
      // every day at 02:00; weekdays at 08:30 (2024-03-09 is a Saturday)
      {"0 2 * * *", "2024-03-09 01:59:59", "2024-Mar-09 02:00:00"},
      {"0 2 * * *", "2024-03-09 02:00:01", "2024-Mar-09 02:00:00"},  // seconds are ignored
      {"0 2 * * *", "2024-03-09 02:01:00", "2024-Mar-10 02:00:00"},
      {"30 8 * * 1-5", "2024-03-09 09:00:00", "2024-Mar-11 08:30:00"},
      // the 1st, the 15th and every Sunday: either day column qualifies
      {"0 0 1,15 * 0", "2024-03-02 12:00:00", "2024-Mar-03 00:00:00"},
      {"0 0 1,15 * 0", "2024-03-11 00:00:00", "2024-Mar-15 00:00:00"},
      {"0 0 1,15 * 0", "2024-03-31 00:00:01", "2024-Mar-31 00:00:00"},
      {"0 0 1,15 * 0", "2024-03-31 00:01:00", "2024-Apr-01 00:00:00"},
      // "*" beside a weekday: Sundays only
      {"0 0 * * 0", "2024-03-11 00:00:00", "2024-Mar-17 00:00:00"},
      // the 31st of the months that have one
      {"0 0 31 * *", "2024-04-01 00:00:00", "2024-May-31 00:00:00"},
      {"0 0 31 * *", "2024-02-01 00:00:00", "2024-Mar-31 00:00:00"},
      // 29 February: this leap year, the next one, and past a century without one
      {"0 0 29 2 *", "2024-01-10 00:00:00", "2024-Feb-29 00:00:00"},
      {"0 0 29 2 *", "2024-03-01 00:00:00", "2028-Feb-29 00:00:00"},
      {"0 0 29 2 *", "2029-03-01 00:00:00", "2032-Feb-29 00:00:00"},
      {"0 0 29 2 *", "2096-03-01 00:00:00", "2104-Feb-29 00:00:00"},
      {"0 0 30 2 *", "2024-01-01 00:00:00", "none"},
      {"0 0 31 4,6,9,11 *", "2024-01-01 00:00:00", "none"},
      // within the scheduled minute, and from the minute after it
      {"5 10 * * *", "2024-05-06 10:05:30", "2024-May-06 10:05:00"},
      {"5 10 * * *", "2024-05-06 10:06:00", "2024-May-07 10:05:00"},
      {"30 * * * *", "2024-05-06 23:59:00", "2024-May-07 00:30:00"},
      {"0 0 * 12 *", "2024-12-31 12:00:00", "2025-Dec-01 00:00:00"},
      {"0 0 * 12 *", "2024-12-31 00:00:00", "2024-Dec-31 00:00:00"},
      // across the end of a month and of a year
      {"15 6 * * 3", "2024-12-30 07:00:00", "2025-Jan-01 06:15:00"},
      {"59 23 31 12 *", "2024-12-31 23:59:59", "2024-Dec-31 23:59:00"},
      {"0 12 1 1 *", "2024-12-31 23:59:00", "2025-Jan-01 12:00:00"},
      // several hours and minutes on one day
      {"10,50 3,15 * * *", "2024-06-01 03:11:00", "2024-Jun-01 03:50:00"},
      {"10,50 3,15 * * *", "2024-06-01 03:51:00", "2024-Jun-01 15:10:00"},
      {"10,50 3,15 * * *", "2024-06-01 15:51:00", "2024-Jun-02 03:10:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Next(c.schedule, c.from), c.next) << c.schedule << " from " << c.from;
}

TEST(ScheduleColumns, NextDates) {
  KScheduleColumns columns;
  std::string reason;
  ASSERT_TRUE(columns.Parse("0 0 * 2 1", reason));  // Mondays in February
  EXPECT_EQ(columns.NextDateFrom(boost::gregorian::date(2025, 2, 25)), boost::gregorian::date(2026, 2, 2));
  EXPECT_TRUE(columns.NextDateFrom(boost::gregorian::date()).is_special());
}

TEST(ScheduleColumns, LocalTimesToUnixSeconds) {
  {
    testsupport::TimeZoneScope zone("UTC");
    EXPECT_EQ(KScheduleColumns::LocalTimeToEpoch(time_from_string("1970-01-01 00:00:00")), 0);
    EXPECT_EQ(KScheduleColumns::LocalTimeToEpoch(time_from_string("2040-02-29 00:00:00")), 2214086400LL);
  }
  {
    testsupport::TimeZoneScope zone("Europe/Berlin");
    EXPECT_EQ(KScheduleColumns::LocalTimeToEpoch(time_from_string("2024-01-15 12:00:00")), 1705316400LL);  // CET
    EXPECT_EQ(KScheduleColumns::LocalTimeToEpoch(time_from_string("2024-07-15 12:00:00")), 1721037600LL);  // CEST
  }
  EXPECT_EQ(KScheduleColumns::LocalTimeToEpoch(ptime()), -1);
}

}  // namespace
