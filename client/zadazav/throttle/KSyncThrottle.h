// The one throttle of an engine run: three burst-limit throttles, for
// network transfer (bytes), disk reads (one unit per operation, whatever its
// size) and disk-write throughput (bytes), each built from the engine
// configuration's throttle configuration of that kind over the run's one
// clock-and-wait interface, with a clock that may step back.
//
// The session creates it while it sets itself up and hands the shared
// pointer to every endpoint and file-operation session; the local back end
// brackets its system calls with disk operations (KLocalDiskOp), the WebDAV
// progress callback charges the bytes it sees with ThrottleNetwork, and the
// session's statistics snapshot reads the three counters with GetStats.
//
// An amount larger than one operation may cost (8192 bytes for the network,
// the read/write buffer size for disk writes) is charged in pieces of at
// most that size, one after the other; the operation returned covers the
// last piece.  Every Start* call blocks until its throttle admits the
// operation; the caller calls Done on the returned operation when the work
// has happened.  Without a configured period nothing waits.
//
// Threading: no lock of its own; the members never change after
// construction and each throttle serialises itself.  Nothing secret.
#pragma once
#include <cstdint>
#include <memory>

#include "KThrottle/KThrottle.h"
#include "KThrottle/blocking/KBlockingAPI.h"
#include "KThrottle/period/KThrottleBurstLimitConfig.h"

class KSyncConfig;

class KSyncThrottle {
 public:
  static std::shared_ptr<KSyncThrottle> Create(const KSyncConfig& config, KBlockingAPI::Ptr blocking);
  // Burst-limit throttles from the three configurations (one not given
  // leaves its throttle unbuilt, and using it is a broken precondition).
  static std::shared_ptr<KSyncThrottle> Create(KThrottleBurstLimitConfig::ConstPtr network,
                                               KThrottleBurstLimitConfig::ConstPtr diskRead,
                                               KThrottleBurstLimitConfig::ConstPtr diskWrite,
                                               KBlockingAPI::Ptr blocking);
  // Over three throttles built elsewhere (tools wrap them to watch them).
  KSyncThrottle(KThrottle::Ptr network, KThrottle::Ptr diskRead, KThrottle::Ptr diskWrite);
  ~KSyncThrottle();

  KThrottleOp::Ptr StartNetworkOp(uint64_t bytes);
  KThrottleOp::Ptr StartDiskReadOp(uint64_t bytes);
  KThrottleOp::Ptr StartDiskWriteOp(uint64_t bytes);
  // Waits until the network throttle admits bytes that were transferred
  // already and books them as finished.
  void ThrottleNetwork(uint64_t bytes);

  void GetStats(KThrottleStats* network, KThrottleStats* diskRead, KThrottleStats* diskWrite) const;
  // Fills any statistics record with members mNetwork, mDiskRead and
  // mDiskWrite (the session's throttle statistics).
  template <class Stats>
  void GetStats(Stats* stats) const {
    GetStats(&stats->mNetwork, &stats->mDiskRead, &stats->mDiskWrite);
  }

 private:
  static KThrottleOp::Ptr StartInPieces(KThrottle& throttle, uint64_t cost);

  KThrottle::Ptr mNetwork;
  KThrottle::Ptr mDiskRead;
  KThrottle::Ptr mDiskWrite;
};
