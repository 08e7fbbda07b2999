// Debugging aid: an instant in the date-time library's simple text form
// ("2002-Jan-01 10:00:01.123456", "not-a-date-time", "+infinity"), copied
// into one static 80-byte buffer that every call overwrites; "caught
// exception" when formatting fails.  Not thread-safe by design (one shared
// buffer); the engine does not call it.
#pragma once

#include "KThrottle/period/KThrottleRate.h"

const char* KPtimeToString(const KThrottleInstant* instant);
