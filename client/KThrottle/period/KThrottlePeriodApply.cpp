/*
 * Works out one concrete occurrence of a period: the one whose end is the first after a given
 * moment. The constructor splits that moment into date and time of day in the chosen time mode,
 * picks the end date, derives the start date from it, and merges both with the period's times into
 * epoch seconds. The start may lie before or after the moment, so an occurrence can be running or
 * still to come.
 */
#include "KThrottle/period/KThrottlePeriodApply.h"

#include <cstring>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "platform/kassert.h"

namespace {

// The calendar day n days after date's (n may be negative): pure calendar
// arithmetic, done in UTC so that no clock change can shift it.
struct tm AddDays(const struct tm& date, int n) {
  struct tm day;
  std::memset(&day, 0, sizeof day);
  day.tm_year = date.tm_year;
  day.tm_mon = date.tm_mon;
  // The day may fall outside the month; timegm normalizes it, so 31 January plus 1 becomes 1
  // February and day 0 the last day of the month before.
  day.tm_mday = date.tm_mday + n;
  day.tm_hour = 12;
  const time_t at = ::timegm(&day);
  struct tm out;
  ::gmtime_r(&at, &out);
  return out;
}

}  // namespace

KThrottleInstant ThrottleInstantFromSeconds(int64_t seconds) {
  static const KThrottleInstant epoch(boost::gregorian::date(1970, 1, 1));
  return epoch + boost::posix_time::seconds(static_cast<long>(seconds));
}

void KThrottlePeriodApply::_timeToTm(struct tm& out, int64_t seconds, KThrottleTimeMode mode) {
  const time_t at = static_cast<time_t>(seconds);
  if (mode == TIME_MODE_GMT)
    ::gmtime_r(&at, &out);
  else
    ::localtime_r(&at, &out);
}

// Takes only the calendar date from date and only the clock time from time; a weekday in time is
// ignored, so the caller must already have chosen the right date.
int64_t KThrottlePeriodApply::_mergeTime(const struct tm& date, const KThrottlePeriodTime& time,
                                         KThrottleTimeMode mode) {
  struct tm at;
  std::memset(&at, 0, sizeof at);
  at.tm_year = date.tm_year;
  at.tm_mon = date.tm_mon;
  at.tm_mday = date.tm_mday;
  at.tm_hour = time.GetTm().tm_hour;
  at.tm_min = time.GetTm().tm_min;
  at.tm_sec = time.GetTm().tm_sec;
  at.tm_isdst = -1;  // local mode: the library decides whether daylight saving applies
  return mode == TIME_MODE_GMT ? ::timegm(&at) : ::mktime(&at);
}

KThrottlePeriodApply::KThrottlePeriodApply(const KThrottlePeriodSpec& spec, int64_t now, KThrottleTimeMode mode,
                                           size_t position)
    : mParameters(spec.GetParameters()), mWindowSeconds(spec.GetWindowSeconds()), mPosition(position) {
  kassert(spec.GetValid());
  // _timeToTm and _mergeTime treat every mode but GMT as local, so TIME_MODE_NONE has to be
  // stopped here.
  kassert(mode == TIME_MODE_LOCAL || mode == TIME_MODE_GMT);
  struct tm today;
  _timeToTm(today, now, mode);
  const int64_t nowOfDay = period_tm_to_secs(today);
  const KThrottlePeriodTime& start = spec.GetStart();
  const KThrottlePeriodTime& end = spec.GetEnd();
  const int64_t startOfDay = period_tm_to_secs(start.GetTm());
  const int64_t endOfDay = period_tm_to_secs(end.GetTm());

  struct tm endDate, startDate;
  if (!spec.GetHasDaysOfWeek()) {
    // A moment exactly at the end belongs to the next window. For 22:00 to 06:00, at 05:00 the end
    // is today and the start yesterday; at 23:00 the end is tomorrow and the start today. Equal
    // times give a full day.
    endDate = nowOfDay < endOfDay ? today : AddDays(today, 1);
    startDate = startOfDay < endOfDay ? endDate : AddDays(endDate, -1);
  } else {
    const int endDay = end.GetTm().tm_wday, startDay = start.GetTm().tm_wday;
    if (today.tm_wday == endDay && nowOfDay < endOfDay) {
      endDate = today;
    } else {
      // Adding 7 keeps the remainder from going negative: on Saturday (6) with a Friday (5) end it
      // is 6 days. A result of 0 means today's end has passed, so the next is a week away.
      int ahead = (endDay - today.tm_wday + 7) % 7;
      if (ahead == 0) ahead = 7;
      endDate = AddDays(today, ahead);
    }
    // Mon to Fri puts the start (5 - 1 + 7) % 7 = 4 days before the end. On a shared weekday the
    // times decide between the same date and a full week earlier.
    if (startDay != endDay)
      startDate = AddDays(endDate, -((endDay - startDay + 7) % 7));
    else
      startDate = startOfDay < endOfDay ? endDate : AddDays(endDate, -7);
  }
  mStartSeconds = _mergeTime(startDate, start, mode);
  mEndSeconds = _mergeTime(endDate, end, mode);
  // On the night the clocks go back a time of day exists twice, and the
  // library may place the end on the earlier pass, at or before now; the
  // occurrence wanted is then the next cycle's, which ends after now.
  const int cycleDays = spec.GetHasDaysOfWeek() ? 7 : 1;
  while (mEndSeconds <= now) {
    // Both dates move by calendar days rather than by a fixed number of seconds, so the local
    // times of day survive a clock change.
    startDate = AddDays(startDate, cycleDays);
    endDate = AddDays(endDate, cycleDays);
    mStartSeconds = _mergeTime(startDate, start, mode);
    mEndSeconds = _mergeTime(endDate, end, mode);
  }
}

KThrottleInstant KThrottlePeriodApply::GetStart() const { return ThrottleInstantFromSeconds(mStartSeconds); }

KThrottleInstant KThrottlePeriodApply::GetEnd() const { return ThrottleInstantFromSeconds(mEndSeconds); }

// The list position and window length are left out, so equal occurrences from different list
// entries compare equal.
bool KThrottlePeriodApply::operator==(const KThrottlePeriodApply& other) const {
  return mParameters == other.mParameters && mStartSeconds == other.mStartSeconds &&
         mEndSeconds == other.mEndSeconds;
}

std::ostream& operator<<(std::ostream& out, const KThrottlePeriodApply& apply) {
  return out << apply.GetParameters() << ", from=" << apply.GetStartSeconds() << ", to=" << apply.GetEndSeconds();
}
