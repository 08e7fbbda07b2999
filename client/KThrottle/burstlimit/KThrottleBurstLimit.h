// The burst-limit throttle: a KThrottle over the token buckets of one
// configuration, shared by every worker thread.
//
// Operations start strictly in the order of their Start calls.  Only the
// first waiting operation asks the buckets and sleeps towards the start
// instant they give; the others wait on a condition variable of their own
// and are woken one at a time, always the current first.  Running
// operations are never held back and not limited in number.  Every clock
// read, wait and notification goes through the KBlockingAPI.
//
// A configuration without periods never makes anyone wait: its operations
// start at once without queueing, and only the two counters are kept (a
// pause still holds them back, through the ordinary queue).
//
// Threading: one mutex per throttle guards its lists, the buckets and the
// state of every operation; it is released around the sleep towards a start
// instant.  The counters are atomic, so GetStats always sees a consistent
// pair.  An operation holds its throttle alive; the throttle holds an
// operation while it is in one of its lists.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "KThrottle/KThrottle.h"
#include "KThrottle/blocking/KBlockingAPI.h"
#include "KThrottle/buckets/KThrottleBurstLimitBuckets.h"

class KThrottleBurstLimit;

class KThrottleBurstLimitOp : public KThrottleOp, public std::enable_shared_from_this<KThrottleBurstLimitOp> {
 public:
  enum State { STATE_NONE = 0, STATE_ALLOCATED = 1, STATE_QUEUED = 2, STATE_RUNNING = 3, STATE_DONE = 4 };

  KThrottleBurstLimitOp(std::shared_ptr<KThrottleBurstLimit> throttle, uint64_t cost);
  ~KThrottleBurstLimitOp() override;
  void Start() override;
  void Done() override;

  uint64_t GetCost() const { return mCost; }
  // Among the throttle's operations that waited in its queue: the place of
  // this one's Start call and of its start; -1 for an operation that never
  // queued (no period configured).
  int64_t GetRequestOrder() const { return mParentState.mRequestOrder; }
  int64_t GetRunOrder() const { return mParentState.mRunOrder; }

 private:
  friend class KThrottleBurstLimit;
  using List = std::list<std::shared_ptr<KThrottleBurstLimitOp>>;

  // Read and written under the throttle's mutex (a free operation's state
  // only by the thread that owns it).
  struct ParentState {
    std::condition_variable mCondition;
    State mState = STATE_NONE;
    KThrottleBurstLimitBucketsOp::Ptr mBucketsOp;
    List::iterator mIterator;
    bool mFree = false;
    int64_t mRequestOrder = -1;
    int64_t mRunOrder = -1;
  } mParentState;
  std::shared_ptr<KThrottleBurstLimit> mThrottle;
  uint64_t mCost;
};

class KThrottleBurstLimit : public KThrottle, public std::enable_shared_from_this<KThrottleBurstLimit> {
 public:
  using OpPtr = std::shared_ptr<KThrottleBurstLimitOp>;

  static KThrottle::Ptr Create(KThrottleBurstLimitConfig::ConstPtr config, KThrottleTime monotonicity,
                               KBlockingAPI::Ptr blocking);
  ~KThrottleBurstLimit() override;

  void Pause(bool paused) override;
  void RequestShutdown() override;
  uint64_t GetMaxOp() const override;
  KThrottleOp::Ptr GetOp(uint64_t cost) override;
  void GetStats(KThrottleStats* stats) override;

  // The operations' Start and Done.
  void OpStart(const OpPtr& op);
  void OpDone(const OpPtr& op);

 private:
  friend class KThrottleBurstLimitOp;
  using Lock = std::unique_lock<std::mutex>;

  KThrottleBurstLimit(KThrottleBurstLimitConfig::ConstPtr config, KThrottleTime monotonicity,
                      KBlockingAPI::Ptr blocking);

  // The path without queue of a throttle without periods.
  bool StartFree(KThrottleBurstLimitOp& op);
  void DoneFree(KThrottleBurstLimitOp& op);
  bool ProcessFirstOpRelock(Lock& lock, const OpPtr& op);
  void WakeWaitersLocked();
  bool GetShutdownCompleteLocked() const;
  void CountDone();

  struct State {
    State(KThrottleBurstLimitConfig::ConstPtr config, KThrottleTime monotonicity, const KThrottleInstant& now)
        : mBuckets(std::move(config), monotonicity, now) {}
    std::mutex mMutex;
    std::condition_variable mCondition;
    KThrottleBurstLimitBuckets mBuckets;
    KThrottleBurstLimitOp::List mAllocatedOps;
    KThrottleBurstLimitOp::List mQueuedOps;
    KThrottleBurstLimitOp::List mRunningOps;
    bool mShutdownRequested = false;
    bool mPaused = false;
    int64_t mRequests = 0;
    int64_t mRuns = 0;
  };

  KThrottleBurstLimitConfig::ConstPtr mConfig;
  KBlockingAPI::Ptr mBlocking;
  State mState;
  // No period: nothing ever waits for the clock.
  const bool mFree;
  // mOpsStartRequested in the high half, mOpsRunning in the low half.
  std::atomic<uint64_t> mCounts;
  // Non-zero while paused or while operations wait in the queue: a free
  // operation then queues too, to keep the order.
  std::atomic<int> mGate;
  std::atomic<bool> mShutdownFlag;
};
