// Creation of a copy state, its accessors, the call state, the copy's lock
// and the whole-file hash.
#include "zadazav/copy/KSyncCopyState.h"

#include <openssl/sha.h>

#include "platform/text/KTextUtilities.h"
#include "zadazav/copy/KSyncCopyAssert.h"

typedef KSyncCopyScope::CopyFile CopyFile;

// ---------------------------------------------------------------- Lock

CopyFile::Lock::Lock(std::mutex& mutex, Parallel parallel)
    : mLock(mutex, std::defer_lock), mParallel(parallel == PARALLEL_ON) {
  // The choice is kept in this lock's own mParallel, so lock and unlock stay paired even if the
  // copy turns parallel while the lock exists.
  if (mParallel) mLock.lock();
}

// The unique_lock member releases the mutex if it still holds it, so an early return needs no
// unlock.
CopyFile::Lock::~Lock() {}

void CopyFile::Lock::lock() {
  if (mParallel) mLock.lock();
}

void CopyFile::Lock::unlock() {
  if (mParallel) mLock.unlock();
}

void CopyFile::Lock::WaitOn(std::condition_variable& condition) {
  // Waiting needs a mutex that is held, and a lock made for a copy in one thread holds none.
  kcopy_assert(mParallel);
  // Wake-ups can be spurious, so the caller must test its own condition in a loop, as WriteStart
  // does with mWoken.
  condition.wait(mLock);
}

// ---------------------------------------------------------------- CallState

CopyFile::CallState::CallState(Exclusive exclusive, const SignaturePtr& nextExtentSignature)
    : mExclusive(exclusive),
      mReturnValue(COPY_RETURN_FAILURE),
      mReturnValid(false),
      mProceed(true),
      mNextExtentSignature(nextExtentSignature) {}

// Ends the call's work and records its outcome in one step: the result becomes readable and
// proceeding stops. A later call replaces both the value and the text.
void CopyFile::CallState::SetReturn(CopyReturn value, const std::string& text) {
  mReturnValue = value;
  mSkipReason = text;
  mReturnValid = true;
  mProceed = false;
}

KSyncCopyScope::CopyReturn CopyFile::CallState::GetReturn() const {
  // The constructor's COPY_RETURN_FAILURE is a mere initial value; reading it before SetReturn
  // breaks the invariant.
  kcopy_assert(mReturnValid);
  return mReturnValue;
}

const std::string& CopyFile::CallState::GetSkipReason() const {
  kcopy_assert(mReturnValid);
  return mSkipReason;
}

// First in, first out, so ranges leave in the order they were queued; empty when none is left.
CopyFile::DataIO::Ptr CopyFile::CallState::DequeueSpaceIO() {
  if (mSpaceQueue.empty()) return DataIO::Ptr();
  DataIO::Ptr io = mSpaceQueue.front();
  mSpaceQueue.pop_front();
  return io;
}

// Last in, first out, unlike the space queue: of two dump reads pushed, the second comes back
// first.
CopyFile::DumpIO::Ptr CopyFile::CallState::PopDumpIO() {
  if (mDumpStack.empty()) return DumpIO::Ptr();
  DumpIO::Ptr io = mDumpStack.back();
  mDumpStack.pop_back();
  return io;
}

CopyFile::DataIO::Ptr CopyFile::CallState::TakeRefusedIO() {
  DataIO::Ptr io;
  // The swap empties the member, so a refused range is handed out once and a second call gets an
  // empty pointer.
  io.swap(mRefusedIO);
  return io;
}

// ---------------------------------------------------------------- State

CopyFile::State::Ptr CopyFile::State::_Create(
    const CopyWork& work, const ItemPtr& item, Parallel parallel, ParallelRead parallelRead, Subfile subfile,
    Patch patch, int64_t patchBytes, uint64_t patchExtents, HardLink hardLink, UpdateHash updateHash,
    ClientUsed clientUsed, const std::string& diffReason, int64_t startPosition, const KClientUsed& clientUsedRecord,
    const std::string& signaturePath, int64_t readSize, const SyncObjectInfo::Ptr& initialInfo,
    const SetInfoCallback& finalInfo, const SyncObjectInfo::Ptr& masterDumpInfo,
    const KFileOpSession::Ptr& masterSession, const KFileOpSession::Ptr& masterDumpSession,
    const KFileOpSession::Ptr& slaveSerializedSession, const ChangeReaderPtr& changeReader) {
  // The state has to be owned by a shared pointer from the start, because EnqueueLocked puts
  // shared_from_this() into the session's queue.
  return std::make_shared<State>(work, item, parallel, parallelRead, subfile, patch, patchBytes, patchExtents,
                                 hardLink, updateHash, clientUsed, diffReason, startPosition, clientUsedRecord,
                                 signaturePath, readSize, initialInfo, finalInfo, masterDumpInfo, masterSession,
                                 masterDumpSession, slaveSerializedSession, changeReader);
}

