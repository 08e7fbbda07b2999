// The step machine of one file copy: the steps that the copy driver calls in
// order, each deciding and keeping the books while the driver does the I/O
// between them.
#include <cerrno>

#include "zadazav/copy/KSyncCopyAssert.h"
#include "zadazav/copy/KSyncCopyNotices.h"
#include "zadazav/copy/KSyncCopyState.h"

typedef KSyncCopyScope::CopyFile CopyFile;

// The exclusive assertions of a step that needs the exclusive part, and the
// weaker pairs of the steps that may run without it.
#define COPY_ASSERT_EXCLUSIVE()                  \
  do {                                           \
    kcopy_assert(callState.GetExclusive());      \
    kcopy_assert(!mExclusive.mScheduled);        \
    kcopy_assert(mExclusive.mExclusive == 1);    \
  } while (0)
#define COPY_ASSERT_MAYBE_EXCLUSIVE()                                          \
  do {                                                                         \
    kcopy_assert(!mExclusive.mScheduled || !callState.GetExclusive());         \
    kcopy_assert(mExclusive.mExclusive == 1 || !callState.GetExclusive());     \
  } while (0)
#define COPY_ASSERT_IF_EXCLUSIVE()                                             \
  do {                                                                         \
    kcopy_assert(!callState.GetExclusive() || !mExclusive.mScheduled);         \
    kcopy_assert(!callState.GetExclusive() || mExclusive.mExclusive == 1);     \
  } while (0)

void CopyFile::State::MissingSessionLocked(CallState& callState, const char* operation) {
  KSyncError::_PushWarning(operation, "", EINVAL, kcopy::kModule, mExclusive.mItem->GetPath(), true);
  FailedLocked(callState);
}

CopyFile::CallState CopyFile::State::BeforeMainLoopRequired(const KFileOpSession::Ptr& masterSession,
                                                            const KFileOpSession::Ptr& slaveSession) {
  Lock lock(mMutex, mParallel);
  kcopy_assert(mExclusive.mScheduled);
  kcopy_assert(!mExclusive.mExclusive);
  kcopy_assert(mShared.mCount);
  mExclusive.mScheduled = false;
  ++mExclusive.mExclusive;
  CallState callState(EXCLUSIVE_ON, mExclusive.mNextExtentSignature);
  if (mShared.mCount > mShared.mThreadMax) mShared.mThreadMax = mShared.mCount;
  if (!masterSession) {
    kcopy::NullMasterSessionNotice(mExclusive.mItem->GetPath(), __LINE__);
    MissingSessionLocked(callState, "no master session");
  } else if (!slaveSession) {
    MissingSessionLocked(callState, "no slave session");
  }
  return callState;
}

void CopyFile::State::Step0StartMainLoopRequired(CallState& callState) {
  Lock lock(mMutex, mParallel);
  ++mShared.mLoopTotal;
  if (mShared.mSkip || mShared.mFailed) callState.ClearProceed();
}

bool CopyFile::State::Step1WantChangeConditional(CallState& callState) {
  Lock lock(mMutex, mParallel);
  COPY_ASSERT_MAYBE_EXCLUSIVE();
  return callState.GetProceed() && callState.GetExclusive() && mExclusive.mChangeReader &&
         !mExclusive.mChangeReader->GetEOF();
}

void CopyFile::State::Step2ReadChangeResult(CallState& callState, const KStatus& status,
                                            const KChangeList::Change& change) {
  Lock lock(mMutex, mParallel);
  COPY_ASSERT_EXCLUSIVE();
  kcopy_assert(change.GetValid() || !status.GetSuccess());
  if (!status.GetSuccess()) {
    KSyncError::_PushWarning("Read change failed", status.GetDescription(), status.GetErrno(), kcopy::kModule,
                             mExclusive.mItem->GetPath(), true);
    FailedLocked(callState);
    return;
  }
  kcopy_assert(change.GetValid());
  if (mExclusive.mChangeListRefused) return;
  std::string why;
  if (!ChangeUsableExclusive(change, &why)) {
    RefuseChangeListExclusiveLocked(callState, why);
    return;
  }
  if (change.GetDumpOffset()) mExclusive.mLastDumpEnd = *change.GetDumpOffset() + change.GetLength();
  mExclusive.mChangeQueue.push_back(change);
  mExclusive.mChangeQueueBytes += change.GetLength();
  mExclusive.mChangesTotalBytes += change.GetLength();
  ++mExclusive.mChangesTotalExtents;
}

