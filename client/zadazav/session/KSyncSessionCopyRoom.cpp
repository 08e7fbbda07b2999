// The copies of a slave that runs out of space: a local disk (ENOSPC,
// EDQUOT) or a remote store that answers that it has no room (507
// Insufficient Storage).  A copy into a temporary that fails for want of
// space gives the temporary back (the driver, CopyFileGiveTemporaryBack); when
// other copies were writing beside it, the space was shared, and the file
// is copied again alone: once the copies under way have ended, with fresh
// copies waiting meanwhile.  So a slave that holds the earlier versions and
// one new file at a time takes every file in turn, while each file keeps its
// earlier version until its new one is whole.  A copy that failed alone is
// not tried again: the slave has no room for it.  Nor is one whose
// temporary stays because the file it was to replace is no longer there as
// it was (a store that removed it before it refused the move): that
// temporary is the file's only copy on the store.  A later run takes it up
// (TakeUpKeptTemporaryUnlocked): it takes the file's name by a move before
// anything else is written or removed, so that the store keeps a whole copy
// of the file however often it refuses, and the file is then compared and
// replaced as any earlier version.
//
// Runs on a worker thread without the work lock; the room's own lock is
// taken alone.
#include <cerrno>
#include <mutex>
#include <string>

#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/item/KSyncReportItem.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/utils/KZadAzavUtils.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;

namespace {

// The move over the file was answered as done, but the store does not show
// it: path, temporary, what it shows.
const long long kMoveNotDoneNotice = 481;

int64_t SizeOf(const SyncObjectInfo::ConstPtr& info) {
  return info && info->GetProperties() ? info->GetProperties()->GetSize() : -1;
}

}  // namespace

bool Info::_FailedForWantOfSpace() {
  KSyncError::KErrorLog failure;
  KSyncError::_Pop(&failure);
  KSyncError::_Push(failure);
  return failure.mCode == ENOSPC || failure.mCode == EDQUOT;
}

bool Info::CopyFileGiveTemporaryBack(const SyncItemPtr& item, const SyncObjectInfo::Ptr& temporary,
                                     bool replacedStands, bool attributesRefused) {
  // A remote store that refused the copy for want of room answered: it is
  // there to be asked, and what the temporary holds of the store's room
  // serves the other copies there too.  One that refused the temporary's
  // attributes answered too.
  const bool noRoom = _FailedForWantOfSpace();
  if (!temporary || (!noRoom && !attributesRefused)) return false;
  KSyncError::KErrorLog failure;
  KSyncError::_Pop(&failure);
  // Named by its file (the root of a run of one file has no path of its own).
  Replacement replacement;
  const bool replaced = GetReplacement(*item, &replacement);
  const kstring file = replaced ? replacement.mFile : item->GetPath();
  const std::string what = noRoom ? ", the temporary of a copy that the slave has no room for"
                                  : ", the temporary of a copy whose attributes the slave refused";
  if (!replacedStands) {
    ksyncsession::Debug(__LINE__, file + ": keeping " + temporary->GetPath() + what + ": " + file +
                                      " does not stand as it was, and it may be the file's only copy");
  } else {
    ksyncsession::Debug(__LINE__, file + ": removing " + temporary->GetPath() + what);
    // Its block signatures, stored under its own key, go with it.
    if (replaced)
      RemoveTemporary(replacement, temporary);
    else
      RemoveFile(*mSlaveFO, temporary);
  }
  KSyncError::_Push(failure);
  return !replacedStands;
}

