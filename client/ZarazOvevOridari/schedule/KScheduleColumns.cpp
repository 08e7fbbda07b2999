#include "ZarazOvevOridari/schedule/KScheduleColumns.h"

#include <ctime>
#include <set>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/conversion.hpp>

namespace {

using boost::gregorian::date;
using boost::posix_time::ptime;

struct Bounds {
  int low;
  int high;
};
const Bounds kBounds[KScheduleColumns::kColumnCount] = {{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}};

// The latest year a date may have.
const int kLastYear = 9999;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The next run of non-blank characters from `position` (blanks skipped first);
// the position moves behind it.
std::string NextColumnText(const std::string& text, size_t& position) {
  while (position < text.size() && text[position] == ' ') ++position;
  const size_t start = position;
  while (position < text.size() && text[position] != ' ') ++position;
  return text.substr(start, position - start);
}

bool Contains(const KScheduleColumns::Column& column, int value) {
  for (int v : column)
    if (v == value) return true;
  return false;
}

// The first allowed day of month (year, month) on or after `startDay`; 0 when
// none. An empty day column places no restriction of its own.
int FirstDayInMonth(const KScheduleColumns::Column& days, const KScheduleColumns::Column& weekdays,
                    int year, int month, int startDay) {
  const int lastDay = boost::gregorian::gregorian_calendar::end_of_month_day(year, month);
  int best = 0;
  for (int day : days) {
    if (day > lastDay) break;
    if (day >= startDay) {
      best = day;
      break;
    }
  }
  if (!weekdays.empty() && startDay <= lastDay) {
    const int weekday = date(year, month, startDay).day_of_week().as_number();
    for (int step = 0; step < 7; ++step) {
      if (!Contains(weekdays, (weekday + step) % 7)) continue;
      const int day = startDay + step;
      if (day <= lastDay && (best == 0 || day < best)) best = day;
      break;
    }
  }
  return best;
}

}  // namespace

void KScheduleColumns::Clear() {
  for (auto& column : mColumns) column.clear();
}

bool KScheduleColumns::ParseColumn(const std::string& text, int low, int high, Column& out,
                                   std::string& reason) {
  out.clear();
  std::set<int> values;
  bool pending = false;
  int rangeStart = 0;
  bool haveLast = false;
  int last = 0;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = position;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end == position) {
      reason = kNotAnInteger;
      return false;
    }
    // Any run longer than the bounds' digits is out of range whatever it says.
    const std::string digits = text.substr(position, end - position);
    const size_t significant = digits.find_first_not_of('0');
    const bool tooLong = significant != std::string::npos && digits.size() - significant > 4;
    const int number = tooLong ? high + 1 : std::stoi(digits);
    if (number < low || number > high) {
      reason = kInvalidValue;
      return false;
    }
    if (haveLast && number <= last) {
      reason = kOutOfOrder;
      return false;
    }
    haveLast = true;
    last = number;

    if (end == text.size() || text[end] == ',') {
      if (pending) {
        for (int v = rangeStart; v <= number; ++v) values.insert(v);
        pending = false;
      } else {
        values.insert(number);
      }
    } else if (text[end] == '-') {
      if (pending) {
        reason = kRangeNonsense;
        return false;
      }
      pending = true;
      rangeStart = number;
    } else {
      reason = kUnknownDelimiter;
      return false;
    }
    position = end == text.size() ? end : end + 1;
  }
  // A range still open at the end ("1-") adds nothing.
  out.assign(values.begin(), values.end());
  return true;
}

bool KScheduleColumns::Parse(const std::string& text, std::string& reason) {
  Clear();
  Column parsed[kColumnCount];
  bool star[kColumnCount] = {};
  size_t position = 0;
  for (int index = 0; index < kColumnCount; ++index) {
    const std::string columnText = NextColumnText(text, position);
    if (columnText == "*") {
      star[index] = true;
      for (int v = kBounds[index].low; v <= kBounds[index].high; ++v) parsed[index].push_back(v);
    } else if (!ParseColumn(columnText, kBounds[index].low, kBounds[index].high, parsed[index], reason)) {
      return false;
    }
    if (parsed[index].empty()) {
      reason = kEmptyRange;
      return false;
    }
  }
  if (star[kDayOfMonth] && !star[kWeekday]) parsed[kDayOfMonth].clear();
  if (star[kWeekday] && !star[kDayOfMonth]) parsed[kWeekday].clear();
  for (int index = 0; index < kColumnCount; ++index) mColumns[index].swap(parsed[index]);
  return true;
}

bool KScheduleColumns::EverComesDue() const {
  if (mColumns[kMinute].empty() || mColumns[kHour].empty() || mColumns[kMonth].empty()) return false;
  // Every month has every weekday.
  if (!mColumns[kWeekday].empty()) return true;
  static const int kLongestMonth[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month : mColumns[kMonth])
    for (int day : mColumns[kDayOfMonth])
      if (day <= kLongestMonth[month]) return true;
  return false;
}

date KScheduleColumns::NextDateFrom(const date& from) const {
  const Column& days = mColumns[kDayOfMonth];
  const Column& weekdays = mColumns[kWeekday];
  const Column& months = mColumns[kMonth];
  if (from.is_special() || months.empty() || (days.empty() && weekdays.empty())) return date();

  int year = from.year();
  int month = from.month();
  int startDay = from.day();
  for (int step = 0; step <= 12 * kSearchYears; ++step) {
    if (Contains(months, month)) {
      const int day = FirstDayInMonth(days, weekdays, year, month, startDay);
      if (day != 0) return date(year, month, day);
    }
    startDay = 1;
    if (++month > 12) {
      month = 1;
      if (++year > kLastYear) break;
    }
  }
  return date();
}

ptime KScheduleColumns::NextTimeFrom(const ptime& from) const {
  const Column& minutes = mColumns[kMinute];
  const Column& hours = mColumns[kHour];
  if (from.is_special() || minutes.empty() || hours.empty()) return ptime();

  const date today = from.date();
  const int hour = static_cast<int>(from.time_of_day().hours());
  const int minute = static_cast<int>(from.time_of_day().minutes());

  date day = NextDateFrom(today);
  if (day.is_special()) return ptime();
  if (day == today) {
    for (int h : hours) {
      if (h < hour) continue;
      for (int m : minutes) {
        if (h == hour && m < minute) continue;
        return ptime(day, boost::posix_time::hours(h) + boost::posix_time::minutes(m));
      }
    }
    if (today == date(kLastYear, 12, 31)) return ptime();
    day = NextDateFrom(today + boost::gregorian::days(1));
    if (day.is_special()) return ptime();
  }
  return ptime(day, boost::posix_time::hours(hours.front()) + boost::posix_time::minutes(minutes.front()));
}

int64_t KScheduleColumns::LocalTimeToEpoch(const ptime& local) {
  if (local.is_special()) return -1;
  struct tm parts = boost::posix_time::to_tm(local);
  parts.tm_isdst = -1;  // let the zone's rules decide
  return static_cast<int64_t>(mktime(&parts));
}
