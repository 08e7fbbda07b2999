// The copy of one file from master to slave.
//
// State carries the copy through every step of the step machine and, once
// the copy runs in parallel, across the worker threads that join it.  The
// copy start creates it (_Create); the copy driver holds it by shared pointer
// and calls the steps in this order, doing the I/O between them:
//
//   BeforeMainLoopRequired                       -> the call's CallState
//   round: Step0, while Step1: read a change record -> Step2,
//          Step3 (signature lookup -> Step4), Step5 (if parallel copying is
//          on), Step6, while Step7 gives an IO: read -> Step8,
//          while Step9 gives a range: storage-use call -> Step10,
//          Step11 (a list: multi-range write -> Step12),
//          while Step13 gives a range: patch or write -> Step14,
//          Step15 (true: another round)
//   AfterMainLoopRequired, then GetReturn / GetSkipReason of the call.
//
// CallState is one driver call's share of the copy; it lives on the driver's
// stack.
//
// Threading: the members fall in three groups.  mConst never changes.
// mExclusive belongs to the call holding the copy's exclusive part (the right
// to generate passes), which moves between threads through the session's
// parallel copy queue.  mShared is read and written under the copy's Lock,
// which locks the session's work mutex only once the copy is parallel: a copy
// in one thread takes no lock at all.  The driver never holds the work lock
// when it calls a step; the ...Locked operations expect it held.  Master
// reads, their hand-over and slave writes run outside the lock.
//
// Invariants are assertions naming the source "client/zadazav/KSyncSessionCopy".
#pragma once
#include <openssl/evp.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include "KManifest/KChangeList.h"
#include "platform/KStatus.h"
#include "zadazav/copy/KSyncCopyExtents.h"
#include "zadazav/copy/KSyncCopyIO.h"
#include "zadazav/fileops/KFileOps.h"
#include "zadazav/item/KClientUsed.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/item/KSyncSessionItem.h"

// The copy's lock: the copy mutex, taken only when the copy was parallel when
// the lock was made.
class KSyncCopyScope::CopyFile::Lock {
 public:
  Lock(std::mutex& mutex, Parallel parallel);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void lock();
  void unlock();
  // Waits on `condition`, releasing the mutex meanwhile; only a locking lock
  // may wait.
  void WaitOn(std::condition_variable& condition);

 private:
  std::unique_lock<std::mutex> mLock;
  bool mParallel;
};

// One writer waiting for its turn on a serialised slave session; it lives on
// the waiting thread's stack.
class KSyncCopyScope::CopyFile::OffsetSleep {
 public:
  explicit OffsetSleep(int64_t offset) : mOffset(offset), mWoken(false) {}

  int64_t mOffset;
  std::condition_variable mCondition;
  bool mWoken;
};

// Top of the waiting writers: the smallest offset.
struct KSyncCopyScope::CopyFile::OffsetSleepGreater {
  bool operator()(const OffsetSleep* lhs, const OffsetSleep* rhs) const { return lhs->mOffset > rhs->mOffset; }
};

class KSyncCopyScope::CopyFile::CallState {
 public:
  CallState(Exclusive exclusive, const SignaturePtr& nextExtentSignature);

  void SetReturn(CopyReturn value, const std::string& text);
  CopyReturn GetReturn() const;
  const std::string& GetSkipReason() const;
  bool GetReturnValid() const { return mReturnValid; }

  bool GetProceed() const { return mProceed; }
  void SetProceed() { mProceed = true; }
  void ClearProceed() { mProceed = false; }
  bool GetExclusive() const { return mExclusive == EXCLUSIVE_ON; }
  void SetExclusive() { mExclusive = EXCLUSIVE_ON; }
  void ClearExclusive() { mExclusive = EXCLUSIVE_OFF; }

  const Extents::Ptr& GetExtents() const { return mExtents; }
  void SetExtents(const Extents::Ptr& extents) { mExtents = extents; }
  void ClearExtents() { mExtents.reset(); }
  const SignaturePtr& GetNextExtentSignature() const { return mNextExtentSignature; }
  void SetNextExtentSignature(const SignaturePtr& signature) { mNextExtentSignature = signature; }

  void EnqueueSpaceIO(const DataIO::Ptr& io) { mSpaceQueue.push_back(io); }
  DataIO::Ptr DequeueSpaceIO();
  void ClearSpaceIOs() { mSpaceQueue.clear(); }
  void PushDumpIO(const DumpIO::Ptr& io) { mDumpStack.push_back(io); }
  DumpIO::Ptr PopDumpIO();
  void ClearDumpIOs() { mDumpStack.clear(); }