namespace {

int64_t MasterSize(const KSyncSessionTree::SyncItemPtr& item) {
  // A copy cannot be created without the master's properties, since the file size steers the
  // parallel choice here and the completeness check in GetHash.
  kcopy_assert(item && item->GetMasterInfo() && item->GetMasterInfo()->GetProperties());
  return item->GetMasterInfo()->GetProperties()->GetSize();
}

}  // namespace

// The live mParallel starts off whatever the caller asked for, so the first steps take no lock;
// mConst.mParallel records whether the copy may turn parallel. The mutex, condition and queue are
// references into the session's work, which must therefore outlive the state.
CopyFile::State::State(const CopyWork& work, const ItemPtr& item, Parallel parallel, ParallelRead parallelRead,
                       Subfile subfile, Patch patch, int64_t patchBytes, uint64_t patchExtents, HardLink hardLink,
                       UpdateHash updateHash, ClientUsed clientUsed, const std::string& diffReason,
                       int64_t startPosition, const KClientUsed& clientUsedRecord, const std::string& signaturePath,
                       int64_t readSize, const SyncObjectInfo::Ptr& initialInfo, const SetInfoCallback& finalInfo,
                       const SyncObjectInfo::Ptr& masterDumpInfo, const KFileOpSession::Ptr& masterSession,
                       const KFileOpSession::Ptr& masterDumpSession,
                       const KFileOpSession::Ptr& slaveSerializedSession, const ChangeReaderPtr& changeReader)
    : mParallel(PARALLEL_OFF),
      mSlaveSerializedSession(slaveSerializedSession),
      mMutex(work.mMutex),
      mShared(work.mCondition, work.mQueue) {
  // The double negation compares presence, not pointers: both are given or neither is.
  kcopy_assert(!!masterDumpInfo == !!masterDumpSession);
  kcopy_assert(readSize > 0);
  const int64_t fileSize = MasterSize(item);

  // A whole-file or sub-file copy of at most two reads never runs in parallel.
  Parallel effective = parallel;
  // With a read size of 1000, a file of 2000 bytes stays in one thread and one of 2001 keeps the
  // caller's setting. A change-list copy keeps it at any size.
  if (!changeReader && fileSize <= 2 * readSize) effective = PARALLEL_OFF;

  mConst.mParallel = effective;
  mConst.mParallelRead = parallelRead;
  mConst.mSubfile = subfile;
  mConst.mPatch = patch;
  mConst.mPatchBytes = patchBytes;
  mConst.mPatchExtents = patchExtents;
  mConst.mHardLink = hardLink;
  mConst.mClientUsed = clientUsed;
  mConst.mDiffReason = diffReason;
  mConst.mSignaturePath = signaturePath;
  mConst.mReadSize = readSize;
  mConst.mFileSize = fileSize;
  mConst.mInitialInfo = initialInfo;
  mConst.mFinalInfo = finalInfo;
  mConst.mMasterDumpInfo = masterDumpInfo;

  mExclusive.mItem = item;
  mExclusive.mMasterSession = masterSession;
  mExclusive.mMasterDumpSession = masterDumpSession;
  mExclusive.mChangeReader = changeReader;
  // A new state counts as scheduled although it is not in the queue. While this is set,
  // TryParallelLocked refuses and EnqueueLocked asserts, so the copy cannot be queued twice.
  mExclusive.mScheduled = true;
  mExclusive.mExclusive = 0;
  mExclusive.mChangeQueueBytes = 0;
  mExclusive.mChangesTotalExtents = 0;
  mExclusive.mChangesTotalBytes = 0;
  mExclusive.mNextPos = startPosition;
  mExclusive.mFirst = FIRST_IO_ON;
  mExclusive.mFinalIOGenerated = 0;
  // The state owns this context and frees it in its destructor; copying a state is deleted, so no
  // second owner can arise.
  mExclusive.mSha = EVP_MD_CTX_new();
  kcopy_assert(mExclusive.mSha && EVP_DigestInit_ex(mExclusive.mSha, KSyncCopySha1(), nullptr) == 1);
  // Hashing progress is kept apart from mNextPos, which may start further into the file.
  mExclusive.mHashedPos = 0;
  mExclusive.mShaUpdateCount = 0;
  mExclusive.mUpdateHash = updateHash;
  mExclusive.mChangeListRefused = false;
  mExclusive.mLastDumpEnd = -1;

  // Counts the first call, to match mScheduled starting true: EnqueueLocked likewise raises the
  // count whenever it sets that flag.
  mShared.mCount = 1;
  mShared.mThreadMax = 1;
  mShared.mLoopTotal = 0;
  mShared.mReadCount = 0;
  mShared.mReadMax = 0;
  mShared.mWriteCount = 0;
  mShared.mWriteMax = 0;
  mShared.mWriteTotal = 0;
  mShared.mUploadAttempted = false;
  mShared.mUploadedTotalBytes = 0;
  mShared.mDataProcessed = 0;
  mShared.mStorageUsed = -1;
  mShared.mStorageChangedPadded = -1;
  mShared.mClientUsed = clientUsedRecord;
  mShared.mFailed = false;
  mShared.mDataFailed = false;
  mShared.mSkip = false;
}

