// Time stamps and the time-zone offset.
#include <sys/time.h>

#include <iomanip>
#include <mutex>
#include <vector>

#include "platform/text/KTextUtilities.h"

namespace KUtilities {

long long GetCurrentTimeInMS() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

std::ostream& _GetLocalTimeStr(time_t when, std::ostream& stream) {
  struct tm local;
  if (localtime_r(&when, &local) != nullptr) {
    stream << std::setfill('0') << std::setw(2) << local.tm_mon + 1 << '/' << std::setw(2)
           << local.tm_mday << '/' << std::setw(4) << local.tm_year + 1900 << ' ' << std::setw(2)
           << local.tm_hour << ':' << std::setw(2) << local.tm_min << ':' << std::setw(2)
           << local.tm_sec;
  }
  stream.fill(' ');
  stream.width(0);
  return stream;
}

void _GetLocalTimeStr(std::ostream& stream) { _GetLocalTimeStr(time(nullptr), stream); }

std::string FormatTimeToKstring(const std::string& format, time_t when, bool local) {
  std::string result = format;
  struct tm fields;
  struct tm* converted = local ? localtime_r(&when, &fields) : gmtime_r(&when, &fields);
  if (converted != nullptr) {
    std::vector<char> buf(format.size() + 80);
    size_t n = strftime(buf.data(), buf.size(), format.c_str(), &fields);
    if (n > 0) result.assign(buf.data(), n);
  }
  return result;
}

void GetTimeZoneOffset(std::string& offset, bool& daylight) {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
  offset = KLLToString(-static_cast<long long>(::timezone) / 60);
  // The zone's rules of this year: the C library's own flag also counts rules
  // a zone dropped long ago (India's of the 1940s), and would report daylight
  // saving for zones that have none today.
  const time_t now = time(nullptr);
  struct tm today = {};
  gmtime_r(&now, &today);
  daylight = false;
  struct tm mid = {};
  mid.tm_year = today.tm_year;
  mid.tm_mday = 1;
  mid.tm_hour = 12;
  long gmtOffset[2] = {0, 0};
  for (int half = 0; half < 2; ++half) {
    mid.tm_mon = half * 6;  // January and July
    const time_t when = timegm(&mid);
    struct tm local = {};
    if (localtime_r(&when, &local) == nullptr) continue;
    gmtOffset[half] = local.tm_gmtoff;
    daylight = daylight || local.tm_isdst > 0;
  }
  daylight = daylight || gmtOffset[0] != gmtOffset[1];
}

}  // namespace KUtilities