  // A range that a dump read refused after it was handed out for reading; the
  // next read step reads it on its own.
  void SetRefusedIO(const DataIO::Ptr& io) { mRefusedIO = io; }
  DataIO::Ptr TakeRefusedIO();

 private:
  Exclusive mExclusive;
  CopyReturn mReturnValue;
  bool mReturnValid;
  std::string mSkipReason;
  bool mProceed;
  SignaturePtr mNextExtentSignature;
  Extents::Ptr mExtents;
  std::vector<DumpIO::Ptr> mDumpStack;
  std::deque<DataIO::Ptr> mSpaceQueue;
  DataIO::Ptr mRefusedIO;
};

class KSyncCopyScope::CopyFile::State : public std::enable_shared_from_this<State> {
 public:
  typedef std::shared_ptr<State> Ptr;
  typedef std::shared_ptr<const State> ConstPtr;
  typedef KSyncSessionTree::SyncItemPtr ItemPtr;
  typedef std::shared_ptr<KChangeList::Reader> ChangeReaderPtr;
  typedef std::shared_ptr<std::vector<KOpPutExtent>> PutExtents;

  // Values fixed at creation, read without a lock.
  struct MConst {
    Parallel mParallel;  // other worker threads may join the copy
    ParallelRead mParallelRead;
    Subfile mSubfile;
    Patch mPatch;
    int64_t mPatchBytes;
    uint64_t mPatchExtents;
    HardLink mHardLink;
    ClientUsed mClientUsed;  // storage use of every range is accounted before its write
    std::string mDiffReason;
    std::string mSignaturePath;
    int64_t mReadSize;
    int64_t mFileSize;
    SyncObjectInfo::Ptr mInitialInfo;
    SetInfoCallback mFinalInfo;
    SyncObjectInfo::Ptr mMasterDumpInfo;
    // When the file's step began to read the master, on the run's clock
    // (microseconds since the epoch); -1 where the copy start gave none.
    int64_t mBegan = -1;
  };

  // What only the call holding the exclusive part uses.
  struct MExclusive {
    ItemPtr mItem;
    KFileOpSession::Ptr mMasterSession;
    KFileOpSession::Ptr mMasterDumpSession;
    ChangeReaderPtr mChangeReader;
    bool mScheduled;
    int32_t mExclusive;
    std::deque<KChangeList::Change> mChangeQueue;
    int64_t mChangeQueueBytes;
    int64_t mChangesTotalExtents;
    int64_t mChangesTotalBytes;
    int64_t mNextPos;
    FirstIO mFirst;
    int32_t mFinalIOGenerated;
    std::vector<DataIO::Ptr> mPending;  // last in, first out
    SignaturePtr mNextExtentSignature;
    EVP_MD_CTX* mSha;
    int64_t mHashedPos;
    int32_t mShaUpdateCount;
    UpdateHash mUpdateHash;
    // The change list proved unusable: the copy moves the whole file instead.
    bool mChangeListRefused;
    // End in the dump file of the last record with a dump offset, or -1.
    int64_t mLastDumpEnd;
  };

  // Books of the whole file, under the copy's lock.
  struct MShared {
    MShared(std::condition_variable& condition, std::deque<Ptr>& queue) : mCondition(condition), mQueue(queue) {}

    std::condition_variable& mCondition;
    std::deque<Ptr>& mQueue;
    uint32_t mCount;
    uint32_t mThreadMax;
    int64_t mLoopTotal;
    uint32_t mReadCount;
    uint32_t mReadMax;
    uint32_t mWriteCount;
    uint32_t mWriteMax;
    int64_t mWriteTotal;
    bool mUploadAttempted;
    uint64_t mUploadedTotalBytes;
    uint64_t mDataProcessed;
    int64_t mStorageUsed;
    int64_t mStorageChangedPadded;
    KClientUsed mClientUsed;
    bool mFailed;
    // A failure left a range unwritten: every failure but that of a write
    // whose data landed and whose attributes alone were not set.
    bool mDataFailed;
    KSyncError::KErrorLog mFailureLog;
    std::string mSkipReason;
    bool mSkip;
    std::priority_queue<OffsetSleep*, std::vector<OffsetSleep*>, OffsetSleepGreater> mWaitingWriters;
  };

