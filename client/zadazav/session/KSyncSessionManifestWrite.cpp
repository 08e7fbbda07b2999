// Manifest writing and close: each completed item's slave state becomes one
// record of the new manifest, in manifest path order (an item is written only
// when it is on the leftmost branch of the tree, so that no smaller path can
// still come); at the end of the walk the input is closed, the output gets
// its trailer and replaces the current manifest.
//
// The write step takes the item's record (its path and slave information)
// and completes the item, which may put the next waiting item on the
// leftmost branch; it takes those in turn, then writes the records taken
// with the work lock released, up to kWriteFlushRecords in one write(2).
// While it writes, other workers go on taking records (up to a bound),
// which it writes next, in
// the order taken; no other step writes.  So the records stay in path
// order, taking and writing overlap, and the workers meet at the lock once
// per batch rather than once per record.
//
// A failed record write (a full disk) is one warning of the run: the output
// is given up, the current manifest stays as it was, the walk goes on.
#include <mutex>
#include <utility>
#include <vector>

#include "zadazav/item/ObjectRecord.h"
#include "zadazav/manifest/KSyncLocalFile.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;

namespace {

const long long kWriteErrorBase = 136000;       // errno family: "errno", number, text, output path
const long long kCloseInputErrorBase = 102000;  // errno family: "errno", number, text, input path
// Records a write step takes before it writes them.
const size_t kWriteBatch = 64;
// Records taken while a write is under way that wait for it, at most; beyond
// that the items wait in their queue.
const size_t kWritePending = 4096;
// Records held in the writer, at most, before they are written in one go.
const size_t kWriteFlushRecords = 256;

}  // namespace

Info::ManifestWriteTurn Info::GetManifestWriteTurnLocked(const SyncItem& item) const {
  const ItemCopyState slaveState = item.GetSlaveState();
  if (!mWork.mManifest.mSlaveWrite || item.GetAction() == ZADAZAV_ACTION_SKIP_MOVE_FROM ||
      slaveState == ZADAZAV_COPY_STATE_DOES_NOT_EXIST || slaveState == ZADAZAV_COPY_STATE_DELETED ||
      !item.GetHasSlaveInfo() || item.GetSlaveInfo()->GetType() == SYNCITEM_TYPE_INVALID)
    return MANIFEST_WRITE_NO_RECORD;
  const SyncItem* parent = item.GetParentPointer();
  if (parent && parent->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL) return MANIFEST_WRITE_WAITS;
  if (item.GetSlaveAncestorNotKnown()) return MANIFEST_WRITE_ANCESTOR_NOT_KNOWN;
  if (!(item.GetBranch() & ZADAZAV_BRANCH_LEFTMOST)) return MANIFEST_WRITE_WAITS;
  return MANIFEST_WRITE_RECORD;
}

bool Info::GetManifestWriteTopWaitsLocked() const {
  return mSteps.mWriteManifestWaits && mSteps.mWriteManifestWaits(*mWork.mWaitManifestWrite.top());
}

