// Keeps the library non-empty while its subsystems are being filled in.
#include "BuildInfo.h"

extern const char* KCommandFramework_Version();
const char* KCommandFramework_Version() { return TOVRI_VERSION; }