  // The argument order is the copy start's.  The master dump info and its
  // session are both present or both empty.
  static Ptr _Create(const CopyWork& work, const ItemPtr& item, Parallel parallel, ParallelRead parallelRead,
                     Subfile subfile, Patch patch, int64_t patchBytes, uint64_t patchExtents, HardLink hardLink,
                     UpdateHash updateHash, ClientUsed clientUsed, const std::string& diffReason,
                     int64_t startPosition, const KClientUsed& clientUsedRecord, const std::string& signaturePath,
                     int64_t readSize, const SyncObjectInfo::Ptr& initialInfo, const SetInfoCallback& finalInfo,
                     const SyncObjectInfo::Ptr& masterDumpInfo, const KFileOpSession::Ptr& masterSession,
                     const KFileOpSession::Ptr& masterDumpSession, const KFileOpSession::Ptr& slaveSerializedSession,
                     const ChangeReaderPtr& changeReader);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // ---- constant and exclusive values, read without a lock
  bool GetPreferSubfile() const { return mConst.mSubfile == SUBFILE_ON; }
  HardLink GetHardLinkUpdate() const { return mConst.mHardLink; }
  const std::string& GetDiffReason() const { return mConst.mDiffReason; }
  const std::string& GetSignaturePath() const { return mConst.mSignaturePath; }
  int64_t GetReadSize() const { return mConst.mReadSize; }
  int64_t GetFileSize() const { return mConst.mFileSize; }
  const SyncObjectInfo::Ptr& GetInitialInfo() const { return mConst.mInitialInfo; }
  const SyncObjectInfo::Ptr& GetMasterDumpInfo() const { return mConst.mMasterDumpInfo; }
  // Set by the copy start before the copy's first call, while no other
  // thread holds the state; read without a lock after.
  void SetBegan(int64_t micros) { mConst.mBegan = micros; }
  int64_t GetBegan() const { return mConst.mBegan; }
  // Ranges are read from the master dump (never after the change list was
  // refused: the whole file is then read from the master).
  bool GetDump() const { return mConst.mMasterDumpInfo && !mExclusive.mChangeListRefused; }
  const KFileOpSession::Ptr& GetMasterSession() const { return mExclusive.mMasterSession; }
  const KFileOpSession::Ptr& GetMasterDumpSession() const { return mExclusive.mMasterDumpSession; }
  const KFileOpSession::Ptr& GetSlaveSerializedSession() const { return mSlaveSerializedSession; }
  const ChangeReaderPtr& GetChangeReader() const { return mExclusive.mChangeReader; }
  const ItemPtr& GetItem() const { return mExclusive.mItem; }
  bool GetParallel() const { return mParallel == PARALLEL_ON; }
  bool GetChangeListRefused() const { return mExclusive.mChangeListRefused; }

  // ---- the books, copied under the copy's lock
  int64_t GetWriteTotal() const;
  uint32_t GetWriteMax() const;
  uint32_t GetReadMax() const;
  int64_t GetLoopTotal() const;
  uint32_t GetThreadMax() const;
  bool GetUpdateHash() const;
  int64_t GetChangesTotalBytes() const;
  int64_t GetChangesTotalExtents() const;
  KClientUsed GetClientUsed() const;
  int64_t GetStorageChangedPadded() const;
  int64_t GetStorageUsed() const;
  uint64_t GetDataProcessed() const;
  uint64_t GetUploadedTotalBytes() const;
  bool GetUploadAttempted() const;
  // Every range of the file was written and nothing is left to generate:
  // whatever failed was only the attributes of a write whose data landed
  // (KOpResult::GetOnlyAttributesFailed), never a read, a range's data or
  // anything before them.  Asked once the copy ended; in a copy that ran in
  // parallel another call may have stopped short of its pass without a
  // failure of its own, so only a copy in one thread can tell.
  bool GetDataWhole() const;

