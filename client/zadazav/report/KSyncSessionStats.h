// STAND-IN, to be replaced by the run reporter's own statistics scope (the
// same path, client/zadazav/report/KSyncSessionStats.h).  It holds only what
// the session cache keeps of its own use: four counters and whether the cache
// exists.  When the real header lands, keep the real one.
#pragma once
#include <cstdint>

class KSyncSessionStatsScope {
 public:
  // What one session cache counted; the run reporter publishes the counters
  // of every enabled cache.
  struct CacheStats {
    explicit CacheStats(bool enabled = false)
        : mForcedClose(0), mFromOtherThread(0), mGetAccessCalls(0), mCreateSessionCalls(0), mEnabled(enabled) {}

    int64_t mForcedClose;         // idle sessions closed to make room
    int64_t mFromOtherThread;     // lookups served by another thread's idle session
    int64_t mGetAccessCalls;      // every lookup
    int64_t mCreateSessionCalls;  // sessions opened
    bool mEnabled;                // on in a cache's own counters
  };
};
