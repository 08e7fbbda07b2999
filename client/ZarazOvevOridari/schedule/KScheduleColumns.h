// A job's five-column schedule (minute, hour, day of month, month, weekday)
// and the next time it allows. Used by Kchedule (SetSchedule,
// UpdateScheduledTime) and by test-tool's "schedule" commands.
//
// Schedule text: five columns separated by runs of blanks (a tab is no
// separator); leading blanks are skipped, text after the fifth column is
// ignored. A column is exactly "*" (its whole range) or a list of numbers and
// ranges "a-b" joined by ","; a trailing "," is allowed. Numbers must rise
// strictly across the whole column (so "5-1", "3-3", "1,1" and "1-5,3" are out
// of order). Bounds: minute 0-59, hour 0-23, day 1-31, month 1-12, weekday
// 0-6 with 0 = Sunday. No names, no steps.
//
// Day rule: when exactly one of the two day columns is "*", that column is
// emptied and only the other one restricts; when both or neither are "*", a
// date qualifies when it matches either column.
//
// Times are local wall-clock times with whole minutes (boost ptime, no zone);
// the date search looks at most kSearchYears ahead, so a schedule of
// 29 February finds the next leap year. No locking: a value type.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

class KScheduleColumns {
 public:
  using Column = std::vector<int>;
  // How far ahead the date search looks.
  static constexpr int kSearchYears = 8;

  // Column indexes, in text order.
  enum Index { kMinute = 0, kHour, kDayOfMonth, kMonth, kWeekday, kColumnCount };

  // The reason texts of a refused schedule.
  static constexpr const char* kNotAnInteger = "not an integer";
  static constexpr const char* kInvalidValue = "invalid value";
  static constexpr const char* kOutOfOrder = "out of order";
  static constexpr const char* kRangeNonsense = "range nonsense";
  static constexpr const char* kUnknownDelimiter = "unknown delimiter";
  static constexpr const char* kEmptyRange = "empty range";

  // Parses a non-empty schedule text. On failure the columns are left empty
  // and `reason` holds one of the texts above.
  bool Parse(const std::string& text, std::string& reason);

  // The first allowed time at or after the minute of `from` (its seconds are
  // ignored, so the answer may lie up to 59 seconds before it);
  // not-a-date-time when there is none or `from` is not a date-time.
  boost::posix_time::ptime NextTimeFrom(const boost::posix_time::ptime& from) const;
  // The first allowed date on or after `from`; not-a-date when none.
  boost::gregorian::date NextDateFrom(const boost::gregorian::date& from) const;

  // The Unix time of a local wall-clock time (the zone's rules at that time,
  // as mktime reads them); 64-bit, so dates after 2038 keep their value.
  // -1 for not-a-date-time.
  static int64_t LocalTimeToEpoch(const boost::posix_time::ptime& local);

  // Whether the parsed columns allow any time at all: false when no allowed
  // month has an allowed day ("0 0 31 2 *", "0 0 30,31 2 *"), and for empty
  // columns. A 29 February counts (it comes in leap years).
  bool EverComesDue() const;

  const Column& operator[](Index index) const { return mColumns[index]; }
  bool Empty() const { return mColumns[kMinute].empty(); }
  void Clear();

  // One column's list text ("1,3-5,"), low and high bounds; false and a
  // reason when it is not a valid list. Exposed for the table tests.
  static bool ParseColumn(const std::string& text, int low, int high, Column& out, std::string& reason);

 private:
  Column mColumns[kColumnCount];
};
