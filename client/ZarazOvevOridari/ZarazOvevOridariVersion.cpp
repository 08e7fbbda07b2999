// Keeps the library non-empty while its subsystems are being filled in.
#include "BuildInfo.h"

extern const char* ZarazOvevOridari_Version();
const char* ZarazOvevOridari_Version() { return TOVRI_VERSION; }