Session::WorkReturn Info::ProcessItemWriteManifestLocked(KProcessWorkState& state, const SyncItemPtr& item) {
  static const kstring reason = KSYNC_TRACE("ProcessItemWriteManifestLocked");
  MWork::Manifest& m = mWork.mManifest;
  switch (GetManifestWriteTurnLocked(*item)) {
    case MANIFEST_WRITE_NO_RECORD:
      SetItemStateLocked(item, ZADAZAV_STATE_COMPLETE, reason);
      return ZADAZAV_WORK_PROGRESS;
    case MANIFEST_WRITE_WAITS:
      return ZADAZAV_WORK_NONE;
    case MANIFEST_WRITE_ANCESTOR_NOT_KNOWN:
      ++mWork.mStats.mManifestOmittedEntryUnknownAncestor;
      SetItemStateLocked(item, ZADAZAV_STATE_COMPLETE, reason);
      return ZADAZAV_WORK_PROGRESS;
    case MANIFEST_WRITE_RECORD:
      break;
  }

  const SyncObjectInfo::Ptr slave = item->GetSlaveInfo();
  kassert(slave && slave->GetProperties());
  kassert(slave->GetProperties()->GetDataState() != SYNCITEM_STATE_INVALID &&
          slave->GetProperties()->GetMetaState() != SYNCITEM_STATE_INVALID);
  bool writing;
  {
    std::lock_guard<std::mutex> batchLock(m.mWriteBatchMutex);
    if (m.mSlaveWriteActive && m.mWriteBatch.size() >= kWritePending) return ZADAZAV_WORK_NONE;
    // The item, not a copy of its path: its path never changes, and the
    // writer reads it with the lock released.
    m.mWriteBatch.emplace_back(item, slave);
    writing = m.mWriteBatchTaking || m.mSlaveWriteActive;
  }
  SetItemStateLocked(item, ZADAZAV_STATE_COMPLETE, reason);
  // A write under way writes this record too, after those taken before it.
  if (writing) return ZADAZAV_WORK_PROGRESS;

  // The first record of a batch: the items that completing it lets through
  // are taken by their own steps, in queue (path) order. No write is under
  // way meanwhile, and only a holder of the work lock starts one, so the
  // batch is this step's alone.
  m.mWriteBatchTaking = true;
  while (m.mWriteBatch.size() < kWriteBatch && m.mSlaveWrite && !mWork.mWaitManifestWrite.empty() &&
         !GetManifestWriteTopWaitsLocked() && ProcessQueueRelock(state, mWork.mWaitManifestWrite, reason) != ZADAZAV_WORK_NONE) {
  }
  m.mWriteBatchTaking = false;
  return ProcessItemWriteManifestRelock(state, item);
}

Session::WorkReturn Info::ProcessItemWriteManifestRelock(KProcessWorkState& state, const SyncItemPtr&) {
  MWork::Manifest& m = mWork.mManifest;
  kassert(!m.mWriteBatchTaking);
  const boost::shared_ptr<KRecordStore::WriteSequential> writer = m.mSlaveWrite;
  kassert(writer);
  {
    std::lock_guard<std::mutex> batchLock(m.mWriteBatchMutex);
    kassert(!m.mSlaveWriteActive && !m.mWriteBatch.empty());
    m.mSlaveWriteActive = true;
  }
  // Each worker encodes its records straight into one reused line (the
  // writer keeps none).
  thread_local SyncObjectRecord::Builder builder;
  std::vector<std::pair<SyncItemPtr, SyncObjectInfo::Ptr>> batch;
  KStatus status = KStatus::_Success();
  size_t written = 0;
  size_t held = 0;
  // Other workers go on taking records while these are written; they are
  // written in the order taken, until none is left. The writer meets the
  // takers at the batch's own mutex only: it takes the work lock again once
  // it is done.
  state.Unlock();
  for (;;) {
    bool bounded;
    {
      std::lock_guard<std::mutex> batchLock(m.mWriteBatchMutex);
      // Done: a record taken from now on starts a write of its own. After a
      // failure the write stays under way until the output is given up.
      if (m.mWriteBatch.empty() && status.GetSuccess()) m.mSlaveWriteActive = false;
      if (!m.mSlaveWriteActive || !status.GetSuccess()) break;
      bounded = m.mWriteBatch.size() >= kWritePending;
      batch.swap(m.mWriteBatch);
    }
    // items held back by the bound may be taken now
    if (bounded) {
      state.Lock();
      mWork.mWorkCondition.notify_all();
      state.Unlock();
    }
    // The slave informations were made long before (most of them read from
    // the previous manifest): their memory is fetched a few records ahead.
    for (size_t i = 0; i < batch.size() && i < 3; ++i) SyncObjectRecord::_Prefetch(batch[i].second, 2 - i);
    for (size_t i = 0; i < batch.size(); ++i) {
      for (int stage = 0; stage < 3; ++stage)
        if (i + 1 + stage < batch.size()) SyncObjectRecord::_Prefetch(batch[i + 1 + stage].second, stage);
      const SyncObjectInfo& slave = *batch[i].second;
      const kstring& path = batch[i].first->GetPath().empty() ? slave.GetPath() : batch[i].first->GetPath();
      status = writer->HoldEncoded(path, builder.LineFor(slave, path, slave.GetRecordLine()));
      if (!status.GetSuccess()) break;
      ++held;
      if (held == kWriteFlushRecords) {
        status = writer->Flush();
        if (!status.GetSuccess()) break;
        written += held;
        held = 0;
      }
    }
    // what is held goes out before the batch is done: nothing stays held
    // while no write is under way
    if (status.GetSuccess()) status = writer->Flush();
    if (status.GetSuccess()) written += held;
    held = 0;
    batch.clear();
  }
  state.Lock();
  mWork.mStats.mManifestWriteCount += written;
  if (status.GetSuccess()) return ZADAZAV_WORK_PROGRESS;
  const kstring path = mManifest.mNewPath;
  ReportManifestFailure(kWriteErrorBase, "manifest output write", status, path, MANIFEST_REPORT_WARNING, __LINE__);
  IncrementOtherWarnings();
  m.mSlaveWrite.reset();
  {
    std::lock_guard<std::mutex> batchLock(m.mWriteBatchMutex);
    m.mWriteBatch.clear();
    m.mSlaveWriteActive = false;
  }
  return ZADAZAV_WORK_ERROR;
}