  // ---- the steps
  CallState BeforeMainLoopRequired(const KFileOpSession::Ptr& masterSession, const KFileOpSession::Ptr& slaveSession);
  void Step0StartMainLoopRequired(CallState& callState);
  bool Step1WantChangeConditional(CallState& callState);
  void Step2ReadChangeResult(CallState& callState, const KStatus& status, const KChangeList::Change& change);
  bool Step3WantExtentSignatureConditional(CallState& callState);
  int64_t GetSubfilePos(CallState& callState);
  void Step4ExtentSignatureResult(CallState& callState, const SignaturePtr& signature);
  bool Step5SetParallelConditional(CallState& callState);
  void Step6GenerateIOsRequired(CallState& callState);
  std::shared_ptr<IO> Step7BeforeReadRequired(CallState& callState);
  // `verdict`: a ReadVerdict.
  void Step8ReadResult(CallState& callState, const std::shared_ptr<IO>& io, int32_t verdict, const Buffer& buffer,
                       int64_t length, const std::string& reason, const std::string& chunkSha1);
  DataIO::Ptr Step9BeforeClientUsedRequired(CallState& callState);
  void Step10ClientUsedResult(CallState& callState, const DataIO::Ptr& io, const KOpResult::Ptr& result);
  // Any of the out pointers may be null.  A multi-range write never holds
  // the final range, so it is never a copy's final write.
  PutExtents Step11BeforeMultiWriteRequired(CallState& callState, int64_t* start, int64_t* length);
  uint64_t Step12MultiWriteResult(CallState& callState, const KOpResult::Ptr& result);
  DataIO::Ptr Step13BeforeWriteRequired(CallState& callState);
  void Step14WriteFileResult(CallState& callState, const DataIO::Ptr& io, const KOpResult::Ptr& result, bool patched,
                             uint64_t uploaded);
  bool Step15RestartMainLoopRequired(CallState& callState);
  void AfterMainLoopRequired(CallState& callState);

  void WriteComplete(CallState& callState, const KOpResult::Ptr& result, bool failureTolerated, uint64_t uploaded,
                     uint64_t covered);
  // `dataWritten`: the failure is a write's whose data landed (only its
  // attributes were not set).
  void FailedLocked(CallState& callState, bool dataWritten = false);
  // The whole-file SHA-1 as 40 hex digits; "partial_through_<bytes>_<digits>"
  // when only a head of the file was hashed; "not_updated" when it was not
  // computed.
  std::string GetHash() const;

  // ---- parallel copying (the copy's lock held by the caller where Locked)
  bool TryParallelLocked(CallState& callState, FirstIO first, FinalIO final);
  void EnqueueLocked();
  void DequeueLocked();
  void ReadStart();
  void ReadEnd();
  void WriteStart(int64_t offset);
  void WriteStart(const IO& io) { WriteStart(io.GetPos()); }
  void WriteEnd();
  // Writers waiting for their turn on the serialised slave session.
  size_t GetWaitingWriterCount() const;

  // ---- generation and read completion
  DataIO::Ptr GenerateIOExclusiveLocked(CallState& callState, Extents& extents);
  DataIO::Ptr GenerateIOSequentialExclusiveLocked(CallState& callState);
  DataIO::Ptr GenerateIOChangeListExclusiveLocked(CallState& callState);
  void MasterReadSuccess(CallState& callState, const std::shared_ptr<IO>& io, const Buffer& buffer, int64_t length,
                         const std::string& chunkSha1);
  void DumpReadSuccess(CallState& callState, const std::shared_ptr<IO>& io, const Buffer& buffer, int64_t length,
                       const std::string& chunkSha1);

  State(const CopyWork& work, const ItemPtr& item, Parallel parallel, ParallelRead parallelRead, Subfile subfile,
        Patch patch, int64_t patchBytes, uint64_t patchExtents, HardLink hardLink, UpdateHash updateHash,
        ClientUsed clientUsed, const std::string& diffReason, int64_t startPosition,
        const KClientUsed& clientUsedRecord, const std::string& signaturePath, int64_t readSize,
        const SyncObjectInfo::Ptr& initialInfo, const SetInfoCallback& finalInfo,
        const SyncObjectInfo::Ptr& masterDumpInfo, const KFileOpSession::Ptr& masterSession,
        const KFileOpSession::Ptr& masterDumpSession, const KFileOpSession::Ptr& slaveSerializedSession,
        const ChangeReaderPtr& changeReader);

 private:
  // Pushes the "no master/slave session" warning and fails the copy.
  void MissingSessionLocked(CallState& callState, const char* operation);
  // Change lists are made outside the engine: false, with the reason, for a
  // record that reaches past the master file or, in a copy that reads a
  // master dump, does not continue the dump file where the record before
  // ended.
  bool ChangeUsableExclusive(const KChangeList::Change& change, std::string* why) const;
  // Drops the change list (with a notice) and turns the copy into a copy of
  // the whole file from its start.
  void RefuseChangeListExclusiveLocked(CallState& callState, const std::string& why);
  ReadSuccessHandler MasterReadHandler();
  ReadSuccessHandler DumpReadHandler();

  MConst mConst;
  Parallel mParallel;
  KFileOpSession::Ptr mSlaveSerializedSession;
  std::mutex& mMutex;
  MExclusive mExclusive;
  MShared mShared;
};

// SHA-1 for the copy's whole-file hash, looked up once (a digest named by
// EVP_sha1() is looked up again at every initialisation).
const EVP_MD* KSyncCopySha1();
