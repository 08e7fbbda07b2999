// Parallel copying of one file: the hand-over of the exclusive part through
// the session's parallel copy queue, the counts of reads and writes under
// way, and the turns of writers on a serialised slave session (lowest offset
// first).
#include "zadazav/copy/KSyncCopyAssert.h"
#include "zadazav/copy/KSyncCopyState.h"

typedef KSyncCopyScope::CopyFile CopyFile;

bool CopyFile::State::TryParallelLocked(CallState& callState, FirstIO first, FinalIO final) {
  if (mParallel != PARALLEL_ON) return false;
  if (first == FIRST_IO_ON || final == FINAL_IO_ON) return false;
  if (!callState.GetProceed() || !callState.GetExclusive()) return false;
  // Work must remain besides the final range.
  if (mExclusive.mFinalIOGenerated && mExclusive.mPending.size() <= 1) return false;
  if (mExclusive.mScheduled) return false;
  callState.ClearExclusive();
  --mExclusive.mExclusive;
  EnqueueLocked();
  return true;
}

void CopyFile::State::EnqueueLocked() {
  kcopy_assert(mParallel);
  kcopy_assert(!mExclusive.mScheduled);
  kcopy_assert(!mExclusive.mExclusive);
  mShared.mQueue.push_back(shared_from_this());
  mExclusive.mScheduled = true;
  ++mShared.mCount;
  mShared.mCondition.notify_one();
}

void CopyFile::State::DequeueLocked() {
  kcopy_assert(mExclusive.mScheduled);
  kcopy_assert(!mShared.mQueue.empty());
  kcopy_assert(mShared.mQueue.front() == shared_from_this());
  mShared.mQueue.pop_front();
}

void CopyFile::State::ReadStart() {
  Lock lock(mMutex, mParallel);
  ++mShared.mReadCount;
  if (mShared.mReadCount > mShared.mReadMax) mShared.mReadMax = mShared.mReadCount;
}

void CopyFile::State::ReadEnd() {
  Lock lock(mMutex, mParallel);
  kcopy_assert(mShared.mReadCount > 0);
  --mShared.mReadCount;
}

void CopyFile::State::WriteStart(int64_t offset) {
  Lock lock(mMutex, mParallel);
  kcopy_assert(!mShared.mWriteCount || mParallel);
  if (mSlaveSerializedSession && mShared.mWriteCount) {
    kcopy_assert(mShared.mWriteCount == 1);
    OffsetSleep sleep(offset);
    mShared.mWaitingWriters.push(&sleep);
    while (!sleep.mWoken) lock.WaitOn(sleep.mCondition);
    // The writer before passed its slot on without lowering the count.
    kcopy_assert(mShared.mWriteCount == 1);
  } else {
    ++mShared.mWriteCount;
  }
  if (mShared.mWriteCount > mShared.mWriteMax) mShared.mWriteMax = mShared.mWriteCount;
  ++mShared.mWriteTotal;
}

void CopyFile::State::WriteEnd() {
  Lock lock(mMutex, mParallel);
  kcopy_assert(mShared.mWriteCount > 0);
  if (mShared.mWaitingWriters.empty()) {
    --mShared.mWriteCount;
    return;
  }
  kcopy_assert(mShared.mWriteCount == 1);
  OffsetSleep* next = mShared.mWaitingWriters.top();
  mShared.mWaitingWriters.pop();
  next->mWoken = true;
  next->mCondition.notify_one();
}

size_t CopyFile::State::GetWaitingWriterCount() const {
  Lock lock(mMutex, mParallel);
  return mShared.mWaitingWriters.size();
}
