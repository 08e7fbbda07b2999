// The pacing arithmetic of one burst-limit throttle: two token buckets (an
// average bucket refilled at the period's rate and holding one full burst,
// and a small burst bucket refilled at the burst rate) and the decision at
// which instant the next operation of a given cost may start.
//
// The caller passes the current time in every call; the buckets never read
// a clock, never wait and take no lock: KThrottleBurstLimit calls them under
// its mutex and sleeps until the start instant they return.  They hand out
// one operation at a time (GetNextOp), which must be started (OpStart)
// before the next is handed out, and forget it when it is done (OpDone).
// Outside every period occurrence, and always when no period is
// configured, operations are free (KIND_UNTHROTTLED).
//
// With TIME_BIDIRECTIONAL a clock that steps back moves every recorded
// instant back by the same step, so a wait still owed keeps its length.
// Misuse (a cost above the maximum initial burst, a monotonic clock going
// back, starting an operation not handed out) ends in an assertion.
#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "KThrottle/period/KThrottleBurstLimitConfig.h"
#include "KThrottle/period/KThrottleRate.h"

enum KThrottleTime { TIME_MONOTONIC = 0, TIME_BIDIRECTIONAL = 1 };

class KThrottleBurstLimitBucketsOp {
 public:
  using Ptr = std::shared_ptr<KThrottleBurstLimitBucketsOp>;
  enum Kind { KIND_THROTTLED = 0, KIND_UNTHROTTLED = 1 };

  KThrottleBurstLimitBucketsOp(uint64_t cost, const KThrottleInstant& start, Kind kind, uint64_t sequence)
      : mCost(cost), mStartTime(start), mKind(kind), mSequence(sequence) {}

  const KThrottleInstant& GetStartTime() const { return mStartTime; }
  uint64_t GetCost() const { return mCost; }
  Kind GetKind() const { return mKind; }
  uint64_t GetSequence() const { return mSequence; }
  void ReverseTime(const KThrottleDuration& d) { mStartTime -= d; }

 private:
  friend class KThrottleBurstLimitBuckets;
  uint64_t mCost;
  KThrottleInstant mStartTime;
  Kind mKind;
  uint64_t mSequence;
  std::list<Ptr>::iterator mPendingPosition;
};

class KThrottleBurstLimitBuckets {
 public:
  using Op = KThrottleBurstLimitBucketsOp;

  KThrottleBurstLimitBuckets(KThrottleBurstLimitConfig::ConstPtr config, KThrottleTime monotonicity,
                             const KThrottleInstant& now);

  // A new operation and the instant it may start (now or later), or empty
  // when none can be handed out now (one is handed out and not started, or
  // a new occurrence began while operations of the old one are pending).
  Op::Ptr GetNextOp(uint64_t cost, const KThrottleInstant& now);
  void OpStart(const Op::Ptr& op, const KThrottleInstant& now);
  void OpDone(const Op::Ptr& op, const KThrottleInstant& now);
  // False while a new occurrence waits for the old one's operations.
  bool GetConforming(const KThrottleInstant& now);

  // internal steps
  void UpdateTime(const KThrottleInstant& now);
  void UpdateNextApplyPeriods(const KThrottleInstant& now);
  void FillBucketsUntilTime(const KThrottleInstant& time);
  bool FillBucketsUntilCost(uint64_t cost, KThrottleInstant& time);
  Op::Ptr CreateOp(uint64_t cost, const KThrottleInstant& start, Op::Kind kind);
  Op::Ptr CreateOpThrottled(uint64_t cost, const KThrottleInstant& start);

  // what tests look at
  uint64_t GetAverageBucketTokens() const { return mAverageBucketTokens; }
  uint64_t GetBurstBucketTokens() const { return mBurstBucketTokens; }
  const KThrottleInstant& GetBucketsFilledThroughTime() const { return mBucketsFilledThroughTime; }
  const KThrottleInstant& GetLastOpTime() const { return mLastOpTime; }
  size_t GetPendingCount() const { return mPendingOps.size(); }
  bool GetPeriodsChanged() const { return mPeriodsChanged; }
  const std::shared_ptr<KThrottlePeriodApplyMap>& GetNextApplyPeriods() const { return mNextApplyPeriods; }

 private:
  uint64_t BurstCapacity(const KThrottleParameters& parameters) const;
  void EmptyBuckets(const KThrottleInstant& at);

  KThrottleBurstLimitConfig::ConstPtr mConfig;
  KThrottleTime mTimeMonotonicity;
  KThrottleInstant mLastObservedTime;
  uint64_t mAverageBucketTokens;
  uint64_t mBurstBucketTokens;
  KThrottleInstant mBucketsFilledThroughTime;
  KThrottleInstant mLastOpTime;
  uint64_t mOpCount;
  Op::Ptr mNextOp;
  std::list<Op::Ptr> mPendingOps;
  bool mPeriodsChanged;
  std::shared_ptr<KThrottlePeriodApplyMap> mNextApplyPeriods;
};
