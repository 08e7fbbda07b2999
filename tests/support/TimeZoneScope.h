// The process's time zone for one scope: sets TZ (a zone name such as
// "America/New_York" or a POSIX rule such as "JST-9"; null unsets it) and
// puts the previous value back when it goes, calling tzset() both times.
//
//   testsupport::TimeZoneScope utc("UTC0");
//
// Threading: TZ is process-wide; use it where no other thread reads the
// local time. Secrets: none.
#pragma once
#include <string>

namespace testsupport {

class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* zone);
  ~TimeZoneScope();
  TimeZoneScope(const TimeZoneScope&) = delete;
  TimeZoneScope& operator=(const TimeZoneScope&) = delete;

 private:
  bool mHad = false;
  std::string mOld;
};

}  // namespace testsupport