bool CopyFile::State::Step3WantExtentSignatureConditional(CallState& callState) {
  Lock lock(mMutex, mParallel);
  COPY_ASSERT_MAYBE_EXCLUSIVE();
  return callState.GetProceed() && callState.GetExclusive();
}

int64_t CopyFile::State::GetSubfilePos(CallState& /*callState*/) {
  Lock lock(mMutex, mParallel);
  return mExclusive.mPending.empty() ? mExclusive.mNextPos : mExclusive.mPending.back()->GetPos();
}

void CopyFile::State::Step4ExtentSignatureResult(CallState& callState, const SignaturePtr& signature) {
  COPY_ASSERT_EXCLUSIVE();
  mExclusive.mNextExtentSignature = signature;
  callState.SetNextExtentSignature(signature);
}

bool CopyFile::State::Step5SetParallelConditional(CallState& callState) {
  if (mParallel == PARALLEL_ON || mConst.mParallel != PARALLEL_ON || !callState.GetProceed() ||
      !callState.GetExclusive())
    return false;
  kcopy_assert(mExclusive.mExclusive);
  if (mConst.mParallelRead == PARALLEL_READ_ON) {
    // Every call opens master sessions of its own from now on.
    mExclusive.mMasterSession.reset();
    mExclusive.mMasterDumpSession.reset();
  }
  mParallel = PARALLEL_ON;
  return true;
}

void CopyFile::State::Step6GenerateIOsRequired(CallState& callState) {
  Extents::Ptr extents = Extents::_Create();
  Lock lock(mMutex, mParallel);
  COPY_ASSERT_EXCLUSIVE();
  while (GenerateIOExclusiveLocked(callState, *extents)) {
  }
  callState.SetExtents(extents);
  if (mConst.mParallelRead == PARALLEL_READ_ON && extents->GetTotalExtents() > 0 &&
      TryParallelLocked(callState, extents->GetFirst(), extents->GetFinal())) {
    kcopy_assert(!mExclusive.mExclusive);
    // Reads no longer reach the whole-file SHA-1 in file order.  Only the
    // first hand-over changes the flag: later ones leave it alone, since
    // calls reading their passes test it without the lock.
    if (mExclusive.mUpdateHash == UPDATE_HASH_ON) mExclusive.mUpdateHash = UPDATE_HASH_OFF;
  }
}

std::shared_ptr<CopyFile::IO> CopyFile::State::Step7BeforeReadRequired(CallState& callState) {
  const Extents::Ptr& extents = callState.GetExtents();
  kcopy_assert(extents || !callState.GetProceed());
  if (!callState.GetProceed()) return std::shared_ptr<IO>();

  // The rest of an earlier short dump read comes first.
  DumpIO::Ptr dumpIo = callState.PopDumpIO();
  if (!dumpIo) {
    DataIO::Ptr io = callState.TakeRefusedIO();
    if (io) {
      // Refused by the dump read before: read on its own.
      if (GetDump()) dumpIo = DumpIO::_Create(DumpReadHandler(), io);
    } else {
      io = extents->GetReadIO();
      if (io && GetDump()) {
        dumpIo = DumpIO::_Create(DumpReadHandler(), io);
        if (dumpIo) {
          for (DataIO::Ptr next = extents->GetReadIO(); next; next = extents->GetReadIO()) {
            if (!dumpIo->AddIO(next)) {
              // Already counted as being read: it must still be read.
              callState.SetRefusedIO(next);
              break;
            }
          }
        }
      }
    }
    if (!dumpIo) return io;
  }
  kcopy_assert(dumpIo->GetToRead());
  return dumpIo;
}

