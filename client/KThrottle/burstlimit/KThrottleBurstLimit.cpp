#include "KThrottle/burstlimit/KThrottleBurstLimit.h"

#include "platform/kassert.h"

namespace {

const uint64_t kRunningOne = 1;
const uint64_t kRequestedOne = uint64_t(1) << 32;

int32_t Requested(uint64_t counts) { return static_cast<int32_t>(counts >> 32); }
int32_t Running(uint64_t counts) { return static_cast<int32_t>(counts & 0xffffffffu); }

}  // namespace

// ---- the operation

KThrottleBurstLimitOp::KThrottleBurstLimitOp(std::shared_ptr<KThrottleBurstLimit> throttle, uint64_t cost)
    : mThrottle(std::move(throttle)), mCost(cost) {}

KThrottleBurstLimitOp::~KThrottleBurstLimitOp() = default;

void KThrottleBurstLimitOp::Start() {
  if (mThrottle->mFree && mThrottle->StartFree(*this)) return;
  mThrottle->OpStart(shared_from_this());
}

void KThrottleBurstLimitOp::Done() {
  if (mParentState.mFree) {
    mThrottle->DoneFree(*this);
    return;
  }
  mThrottle->OpDone(shared_from_this());
}

// ---- the throttle

KThrottleBurstLimit::KThrottleBurstLimit(KThrottleBurstLimitConfig::ConstPtr config, KThrottleTime monotonicity,
                                         KBlockingAPI::Ptr blocking)
    : mConfig(config),
      mBlocking(std::move(blocking)),
      mState(config, monotonicity, mBlocking->GetTime()),
      mFree(config->GetEmpty()),
      mCounts(0),
      mGate(0),
      mShutdownFlag(false) {}

KThrottleBurstLimit::~KThrottleBurstLimit() = default;

KThrottle::Ptr KThrottleBurstLimit::Create(KThrottleBurstLimitConfig::ConstPtr config, KThrottleTime monotonicity,
                                           KBlockingAPI::Ptr blocking) {
  return std::shared_ptr<KThrottleBurstLimit>(
      new KThrottleBurstLimit(std::move(config), monotonicity, std::move(blocking)));
}

uint64_t KThrottleBurstLimit::GetMaxOp() const { return mConfig->GetMaxInitialBurstBytes(); }

KThrottleOp::Ptr KThrottleBurstLimit::GetOp(uint64_t cost) {
  auto op = std::make_shared<KThrottleBurstLimitOp>(shared_from_this(), cost);
  op->mParentState.mState = KThrottleBurstLimitOp::STATE_ALLOCATED;
  if (mFree) return op;  // listed only if it ever queues
  Lock lock(mState.mMutex);
  op->mParentState.mIterator = mState.mAllocatedOps.insert(mState.mAllocatedOps.end(), op);
  return op;
}

void KThrottleBurstLimit::GetStats(KThrottleStats* stats) {
  const uint64_t counts = mCounts.load();
  stats->mOpsStartRequested = Requested(counts);
  stats->mOpsRunning = Running(counts);
}

bool KThrottleBurstLimit::StartFree(KThrottleBurstLimitOp& op) {
  if (mGate.load(std::memory_order_acquire) != 0) return false;
  kassert(op.mParentState.mState == KThrottleBurstLimitOp::STATE_ALLOCATED);
  op.mParentState.mState = KThrottleBurstLimitOp::STATE_RUNNING;
  op.mParentState.mFree = true;
  mCounts.fetch_add(kRequestedOne | kRunningOne);
  return true;
}

void KThrottleBurstLimit::DoneFree(KThrottleBurstLimitOp& op) {
  kassert(op.mParentState.mState == KThrottleBurstLimitOp::STATE_RUNNING);
  op.mParentState.mState = KThrottleBurstLimitOp::STATE_DONE;
  CountDone();
  if (mShutdownFlag.load()) {
    Lock lock(mState.mMutex);
    WakeWaitersLocked();
  }
}

void KThrottleBurstLimit::CountDone() {
  const uint64_t before = mCounts.fetch_sub(kRequestedOne | kRunningOne);
  kassert(Running(before) > 0);    // mState.mStats.mOpsRunning > 0
  kassert(Requested(before) > 0);  // mState.mStats.mOpsStartRequested > 0
}

