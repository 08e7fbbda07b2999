// The interfaces through which the engine paces work.  A caller asks a
// throttle for an operation of a given cost (GetOp), starts it (Start blocks
// the calling thread until the throttle lets it run), does the work and
// marks it done (Done).  Every operation obtained must be started and then
// done exactly once; starting twice or finishing an operation that is not
// running is misuse and ends in an assertion.
//
// A throttle is shared by every worker thread and has no thread of its own;
// GetStats copies its counters (see KThrottleStats.h) under its lock.
#pragma once
#include <cstdint>
#include <memory>

#include "KThrottle/KThrottleStats.h"

class KThrottleOp {
 public:
  using Ptr = std::shared_ptr<KThrottleOp>;
  virtual ~KThrottleOp();
  // Blocks until the operation may run.  Called once.
  virtual void Start() = 0;
  // The running operation has finished.  Called once, after Start.
  virtual void Done() = 0;
};

class KThrottle {
 public:
  using Ptr = std::shared_ptr<KThrottle>;
  virtual ~KThrottle();
  // While paused no waiting operation starts; running ones go on.
  virtual void Pause(bool paused) = 0;
  // Blocks until every operation obtained has started and finished; refuses
  // nothing meanwhile.
  virtual void RequestShutdown() = 0;
  // The largest cost of one operation.
  virtual uint64_t GetMaxOp() const = 0;
  // A new operation of that cost (at most GetMaxOp); never blocks.
  virtual KThrottleOp::Ptr GetOp(uint64_t cost) = 0;
  virtual void GetStats(KThrottleStats* stats) = 0;
};
