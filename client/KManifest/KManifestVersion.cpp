// Keeps the library non-empty while its subsystems are being filled in.
#include "BuildInfo.h"

extern const char* KManifest_Version();
const char* KManifest_Version() { return TOVRI_VERSION; }