void CopyFile::State::Step8ReadResult(CallState& callState, const std::shared_ptr<IO>& io, int32_t verdict,
                                      const Buffer& buffer, int64_t length, const std::string& reason,
                                      const std::string& chunkSha1) {
  kcopy_assert(callState.GetExtents());
  kcopy_assert(callState.GetExclusive() || !mExclusive.mUpdateHash);
  Lock lock(mMutex, mParallel);
  kcopy_assert(callState.GetExclusive() || mConst.mParallelRead);
  COPY_ASSERT_IF_EXCLUSIVE();
  if (verdict == READ_SKIP) {
    mShared.mSkipReason = reason;
    mShared.mSkip = true;
    callState.ClearProceed();
  } else if (verdict == READ_DATA) {
    lock.unlock();
    io->ReadSuccess(callState, buffer, length, chunkSha1);
    lock.lock();
  } else {
    FailedLocked(callState);
  }
}

CopyFile::DataIO::Ptr CopyFile::State::Step9BeforeClientUsedRequired(CallState& callState) {
  return callState.DequeueSpaceIO();
}

void CopyFile::State::Step10ClientUsedResult(CallState& /*callState*/, const DataIO::Ptr& /*io*/,
                                             const KOpResult::Ptr& result) {
  kcopy_assert(result);
  Lock lock(mMutex, mParallel);
  const KClientUsed before = mShared.mClientUsed;
  mShared.mClientUsed.Add(result->GetStats().GetClientUsed());
  if (before.GetValid() && !mShared.mClientUsed.GetValid()) kcopy::DebugV("Client space used now invalid", __LINE__);
}

CopyFile::State::PutExtents CopyFile::State::Step11BeforeMultiWriteRequired(CallState& callState, int64_t* start,
                                                                            int64_t* length) {
  Lock lock(mMutex, mParallel);
  COPY_ASSERT_IF_EXCLUSIVE();
  const Extents::Ptr& extents = callState.GetExtents();
  kcopy_assert(extents);
  // Hands the copy over before writing when that is worth it; the pass is
  // written by this call all the same.
  TryParallelLocked(callState, extents->GetFirst(), extents->GetFinal());
  PutExtents list;
  // A call that stopped during its reads writes nothing: its pass may still
  // be reading.  A pass that holds the final range is written range by range:
  // the final range's single write gives the slave its attributes (the
  // earlier time of an untrusted copy among them), which a multi-range write
  // does not carry.  The generator already sends the final range alone; this
  // keeps it so whatever the pass holds.
  if (callState.GetProceed() && mConst.mPatch == PATCH_ON && extents->GetTotalExtents() > 1 &&
      extents->GetFinal() != FINAL_IO_ON)
    list = extents->GetMultiWrite();
  if (start) *start = extents->GetStart();
  if (length) *length = extents->GetLength();
  return list;
}

uint64_t CopyFile::State::Step12MultiWriteResult(CallState& callState, const KOpResult::Ptr& result) {
  const Extents::Ptr& extents = callState.GetExtents();
  kcopy_assert(extents);
  kcopy_assert(result);
  const uint64_t bytes = extents->MultiWriteComplete(result->GetSuccess());
  WriteComplete(callState, result, true, bytes, bytes);
  return bytes;
}

CopyFile::DataIO::Ptr CopyFile::State::Step13BeforeWriteRequired(CallState& callState) {
  const Extents::Ptr& extents = callState.GetExtents();
  kcopy_assert(extents);
  return callState.GetProceed() ? extents->GetWriteIO() : DataIO::Ptr();
}

void CopyFile::State::Step14WriteFileResult(CallState& callState, const DataIO::Ptr& io, const KOpResult::Ptr& result,
                                            bool patched, uint64_t uploaded) {
  kcopy_assert(io && result);
  if (result->GetSuccess()) io->SetDataUploaded(uploaded);
  WriteComplete(callState, result, patched, uploaded, static_cast<uint64_t>(io->GetToWrite()));
}

