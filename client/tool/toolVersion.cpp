// Keeps the library non-empty while its subsystems are being filled in.
#include "BuildInfo.h"

extern const char* tool_Version();
const char* tool_Version() { return TOVRI_VERSION; }
