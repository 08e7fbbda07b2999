#include "KThrottle/buckets/KThrottleBurstLimitBuckets.h"

#include "platform/KDefs.h"
#include "platform/kassert.h"

KThrottleBurstLimitBuckets::KThrottleBurstLimitBuckets(KThrottleBurstLimitConfig::ConstPtr config,
                                                       KThrottleTime monotonicity, const KThrottleInstant& now)
    : mConfig(std::move(config)),
      mTimeMonotonicity(monotonicity),
      mLastObservedTime(now),
      mAverageBucketTokens(0),
      mBurstBucketTokens(0),
      mBucketsFilledThroughTime(now),
      mLastOpTime(now),
      mOpCount(0),
      mPeriodsChanged(false),
      mNextApplyPeriods(mConfig->GetNextPeriods(now)) {}

uint64_t KThrottleBurstLimitBuckets::BurstCapacity(const KThrottleParameters& parameters) const {
  uint64_t capacity = 0;
  if (mConfig->GetMaxInitialBurstMs() != 0)
    capacity = count_for_milliseconds_at_rate(mConfig->GetMaxInitialBurstMs(), parameters.GetBurstRatePerSecond());
  return KDefs::Max(capacity, mConfig->GetMaxInitialBurstBytes());
}

void KThrottleBurstLimitBuckets::EmptyBuckets(const KThrottleInstant& at) {
  mAverageBucketTokens = 0;
  mBurstBucketTokens = 0;
  mBucketsFilledThroughTime = at;
}

void KThrottleBurstLimitBuckets::UpdateTime(const KThrottleInstant& now) {
  kassert(mTimeMonotonicity == TIME_MONOTONIC || mTimeMonotonicity == TIME_BIDIRECTIONAL);
  kassert(now >= mLastObservedTime || mTimeMonotonicity == TIME_BIDIRECTIONAL);
  const KThrottleInstant previous = mLastObservedTime;
  mLastObservedTime = now;
  if (now >= previous) return;

  // The clock stepped back: every instant recorded moves back with it.
  const KThrottleDuration d = previous - now;
  mBucketsFilledThroughTime -= d;
  mLastOpTime -= d;
  for (const Op::Ptr& op : mPendingOps) op->ReverseTime(d);

  if (mConfig->GetEmpty()) return;
  kassert(!mNextApplyPeriods->empty());
  if (now < mNextApplyPeriods->begin()->second->GetStart()) {
    std::shared_ptr<KThrottlePeriodApplyMap> fresh = mConfig->GetNextPeriods(now);
    if (fresh->begin()->first != mNextApplyPeriods->begin()->first) {
      mNextApplyPeriods = fresh;
      mPeriodsChanged = true;
      UpdateNextApplyPeriods(now);
    }
  }
}

void KThrottleBurstLimitBuckets::UpdateNextApplyPeriods(const KThrottleInstant& now) {
  kassert(now >= mLastObservedTime);
  if (mConfig->GetEmpty()) return;
  auto found = mNextApplyPeriods->upper_bound(now);
  if (found == mNextApplyPeriods->end()) {
    mNextApplyPeriods = mConfig->GetNextPeriods(now);
    found = mNextApplyPeriods->upper_bound(now);
    kassert(found != mNextApplyPeriods->end());
    mPeriodsChanged = true;
  } else if (found != mNextApplyPeriods->begin()) {
    mPeriodsChanged = true;
  }
  mNextApplyPeriods->erase(mNextApplyPeriods->begin(), found);
}

void KThrottleBurstLimitBuckets::FillBucketsUntilTime(const KThrottleInstant& time) {
  kassert(!mNextApplyPeriods->empty());
  const KThrottlePeriodApply& current = *mNextApplyPeriods->begin()->second;
  kassert(time >= current.GetStart());
  kassert(time < current.GetEnd());
  // No tokens accrue outside an occurrence.
  if (mBucketsFilledThroughTime < current.GetStart()) mBucketsFilledThroughTime = current.GetStart();
  const KThrottleDuration elapsed = time - mBucketsFilledThroughTime;
  const KThrottleParameters& p = current.GetParameters();
  mAverageBucketTokens =
      get_new_bucket_count(mAverageBucketTokens, p.GetMaxBurstCount(), elapsed, p.GetTargetRatePerSecond());
  mBurstBucketTokens = get_new_bucket_count(mBurstBucketTokens, BurstCapacity(p), elapsed, p.GetBurstRatePerSecond());
  mBucketsFilledThroughTime = time;
}

bool KThrottleBurstLimitBuckets::FillBucketsUntilCost(uint64_t cost, KThrottleInstant& time) {
  kassert(!mNextApplyPeriods->empty());
  const KThrottlePeriodApply& current = *mNextApplyPeriods->begin()->second;
  const KThrottleParameters& p = current.GetParameters();
  kassert(mBucketsFilledThroughTime >= current.GetStart() && mBucketsFilledThroughTime < current.GetEnd());
  kassert(cost <= p.GetMaxBurstCount());
  kassert(cost <= mConfig->GetMaxInitialBurstBytes());
  kassert(mAverageBucketTokens < cost || mBurstBucketTokens < cost);

  KThrottleDuration averageWait, burstWait;
  if (mAverageBucketTokens < cost)
    averageWait = time_for_count_at_rate(cost - mAverageBucketTokens, p.GetTargetRatePerSecond());
  if (mBurstBucketTokens < cost)
    burstWait = time_for_count_at_rate(cost - mBurstBucketTokens, p.GetBurstRatePerSecond());
  const KThrottleInstant t = mBucketsFilledThroughTime + KDefs::Max(averageWait, burstWait);
  if (t >= current.GetEnd()) return false;
  FillBucketsUntilTime(t);
  time = t;
  return true;
}