void CopyFile::State::WriteComplete(CallState& callState, const KOpResult::Ptr& result, bool failureTolerated,
                                    uint64_t uploaded, uint64_t covered) {
  const int64_t storageUsed = result->GetStats().GetStorageUsedBytes();
  const uint64_t padded = result->GetStats().GetStorageChangedPaddedBytes();
  Lock lock(mMutex, mParallel);
  mShared.mUploadAttempted = true;
  if (!result->GetSuccess()) {
    // A tolerated failure is followed by another way to write the data.
    if (failureTolerated)
      KSyncError::_ClearLog();
    else
      FailedLocked(callState, result->GetOnlyAttributesFailed());
  } else {
    mShared.mUploadedTotalBytes += uploaded;
    mShared.mDataProcessed += covered;
    if (mShared.mStorageChangedPadded < 0) mShared.mStorageChangedPadded = 0;
    mShared.mStorageChangedPadded += static_cast<int64_t>(padded);
  }
  if (storageUsed > mShared.mStorageUsed) mShared.mStorageUsed = storageUsed;
}

void CopyFile::State::FailedLocked(CallState& callState, bool dataWritten) {
  callState.ClearProceed();
  if (!dataWritten) mShared.mDataFailed = true;
  KSyncError::KErrorLog entry;
  KSyncError::_Pop(&entry);
  // The first failure stays unless a later one is more severe.
  if (!mShared.mFailed || entry.mLevel > mShared.mFailureLog.mLevel) mShared.mFailureLog = entry;
  mShared.mFailed = true;
}

bool CopyFile::State::Step15RestartMainLoopRequired(CallState& callState) {
  Lock lock(mMutex, mParallel);
  kcopy_assert(mShared.mCount >= 1);
  kcopy_assert(!callState.GetReturnValid());
  if (mShared.mCount >= 2) {
    callState.SetReturn(COPY_RETURN_RUNNING, std::string());
  } else if (mShared.mFailed) {
    KSyncError::_ClearLog();
    KSyncError::_Push(mShared.mFailureLog);
    callState.SetReturn(COPY_RETURN_FAILURE, std::string());
  } else if (mShared.mSkip) {
    callState.SetReturn(COPY_RETURN_SKIP, mShared.mSkipReason);
  } else if (mExclusive.mFinalIOGenerated && mExclusive.mPending.empty()) {
    callState.SetReturn(COPY_RETURN_SUCCESS, std::string());
  } else {
    kcopy_assert(!mExclusive.mScheduled);
    if (!mExclusive.mExclusive) {
      mExclusive.mExclusive = 1;
      callState.SetExclusive();
      // Other calls may have moved the copy on since this call last held
      // it: its own next-extent signature is stale, and that slot is gone.
      callState.SetNextExtentSignature(mExclusive.mNextExtentSignature);
    }
    callState.SetProceed();
  }
  if (!callState.GetProceed()) {
    kcopy_assert(mExclusive.mExclusive == 1 || !callState.GetExclusive());
    kcopy_assert(mShared.mCount > 0);
    if (callState.GetExclusive()) {
      callState.ClearExclusive();
      mExclusive.mExclusive = 0;
    }
    --mShared.mCount;
  }
  kcopy_assert(!callState.GetProceed() || !callState.GetExtents() || !callState.GetExtents()->GetQueuedExtents());
  callState.ClearExtents();
  callState.ClearDumpIOs();
  callState.ClearSpaceIOs();
  callState.TakeRefusedIO();
  kcopy_assert(callState.GetProceed() || callState.GetReturnValid());
  kcopy_assert(callState.GetProceed() || !mShared.mCount || callState.GetReturn() == COPY_RETURN_RUNNING);
  return callState.GetProceed();
}

void CopyFile::State::AfterMainLoopRequired(CallState& callState) {
  kcopy_assert(!callState.GetProceed());
  kcopy_assert(callState.GetReturnValid());
}
