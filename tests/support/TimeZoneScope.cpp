#include "support/TimeZoneScope.h"

#include <cstdlib>
#include <ctime>

namespace testsupport {

namespace {

void SetZone(const char* zone) {
  if (zone)
    ::setenv("TZ", zone, 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace

TimeZoneScope::TimeZoneScope(const char* zone) {
  const char* old = std::getenv("TZ");
  mHad = old != nullptr;
  if (mHad) mOld = old;
  SetZone(zone);
}

TimeZoneScope::~TimeZoneScope() { SetZone(mHad ? mOld.c_str() : nullptr); }

}  // namespace testsupport