Session::WorkReturn Info::ProcessWorkCompleteManifestLocked() {
  MWork::Manifest& m = mWork.mManifest;
  WorkReturn result = ZADAZAV_WORK_NONE;
  if (m.mSlaveRead) {
    const KStatus status = m.mSlaveRead->Close();
    if (!status.GetSuccess()) {
      ReportManifestFailure(kCloseInputErrorBase, "close manifest input", status, mManifest.mCurrentPath,
                            MANIFEST_REPORT_ERROR, __LINE__);
      m.mSlaveWrite.reset();
      result = ZADAZAV_WORK_ERROR;
    }
    m.mSlaveRead.reset();
  }
  if (m.mSlaveWrite) {
    KSyncStats::Count files = 0, directories = 0, third = 0, fourth = 0;
    KSyncManifest::Trailer trailer;
    mSyncStats->GetErrorStats(KZadAzavError::TH_ERROR, files, directories, third, fourth);
    trailer.SetErrorCount(files + directories);
    mSyncStats->GetErrorStats(KZadAzavError::TH_WARNING, files, directories, third, fourth);
    trailer.SetWarningCount(files + directories);
    const KStatus status = m.mSlaveWrite->Close(trailer.Marshal().get());
    if (!status.GetSuccess()) {
      ksyncsession::Debug(__LINE__, mManifest.mNewPath + " close manifest output failed with " +
                                        status.GetDescription() + " " + std::to_string(status.GetErrno()));
      result = ZADAZAV_WORK_ERROR;
    }
    if (result == ZADAZAV_WORK_NONE && mWork.mShutdown == SHUTDOWN_NOT &&
        KSyncLocalFile::Rename(mManifest.mNewPath, mManifest.mCurrentPath, "close manifest rename new to current") != 0)
      result = ZADAZAV_WORK_ERROR;
    m.mSlaveWrite.reset();
  }
  if (result == ZADAZAV_WORK_ERROR &&
      KSyncLocalFile::RemoveIfExists(mManifest.mCurrentPath, "error closing manifest remove input") != -1)
    KSyncLocalFile::RemoveIfExists(mManifest.mNewPath, "error closing manifest remove output");
  return result;
}
