#include "platform/KDefs.h"

bool KDefs::Power2(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }
