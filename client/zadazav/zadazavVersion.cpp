// Keeps the library non-empty while its subsystems are being filled in.
#include "BuildInfo.h"

extern const char* zadazav_Version();
const char* zadazav_Version() { return TOVRI_VERSION; }
