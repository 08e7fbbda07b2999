// The time-zone scope: the zone holds inside the scope (a POSIX rule, or TZ
// unset), and the zone before it, set or unset, comes back after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/TimeZoneScope.h"

namespace {

// The local hour of 2015-03-05 14:07:09 UTC.
int LocalHour() {
  const time_t t = 1425564429;
  struct tm local = {};
  localtime_r(&t, &local);
  return local.tm_hour;
}

std::string Zone() {
  const char* zone = std::getenv("TZ");
  return zone ? zone : "(unset)";
}

TEST(TimeZoneScope, HoldsInsideAndRestoresAfter) {
  testsupport::TimeZoneScope outer("UTC0");
  EXPECT_EQ(LocalHour(), 14);
  {
    testsupport::TimeZoneScope inner("JST-9");
    EXPECT_EQ(LocalHour(), 23);
    {
      testsupport::TimeZoneScope none(nullptr);
      EXPECT_EQ(Zone(), "(unset)");
    }
    EXPECT_EQ(Zone(), "JST-9");
    EXPECT_EQ(LocalHour(), 23);
  }
  EXPECT_EQ(Zone(), "UTC0");
  EXPECT_EQ(LocalHour(), 14);
}

TEST(TimeZoneScope, AnUnsetZoneIsUnsetAgainAfter) {
  testsupport::TimeZoneScope none(nullptr);
  {
    testsupport::TimeZoneScope est("EST5");
    EXPECT_EQ(LocalHour(), 9);
  }
  EXPECT_EQ(Zone(), "(unset)");
}

}  // namespace
