// What one throughput throttle reports about itself: how many operations
// asked to start and how many are running now.  The throttle fills a copy
// under its own lock; the engine's progress report shows the disk-read
// throttle's running operations.  A plain value, no lock, no secrets.
#pragma once
#include <cstdint>

class KThrottleStats {
 public:
  KThrottleStats() : mOpsStartRequested(0), mOpsRunning(0) {}

  int32_t mOpsStartRequested;
  int32_t mOpsRunning;
};
