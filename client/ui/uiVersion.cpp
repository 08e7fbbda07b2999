// Keeps the library non-empty while its subsystems are being filled in.
#include "BuildInfo.h"

extern const char* ui_Version();
const char* ui_Version() { return TOVRI_VERSION; }