KThrottleBurstLimitBuckets::Op::Ptr KThrottleBurstLimitBuckets::CreateOp(uint64_t cost, const KThrottleInstant& start,
                                                                         Op::Kind kind) {
  kassert(!mNextOp);
  mNextOp = std::make_shared<Op>(cost, start, kind, mOpCount);
  mLastOpTime = start;
  ++mOpCount;
  mNextOp->mPendingPosition = mPendingOps.insert(mPendingOps.end(), mNextOp);
  return mNextOp;
}

KThrottleBurstLimitBuckets::Op::Ptr KThrottleBurstLimitBuckets::CreateOpThrottled(uint64_t cost,
                                                                                  const KThrottleInstant& start) {
  kassert(start >= mBucketsFilledThroughTime);
  if (mAverageBucketTokens < cost || mBurstBucketTokens < cost) return Op::Ptr();
  mAverageBucketTokens -= cost;
  mBurstBucketTokens -= cost;
  return CreateOp(cost, start, Op::KIND_THROTTLED);
}

KThrottleBurstLimitBuckets::Op::Ptr KThrottleBurstLimitBuckets::GetNextOp(uint64_t cost, const KThrottleInstant& now) {
  UpdateTime(now);
  kassert(now >= mLastOpTime);
  kassert(cost <= mConfig->GetMaxInitialBurstBytes());
  KThrottleInstant t = KDefs::Max(now, mBucketsFilledThroughTime);
  int periods = 1;
  if (mNextOp) return Op::Ptr();

  Op::Ptr result;
  for (;;) {
    UpdateNextApplyPeriods(t);
    // Free time: no period configured, or the next occurrence lies ahead.
    if (mConfig->GetEmpty() || t < mNextApplyPeriods->begin()->second->GetStart()) {
      result = CreateOp(cost, t, Op::KIND_UNTHROTTLED);
      EmptyBuckets(t);
      break;
    }
    const KThrottlePeriodApply& current = *mNextApplyPeriods->begin()->second;
    kassert(current.GetEnd() > t);
    if (mPeriodsChanged) {
      // A new occurrence starts with empty buckets, once nothing of the old
      // one is pending.
      EmptyBuckets(t);
      if (!mPendingOps.empty()) return Op::Ptr();
      mPeriodsChanged = false;
    }
    if (mBucketsFilledThroughTime < t) FillBucketsUntilTime(t);
    result = CreateOpThrottled(cost, t);
    if (!result && FillBucketsUntilCost(cost, t)) result = CreateOpThrottled(cost, t);
    if (result) break;

    // The cost cannot be paid before this occurrence ends: it goes to the
    // free time or the occurrence after it.  A usable period's window holds
    // one operation from empty buckets, so this happens at most once, unless
    // a clock change cut the occurrence shorter than its window.
    const KThrottleDuration max_delay = time_for_count_at_rate(cost, current.GetParameters().GetTargetRatePerSecond());
    const bool cutShort = current.GetEndSeconds() - current.GetStartSeconds() < current.GetWindowSeconds();
    if (!cutShort) {
      const KThrottleDuration delay = current.GetEnd() - now;
      kassert(delay <= max_delay);
      ++periods;
      kassert(periods <= 2);
    }
    t = current.GetEnd();
  }
  kassert(!mPendingOps.empty());
  return result;
}

void KThrottleBurstLimitBuckets::OpStart(const Op::Ptr& op, const KThrottleInstant& now) {
  kassert(op && op == mNextOp);
  kassert(mTimeMonotonicity == TIME_MONOTONIC || mTimeMonotonicity == TIME_BIDIRECTIONAL);
  kassert(now >= op->GetStartTime() || mTimeMonotonicity == TIME_BIDIRECTIONAL);
  if (now < op->GetStartTime()) {
    // The clock stepped back since the operation was made.
    UpdateTime(op->GetStartTime());
    UpdateTime(now);
    kassert(now >= op->GetStartTime());
  } else {
    UpdateTime(now);
  }
  mNextOp.reset();
}

void KThrottleBurstLimitBuckets::OpDone(const Op::Ptr& op, const KThrottleInstant& now) {
  kassert(op != mNextOp);
  UpdateTime(now);
  mPendingOps.erase(op->mPendingPosition);
}

bool KThrottleBurstLimitBuckets::GetConforming(const KThrottleInstant& now) {
  UpdateTime(now);
  UpdateNextApplyPeriods(now);
  return !(mPeriodsChanged && !mPendingOps.empty() && !mConfig->GetEmpty() &&
           now >= mNextApplyPeriods->begin()->second->GetStart());
}
