#include "KThrottle/KThrottle.h"

KThrottleOp::~KThrottleOp() = default;

KThrottle::~KThrottle() = default;