void KThrottleBurstLimit::OpStart(const OpPtr& op) {
  Lock lock(mState.mMutex);
  kassert(op->mParentState.mState == KThrottleBurstLimitOp::STATE_ALLOCATED);
  op->mParentState.mState = KThrottleBurstLimitOp::STATE_QUEUED;
  if (mFree)
    mGate.fetch_add(1);
  else
    mState.mAllocatedOps.erase(op->mParentState.mIterator);
  op->mParentState.mIterator = mState.mQueuedOps.insert(mState.mQueuedOps.end(), op);
  op->mParentState.mRequestOrder = mState.mRequests++;
  mCounts.fetch_add(kRequestedOne);
  WakeWaitersLocked();

  while (op->mParentState.mState == KThrottleBurstLimitOp::STATE_QUEUED) {
    if (!mState.mPaused && mState.mQueuedOps.front() == op) {
      if (ProcessFirstOpRelock(lock, op)) kassert(op->mParentState.mState != KThrottleBurstLimitOp::STATE_QUEUED);
    } else {
      mBlocking->Wait(op->mParentState.mCondition, lock);
    }
    WakeWaitersLocked();
  }
}

bool KThrottleBurstLimit::ProcessFirstOpRelock(Lock& lock, const OpPtr& op) {
  kassert(!mState.mQueuedOps.empty() && mState.mQueuedOps.front() == op);
  kassert(op->mParentState.mState == KThrottleBurstLimitOp::STATE_QUEUED);
  const KThrottleInstant now = mBlocking->GetTime();
  if (!op->mParentState.mBucketsOp) op->mParentState.mBucketsOp = mState.mBuckets.GetNextOp(op->mCost, now);
  kassert(op->mParentState.mBucketsOp || !mState.mRunningOps.empty());

  if (!op->mParentState.mBucketsOp || mState.mPaused) {
    // Woken when an operation finishes or the pause ends.
    mBlocking->Wait(op->mParentState.mCondition, lock);
    return false;
  }
  const KThrottleInstant start = op->mParentState.mBucketsOp->GetStartTime();
  if (now >= start) {
    op->mParentState.mState = KThrottleBurstLimitOp::STATE_RUNNING;
    mState.mQueuedOps.erase(op->mParentState.mIterator);
    op->mParentState.mIterator = mState.mRunningOps.insert(mState.mRunningOps.end(), op);
    if (mFree) mGate.fetch_sub(1);
    mState.mBuckets.OpStart(op->mParentState.mBucketsOp, now);
    op->mParentState.mRunOrder = mState.mRuns++;
    mCounts.fetch_add(kRunningOne);
    return true;
  }
  lock.unlock();
  mBlocking->SleepUntil(start);
  lock.lock();
  return false;
}

void KThrottleBurstLimit::OpDone(const OpPtr& op) {
  Lock lock(mState.mMutex);
  // The time is read under the mutex, so that the buckets see the calls'
  // times in the order they are made.
  const KThrottleInstant now = mBlocking->GetTime();
  kassert(op->mParentState.mState == KThrottleBurstLimitOp::STATE_RUNNING && op->mParentState.mBucketsOp);
  mState.mRunningOps.erase(op->mParentState.mIterator);
  op->mParentState.mState = KThrottleBurstLimitOp::STATE_DONE;
  mState.mBuckets.OpDone(op->mParentState.mBucketsOp, now);
  CountDone();
  WakeWaitersLocked();
}

void KThrottleBurstLimit::Pause(bool paused) {
  Lock lock(mState.mMutex);
  if (mFree && paused != mState.mPaused) mGate.fetch_add(paused ? 1 : -1);
  mState.mPaused = paused;
  WakeWaitersLocked();
}

void KThrottleBurstLimit::RequestShutdown() {
  Lock lock(mState.mMutex);
  mState.mShutdownRequested = true;
  mShutdownFlag.store(true);
  while (!GetShutdownCompleteLocked()) mBlocking->Wait(mState.mCondition, lock);
}

void KThrottleBurstLimit::WakeWaitersLocked() {
  if (!mState.mPaused && !mState.mQueuedOps.empty())
    mBlocking->NotifyOne(mState.mQueuedOps.front()->mParentState.mCondition);
  else if (GetShutdownCompleteLocked())
    mBlocking->NotifyAll(mState.mCondition);
}

bool KThrottleBurstLimit::GetShutdownCompleteLocked() const {
  return mState.mShutdownRequested && mState.mAllocatedOps.empty() && mState.mQueuedOps.empty() &&
         mState.mRunningOps.empty() && Requested(mCounts.load()) == 0;
}