int32_t Info::TakeUpKeptTemporaryUnlocked(const SyncItemPtr& item, SyncObjectInfo::Ptr* found, bool* looked) {
  *looked = false;
  found->reset();
  // Only a remote store's temporary carries a mark (a local one is told by
  // its inode, and a whole one is resumed, CheckForResume).
  Replacement replacement;
  if (mConfig->GetDiffOnly() || item->GetSlaveState() != ZADAZAV_COPY_STATE_DOES_NOT_EXIST ||
      !mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore() || !GetReplacesThroughTemporary(*item) ||
      !GetReplacement(*item, &replacement))
    return 0;
  *looked = true;
  *found = LookAtTemporaryUnlocked(replacement);
  const SyncObjectInfo::Ptr kept = *found;
  const SyncObjectInfo::ConstPtr keptConst = kept;
  if (!kept || kept->GetType() != SYNCITEM_TYPE_FILE || !keptConst->GetProperties() ||
      keptConst->GetProperties()->GetReplacementMark().empty())
    return 0;
  found->reset();
  const kstring& path = replacement.mFile;
  ksyncsession::Debug(__LINE__, path + ": taking up " + kept->GetPath() +
                                    ", a whole copy of the file, which the store shows nothing at the name of");
  if (MoveFileOver(*mSlaveFO, kept, path) != 0) return -1;
  // What the name shows is the file the step compares: it must hold the
  // temporary's data (a store that keeps no dead properties through a move
  // may show none of its attributes).
  const SyncObjectInfo::Ptr probe = std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, replacement.mPathType, path);
  SyncObjectInfo::Ptr moved;
  if (GetAttributes(*mSlaveFO, probe, &moved, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                    KFileOpSession::ATTRIBUTES_HASHES_ON, KFileOpSession::INCLUDE_PROPS_ON, nullptr) != 0)
    return -1;
  const SyncObjectInfo::ConstPtr shown = moved;
  std::string why;
  if (!shown || shown->GetType() != SYNCITEM_TYPE_FILE || !shown->GetProperties())
    why = path + " is not there";
  else if (SizeOf(shown) != SizeOf(keptConst))
    why = path + " holds " + std::to_string(SizeOf(shown)) + " bytes, not the temporary's " +
          std::to_string(SizeOf(keptConst));
  if (!why.empty()) {
    KNotice::_Fire(kMoveNotDoneNotice, ksyncsession::Origin(__LINE__), {path, kept->GetPath(), why});
    KSyncError::_PushError("replace file", "the move of " + kept->GetPath() + " over it was answered as done, but " +
                                               why, -1, "KSyncSession", path, true);
    return -1;
  }
  // Its block signatures are the file's now.
  if (mSignatureCache) mSignatureCache->Rename(replacement.mSignaturePath, _GetSignaturePath(*item));
  // The item's slave as a listing shows it: by the item's path, without
  // what only a fetch of the object alone tells.
  const SyncObjectInfo::Ptr named = std::make_shared<SyncObjectInfo>(*moved);
  named->SetPath(SyncObjectInfo::PATH_RELATIVE, item->GetPath());
  named->GetProperties()->SetEntityTag(kstring());
  named->GetProperties()->SetReplacementMark(kstring());
  SetItemSlaveInfoUnlocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, named, KSYNC_TRACE("TakeUpKeptTemporary"));
  return 1;
}

bool Info::KeepsLostFileUnlocked(const SyncObjectInfo::Ptr& temporary, bool masterMayHave) {
  // A run that deletes what the master no longer has takes a temporary
  // whose file the master lacks; one whose file the master may still have
  // is looked at as in any run, since the file's step may not have reached
  // its take-up (a change list that could not be opened, a read error).
  if (!temporary || (!mConfig->GetDontDeleteExtraFiles() && !masterMayHave) ||
      !mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore())
    return false;
  const kstring& at = temporary->GetPath();
  const size_t slash = at.rfind('/');
  const kstring folder = slash == kstring::npos ? kstring() : at.substr(0, slash + 1);
  const kstring head = KZadAzavUtils::GetReplacementHead(slash == kstring::npos ? at : at.substr(slash + 1));
  if (head.empty()) return false;
  const kstring file = folder + head;
  KSyncError::KErrorLog earlier;
  KSyncError::_Pop(&earlier);
  // A listing shows no temporary's mark: it is fetched alone.
  const auto fetch = [&](const kstring& path, SyncObjectInfo::Ptr* found) {
    const SyncObjectInfo::Ptr probe =
        std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, temporary->GetPathType(), path);
    return GetAttributes(*mSlaveFO, probe, found, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                         KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, nullptr);
  };
  SyncObjectInfo::Ptr kept, named;
  bool keep = true;
  if (fetch(at, &kept) == 0) {
    const SyncObjectInfo::ConstPtr held = kept;
    keep = held && held->GetType() == SYNCITEM_TYPE_FILE && held->GetProperties() &&
           !held->GetProperties()->GetReplacementMark().empty() && (fetch(file, &named) != 0 || !named);
  }
  KSyncError::_Push(earlier);
  if (keep)
    ksyncsession::Debug(__LINE__, file + ": keeping " + at +
                                      ", which may hold the only copy of the file: the store shows nothing at its name");
  return keep;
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
