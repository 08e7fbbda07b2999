// The copies of a slave that runs out of space: a local disk (ENOSPC,
// EDQUOT) or a remote store that answers that it has no room (507
// Insufficient Storage).  A copy into a temporary that fails for want of
// space gives the temporary back (the driver, CopyFileGiveSpaceBack); when
// other copies were writing beside it, the space was shared, and the file
// is copied again alone: once the copies under way have ended, with fresh
// copies waiting meanwhile.  So a slave that holds the earlier versions and
// one new file at a time takes every file in turn, while each file keeps its
// earlier version until its new one is whole.  A copy that failed alone is
// not tried again: the slave has no room for it.  Nor is one whose
// temporary stays because the file it was to replace is no longer there as
// it was (a store that removed it before it refused the move): that
// temporary is the file's only copy on the store, for the next run to take
// up.
//
// Runs on a worker thread without the work lock; the room's own lock is
// taken alone.
#include <cerrno>
#include <mutex>
#include <string>

#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/item/KSyncReportItem.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;

bool Info::_FailedForWantOfSpace() {
  KSyncError::KErrorLog failure;
  KSyncError::_Pop(&failure);
  KSyncError::_Push(failure);
  return failure.mCode == ENOSPC || failure.mCode == EDQUOT;
}

bool Info::CopyFileGiveSpaceBack(const SyncItemPtr& item, const SyncObjectInfo::Ptr& temporary,
                                 bool replacedStands) {
  // A remote store that refused the copy for want of room answered: it is
  // there to be asked, and what the temporary holds of the store's room
  // serves the other copies there too.
  if (!temporary || !_FailedForWantOfSpace()) return false;
  KSyncError::KErrorLog failure;
  KSyncError::_Pop(&failure);
  // Named by its file (the root of a run of one file has no path of its own).
  Replacement replacement;
  const bool replaced = GetReplacement(*item, &replacement);
  const kstring file = replaced ? replacement.mFile : item->GetPath();
  if (!replacedStands) {
    ksyncsession::Debug(__LINE__, file + ": keeping " + temporary->GetPath() +
                                      ", the temporary of a copy that the slave has no room for: " + file +
                                      " does not stand as it was, and it may be the file's only copy");
  } else {
    ksyncsession::Debug(__LINE__, file + ": removing " + temporary->GetPath() +
                                      ", the temporary of a copy that the slave has no room for");
    // Its block signatures, stored under its own key, go with it.
    if (replaced)
      RemoveTemporary(replacement, temporary);
    else
      RemoveFile(*mSlaveFO, temporary);
  }
  KSyncError::_Push(failure);
  return !replacedStands;
}

Session::SyncReturn Info::CopyFileStartWithRoom(const SyncItemPtr& item, int64_t resumeOffset,
                                                const KClientUsed& clientUsed, CopyFile::HardLink hardLink,
                                                const kstring& diffReason,
                                                const std::shared_ptr<KChangeList::Reader>& changeReader,
                                                uint64_t* dataProcessed, kstring* skipReason,
                                                bool resumeInTemporary, int64_t beganMicros) {
  CopyRoom& room = mCopyRoom;
  bool shared = false;
  uint64_t started = 0;
  {
    std::unique_lock<std::mutex> lock(room.mMutex);
    room.mCondition.wait(lock, [&room] { return room.mWaiting == 0 && !room.mAlone; });
    shared = room.mWriting > 0;
    started = ++room.mStarted;
    ++room.mWriting;
  }
  bool kept = false;
  SyncReturn copied = CopyFileStart(item, resumeOffset, clientUsed, hardLink, diffReason, changeReader,
                                    dataProcessed, skipReason, resumeInTemporary, beganMicros, &kept);
  const bool retry = copied == ZADAZAV_SYNC_FAILURE && !kept && GetReplacesThroughTemporary(*item) &&
                     _FailedForWantOfSpace() && !IsShutdownRequested();
  {
    std::lock_guard<std::mutex> lock(room.mMutex);
    --room.mWriting;
    shared = shared || room.mStarted > started;
    if (retry && shared) ++room.mWaiting;
  }
  room.mCondition.notify_all();
  if (!retry || !shared) return copied;

  {
    std::unique_lock<std::mutex> lock(room.mMutex);
    room.mCondition.wait(lock, [&room] { return room.mWriting == 0 && !room.mAlone; });
    --room.mWaiting;
    room.mAlone = true;
  }
  if (!IsShutdownRequested()) {
    ksyncsession::Debug(__LINE__, item->GetPath() + ": copying it again alone, the copies beside it ended");
    const std::shared_ptr<KSyncReportItem>& report = item->GetReportItem();
    if (report->GetItemAction() == KSyncReportItem::REPORT_ACTION_APPENDING)
      report->SetItemAction(KSyncReportItem::REPORT_ACTION_MODIFYING);
    copied = CopyFileStart(item, -1, mConfig->GetClientUsed() ? KClientUsed::_Initial : KClientUsed::_Invalid,
                           hardLink, diffReason, nullptr, dataProcessed, skipReason, false, beganMicros);
  }
  {
    std::lock_guard<std::mutex> lock(room.mMutex);
    room.mAlone = false;
  }
  room.mCondition.notify_all();
  return copied;
}