CopyFile::State::~State() { EVP_MD_CTX_free(mExclusive.mSha); }

// Each getter returns a copy made under the lock, so the value is consistent but may be outdated
// once the caller has it. The mutex is a reference member, which lets const methods lock it.
#define COPY_LOCKED_GETTER(type, name, expr) \
  type CopyFile::State::name() const {       \
    Lock lock(mMutex, mParallel);            \
    return expr;                             \
  }

COPY_LOCKED_GETTER(int64_t, GetWriteTotal, mShared.mWriteTotal)
COPY_LOCKED_GETTER(uint32_t, GetWriteMax, mShared.mWriteMax)
COPY_LOCKED_GETTER(uint32_t, GetReadMax, mShared.mReadMax)
COPY_LOCKED_GETTER(int64_t, GetLoopTotal, mShared.mLoopTotal)
COPY_LOCKED_GETTER(uint32_t, GetThreadMax, mShared.mThreadMax)
COPY_LOCKED_GETTER(bool, GetUpdateHash, mExclusive.mUpdateHash == UPDATE_HASH_ON)
COPY_LOCKED_GETTER(int64_t, GetChangesTotalBytes, mExclusive.mChangesTotalBytes)
COPY_LOCKED_GETTER(int64_t, GetChangesTotalExtents, mExclusive.mChangesTotalExtents)
COPY_LOCKED_GETTER(KClientUsed, GetClientUsed, mShared.mClientUsed)
COPY_LOCKED_GETTER(int64_t, GetStorageChangedPadded, mShared.mStorageChangedPadded)
COPY_LOCKED_GETTER(int64_t, GetStorageUsed, mShared.mStorageUsed)
COPY_LOCKED_GETTER(uint64_t, GetDataProcessed, mShared.mDataProcessed)
COPY_LOCKED_GETTER(uint64_t, GetUploadedTotalBytes, mShared.mUploadedTotalBytes)
COPY_LOCKED_GETTER(bool, GetUploadAttempted, mShared.mUploadAttempted)

COPY_LOCKED_GETTER(bool, GetDataWhole,
                   mParallel != PARALLEL_ON && !mShared.mDataFailed && !mShared.mSkip && mExclusive.mFinalIOGenerated &&
                       mExclusive.mPending.empty())

#undef COPY_LOCKED_GETTER

std::string CopyFile::State::GetHash() const {
  // Finalising ends a digest context, so the work is done on a copy and the running hash can take
  // more data afterwards.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  kcopy_assert(context);
  bool updated;
  int64_t hashedPos;
  {
    // The flag, the position and the digest state are taken under one lock so that they describe
    // the same moment; the finalising and formatting below need no lock.
    Lock lock(mMutex, mParallel);
    updated = mExclusive.mUpdateHash == UPDATE_HASH_ON;
    hashedPos = mExclusive.mHashedPos;
    if (updated) kcopy_assert(EVP_MD_CTX_copy_ex(context, mExclusive.mSha) == 1);
  }
  std::string answer = "not_updated";
  if (updated) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    kcopy_assert(EVP_DigestFinal_ex(context, digest, &size) == 1 && size == SHA_DIGEST_LENGTH);
    std::string hex;
    KUtilities::BufferToHexString(digest, size, hex);
    // With a file of 1000 bytes of which 600 were hashed, the answer is "partial_through_600_" and
    // the digits; only when both numbers agree are the digits returned alone.
    answer = hashedPos != mConst.mFileSize ? "partial_through_" + std::to_string(hashedPos) + "_" + hex : hex;
  }
  EVP_MD_CTX_free(context);
  return answer;
}

const EVP_MD* KSyncCopySha1() {
  // Initialised once, even when several threads arrive together, and kept for the life of the
  // process, so callers must not free it. If the fetch yields nothing, EVP_sha1() takes its place.
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return fetched ? fetched : EVP_sha1();
}
