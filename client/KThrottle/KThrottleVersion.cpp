// Keeps the library non-empty while its subsystems are being filled in.
#include "BuildInfo.h"

extern const char* KThrottle_Version();
const char* KThrottle_Version() { return TOVRI_VERSION; }
