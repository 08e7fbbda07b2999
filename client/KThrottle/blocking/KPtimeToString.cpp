#include "KThrottle/blocking/KPtimeToString.h"

#include <cstdio>

#include <boost/date_time/posix_time/posix_time.hpp>

const char* KPtimeToString(const KThrottleInstant* instant) {
  static char buffer[80];
  try {
    std::snprintf(buffer, sizeof buffer, "%s", boost::posix_time::to_simple_string(*instant).c_str());
  } catch (...) {
    std::snprintf(buffer, sizeof buffer, "%s", "caught exception");
  }
  return buffer;
}
