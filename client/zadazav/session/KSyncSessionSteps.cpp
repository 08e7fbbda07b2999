// The item step dispatch: what the worker loop calls for an item in
// process_before_children_thread (5), process_after_children_thread (9) and
// process_after_children_parallel (10), by action, then by type and state;
// and the fetch of the attributes of sides that are still not_yet_known.
// All Relock: entered and left with the work lock held.
#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/item/KSyncItemType.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;
typedef KSyncReportItem Report;

namespace {

const long long kUnsupportedSlaveBase = 43000;  // + 22: the item's path
const long long kUnsupportedSlaveNumber = 22;
const long long kAttributesBase = 197000;       // + 1, engineering: path, side word
const long long kAttributesNumber = 1;

}  // namespace

void Info::InstallItemSteps() {
  mSteps.mSync = [this](KProcessWorkState& state, const SyncItemPtr& item,
                        const std::shared_ptr<CopyFile::State>& copy) -> SyncReturnConverter {
    return ProcessSyncItemRelock(state, item, copy);
  };
  mSteps.mDelete = [this](KProcessWorkState& state, const SyncItemPtr& item) -> SyncReturnConverter {
    return ProcessDeleteItemRelock(state, item);
  };
  mSteps.mSkip = [this](KProcessWorkState& state, const SyncItemPtr& item) -> SyncReturnConverter {
    return ProcessSkipItemRelock(state, item);
  };
  mSteps.mGetNotKnownAttributes = [this](KProcessWorkState& state, const SyncItemPtr& item) {
    return GetNotKnownAttributesRelock(state, item, KSYNC_TRACE("ProcessItemOneStepRelock"));
  };
}

// ------------------------------------------------------------ sync

Session::SyncReturn Info::ProcessSyncItemRelock(KProcessWorkState& state, const SyncItemPtr& item,
                                                const std::shared_ptr<CopyFile::State>& copy) {
  kassert(state.GetLocked());
  // The sides as they are now, without a reference of our own: each is read
  // only before the first step below that may change it, and an unchanged
  // item (the common case) then costs no count on its information.
  SyncObjectInfo* const master = item->GetMasterInfo().get();
  SyncObjectInfo* const slave = item->GetHasSlaveInfo() ? item->GetSlaveInfo().get() : nullptr;
  const std::shared_ptr<Report>& report = item->GetReportItem();
  const ItemState itemState = item->GetState();
  const char* const reason = KSYNC_TRACE("ProcessSyncItemRelock");  // built into a note only when used
  SyncReturn result = ZADAZAV_SYNC_SUCCESS;
  bool settled = false;

  const ItemCopyState slaveState = item->GetSlaveState();
  if (slaveState == ZADAZAV_COPY_STATE_NOT_KNOWN || slaveState == ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR ||
      (slave && slave->GetType() == SYNCITEM_TYPE_ERROR)) {
    settled = true;
  } else if (master && master->GetProperties() &&
             master->GetProperties()->GetFilterState() == SYNCFILTER_STATE_INCOMPATIBLE) {
    settled = true;
    if (itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD) {
      KSyncError::_Push("sync", "master incompatible with filter", 22, "KSyncSession", item->GetPath(), true,
                        mMasterFO->GetSysInfo()->IsRemoteNetworkFileStore() ? KZadAzavError::TH_ERROR
                                                                            : KZadAzavError::TH_WARNING);
      result = ZADAZAV_SYNC_FAILURE;
    }
  } else if (slaveState != ZADAZAV_COPY_STATE_DOES_NOT_EXIST && slave && master &&
             master->GetType() != slave->GetType()) {
    const SyncItemType slaveType = slave->GetType();
    // A named pipe, socket or device node below the root (which another
    // user may make at a name in a folder open to all) is removed by its
    // name as a file or link there is, never opened: the master's item
    // takes the name in this run.  Only what no removal by name may end (a
    // root, a kind this system does not know) stays in the item's way.
    const bool slaveRemovable = item->GetParent() && SyncItemTypeIsSpecial(slaveType);
    const bool slaveSyncable = slaveType == SYNCITEM_TYPE_DIRECTORY || slaveType == SYNCITEM_TYPE_FILE ||
                               slaveType == SYNCITEM_TYPE_SYMLINK || slaveRemovable;
    if (itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD) {
      if (mConfig->GetDiffOnly()) {
        settled = true;
        mSyncStats->TypesDiffer();
        const char* text = nullptr;
        switch (master->GetType()) {
          case SYNCITEM_TYPE_DIRECTORY: text = "Existing item not a directory."; break;
          case SYNCITEM_TYPE_FILE: text = "Existing item not a regular file."; break;
          case SYNCITEM_TYPE_SYMLINK: text = "Target is not a symlink."; break;
          default: kdesire(item->GetActionIsSkip()); break;
        }
        if (text) mSyncStats->LogDiffEvent(item->GetPath(), text);
        report->SetItemReason(Report::REPORT_REASON_DIFF_ONLY);
        report->TrySetItemAction(Report::REPORT_ACTION_SKIPPING);
        report->SetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
      } else if (!slaveSyncable) {
        settled = true;
        // The item's line names what stands in its way, not the master's
        // kind, which is supported.
        report->SetItemType(slaveType);
        report->SetItemReason(Report::REPORT_REASON_UNSUPPORTED);
        report->SetItemAction(Report::REPORT_ACTION_SKIPPING);
        report->SetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
        KNotice::_FireVariant(kUnsupportedSlaveBase, KTranslationNone, kUnsupportedSlaveNumber,
                              ksyncsession::Origin(__LINE__), {item->GetPath()});
      } else {
        report->SetItemReason(Report::REPORT_REASON_TYPES_DIFFER);
        // A directory is moved aside; a file, link or special file is
        // replaced, which leaves the slave side does_not_exist for the
        // handlers below.
        const bool directory = slaveType == SYNCITEM_TYPE_DIRECTORY;
        const int changed = directory ? ProcessSyncItemMoveBeforeChildrenRelock(state, item)
                                      : ProcessSyncItemReplaceBeforeChildrenRelock(state, item);
        if (changed == -1) {
          result = ZADAZAV_SYNC_FAILURE;
          settled = true;
          if (directory) ProcessSkipDirectoryRelock(state, item);
        }
      }
    } else if (itemState == ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD) {
      if (mConfig->GetDiffOnly()) {
        settled = true;
      } else {
        const auto found = mWork.mMove.mFrom.find(item->GetPath());
        if (found == mWork.mMove.mFrom.end() || found->second->GetRenameStatus() != 0) {
          settled = true;
        } else if (master->GetType() != SYNCITEM_TYPE_DIRECTORY) {
          SetItemSlaveDeletedLocked(item, reason);
        }
      }
    } else {
      kassert(itemState == ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_PARALLEL);
    }
  }

  if (result == ZADAZAV_SYNC_FAILURE && itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD) {
    ksyncsession::Debug(__LINE__, "Can not sync " + ::ToString(item->GetType()));
    report->SetItemReason(Report::REPORT_REASON_READ_ERROR);
    report->TrySetItemAction(Report::REPORT_ACTION_SKIPPING);
    report->TrySetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
  }
  if (result != ZADAZAV_SYNC_SUCCESS || settled) return result;

  switch (item->GetType()) {
    case SYNCITEM_TYPE_INVALID:
    case SYNCITEM_TYPE_NOT_YET_KNOWN:
    case SYNCITEM_TYPE_NOT_KNOWN:
      kassert(0);
      return ZADAZAV_SYNC_FAILURE;
    case SYNCITEM_TYPE_DIRECTORY:
      if (itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD)
        return ProcessSyncDirectoryBeforeChildrenRelock(state, item) == -1 ? ZADAZAV_SYNC_FAILURE : ZADAZAV_SYNC_SUCCESS;
      kassert(itemState == ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD);
      return ProcessSyncDirectoryAfterChildrenRelock(state, item) == -1 ? ZADAZAV_SYNC_FAILURE : ZADAZAV_SYNC_SUCCESS;
    case SYNCITEM_TYPE_FILE:
      if (itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD) return ZADAZAV_SYNC_SUCCESS;
      // The file step itself runs without the lock; a fresh step's caller
      // goes on without it (see the header).
      if (!copy && itemState == ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD) state.Unlock();
      return ProcessSyncFileRelock(state, item, copy);
    case SYNCITEM_TYPE_SYMLINK:
      if (itemState != ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD) return ZADAZAV_SYNC_SUCCESS;
      return ProcessSyncSymLinkRelock(state, item) == -1 ? ZADAZAV_SYNC_FAILURE : ZADAZAV_SYNC_SUCCESS;
    default:
      kdesire(item->GetActionIsSkip());
      return ZADAZAV_SYNC_FAILURE;
  }
}

// ------------------------------------------------------------ skip

Info::OpRet Info::ProcessSkipItemRelock(KProcessWorkState& state, const SyncItemPtr& item) {
  const ItemAction action = item->GetAction();
  const SyncItemType type =
      item->GetSlaveType() == SYNCITEM_TYPE_DIRECTORY ? SYNCITEM_TYPE_DIRECTORY : item->GetType();
  if (item->GetState() == ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD) {
    if (action == ZADAZAV_ACTION_SKIP_MOVE_FROM) ProcessSkipItemMoveFromLocked(item);
    if (action == ZADAZAV_ACTION_SKIP_MOVE_TO) ProcessSkipItemMoveToLocked(item);
    return 0;
  }
  if (action == ZADAZAV_ACTION_SKIP_MOVE_FROM) return 0;
  kassert(item->GetState() == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD);
  // an object the master no longer holds, kept: not as an item of its own
  // where it is a name's the master holds now
  kstring masterName;
  if (action == ZADAZAV_ACTION_SKIP && MasterNameStandsForRelock(state, item, &masterName)) {
    FoldIntoMasterNameLocked(item, masterName);
    return 0;
  }
  OpRet result = 0;
  switch (type) {
    case SYNCITEM_TYPE_INVALID:
    case SYNCITEM_TYPE_NOT_YET_KNOWN:
      kassert(0);
      break;
    case SYNCITEM_TYPE_DIRECTORY:
      result = ProcessSkipDirectoryRelock(state, item);
      break;
    case SYNCITEM_TYPE_NOT_KNOWN:
      // A file that neither side holds now, whose record says that its last
      // copy failed once it had written: the temporary it may have left is
      // no copy of anything the master has, and goes in a run that deletes
      // what the master no longer has (it stays otherwise, as any whole copy
      // of a file the store lost).
      if (item->GetMasterState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST &&
          item->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST && !mConfig->GetDontDeleteExtraFiles() &&
          !mConfig->GetDiffOnly() && !mWork.mTemporariesMaybeLeft.empty() &&
          mWork.mTemporariesMaybeLeft.erase(item->GetPath()) != 0) {
        KProcessWorkUnlock unlock(state);
        RemoveLeftTemporaryUnlocked(item);
      }
      break;
    default:
      break;
  }
  item->GetReportItem()->TrySetItemResult(action == ZADAZAV_ACTION_SKIP_MOVE_TO ? Report::REPORT_RESULT_SYNCED
                                                                               : Report::REPORT_RESULT_NOT_SYNCED);
  return result;
}

// ------------------------------------------------------------ delete

int Info::ProcessDeleteItemRelock(KProcessWorkState& state, const SyncItemPtr& item) {
  kassert(item);
  const ItemState itemState = item->GetState();
  kassert(itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD ||
          itemState == ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD);
  const ItemAction action = item->GetAction();
  kassert(action != ZADAZAV_ACTION_DELETE || !mConfig->GetDontDeleteExtraFiles());
  const kstring reason = KSYNC_TRACE("ProcessDeleteItemRelock");
  SkipDelete skipDelete = SKIP_DELETE_OFF;
  if (mConfig->GetDiffOnly()) {
    skipDelete = SKIP_DELETE_ON;
    if (itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD) {
      const std::shared_ptr<Report>& report = item->GetReportItem();
      report->SetItemAction(Report::REPORT_ACTION_DELETING);
      report->SetItemReason(Report::REPORT_REASON_DIFF_ONLY);
      report->SetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
      if (action == ZADAZAV_ACTION_DELETE) {
        const kstring path = item->GetPath();
        KProcessWorkUnlock unlock(state);
        mSyncStats->LogDiffEvent(path, "Does not exist on master.");
      }
    }
  } else if (itemState == ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD && item->GetHasSlaveInfo() &&
             item->GetSlaveInfo()->GetProperties()) {
    const SyncObjectInfo::Ptr slave = item->GetSlaveInfo();
    const SyncObjectInfo::Ptr filtered = FilterPutOrDeleteSlaveInfo(item, slave, KFileOps::FILTER_ACTION_DELETE);
    const SyncPropMask mask = filtered ? GetDifferenceMapRaw(slave, filtered, nullptr) : 0;
    if (mask != 0) {
      int32_t changed;
      {
        KProcessWorkUnlock unlock(state);
        changed = ChangeAttributes(*mSlaveFO, filtered, mask);
      }
      if (changed != 0)
        item->SetSlaveMetaInconsistent(reason);
      else
        SetItemSlaveInfoLocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, filtered, reason);
    }
  }

  // Nothing is removed, before anything below it is looked at, that a name
  // the master holds now is on the slave (a name changed only in case, on a
  // file system that does not tell case apart): that name's step keeps it.
  kstring masterName;
  if (skipDelete == SKIP_DELETE_OFF && itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD &&
      MasterNameStandsForRelock(state, item, &masterName)) {
    FoldIntoMasterNameLocked(item, masterName);
    return 0;
  }
  switch (item->GetType()) {
    case SYNCITEM_TYPE_INVALID:
    case SYNCITEM_TYPE_NOT_YET_KNOWN:
    case SYNCITEM_TYPE_NOT_KNOWN:
      kassert(0);
      return -1;
    case SYNCITEM_TYPE_DIRECTORY:
      return ProcessDeleteDirectoryRelock(state, item, skipDelete);
    case SYNCITEM_TYPE_FILE:
    case SYNCITEM_TYPE_SYMLINK:
    case SYNCITEM_TYPE_BLOCK_SPECIAL:
    case SYNCITEM_TYPE_CHAR_SPECIAL:
    case SYNCITEM_TYPE_FIFO:
    case SYNCITEM_TYPE_SOCKET:
      if (itemState != ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD) return 0;
      return ProcessDeleteFileOrLinkAfterChildrenRelock(state, item, skipDelete);
    default:
      kdesire(item->GetActionIsSkip());
      return -1;
  }
}

// ------------------------------------------------------------ attributes not yet known

int Info::GetNotKnownAttributesRelock(KProcessWorkState& state, const SyncItemPtr& item, const kstring& reasonIn) {
  const kstring reason = reasonIn + KSYNC_TRACE("GetNotKnownAttributesRelock");
  const SyncItemPtr parent = item->GetParent();
  const bool parentBlocks =
      parent && (parent->GetActionIsSkip() || parent->GetAction() == ZADAZAV_ACTION_DELETE_EXCLUDE);
  int masterResult = 1;
  if (item->GetMasterState() == ZADAZAV_COPY_STATE_NOT_YET_KNOWN && !item->GetActionIsSkip() && !parentBlocks)
    masterResult = GetNotKnownCopyAttributesRelock(state, item, ZADAZAV_COPY_INDEX_MASTER,
                                                   KFileOpSession::NOT_FOUND_OK_OFF, reason);
  if (item->GetMasterState() == ZADAZAV_COPY_STATE_NOT_YET_KNOWN)
    SetItemMasterInfoLocked(item, ZADAZAV_COPY_STATE_NOT_KNOWN,
                            SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_NOT_KNOWN, SyncObjectInfo::PATH_RELATIVE,
                                                                item->GetPath()),
                            reason);
  int slaveResult = 1;
  if (item->GetSlaveState() == ZADAZAV_COPY_STATE_NOT_YET_KNOWN &&
      (!item->GetActionIsSkip() || mWork.mManifest.mSlaveWrite))
    slaveResult = GetNotKnownCopyAttributesRelock(state, item, ZADAZAV_COPY_INDEX_SLAVE,
                                                  KFileOpSession::NOT_FOUND_OK_ON, reason);
  if (item->GetSlaveState() == ZADAZAV_COPY_STATE_NOT_YET_KNOWN)
    SetItemSlaveInfoLocked(item, ZADAZAV_COPY_STATE_NOT_KNOWN,
                           SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_NOT_KNOWN, SyncObjectInfo::PATH_RELATIVE,
                                                               item->GetPath()),
                           reason);
  // A master that could not be read matters no more once a rule leaves the
  // item out (excluded, below a folder moved aside); an item skipped for
  // that very failure (its type an error) is one of the run's failures.
  const ItemAction action = item->GetAction();
  if (action == ZADAZAV_ACTION_DELETE_EXCLUDE || (item->GetActionIsSkip() && action != ZADAZAV_ACTION_SKIP_ERROR))
    masterResult = 1;
  return masterResult != 1 ? masterResult : slaveResult;
}

int Info::GetNotKnownCopyAttributesRelock(KProcessWorkState& state, const SyncItemPtr& item, ItemCopyIndex index,
                                          KFileOpSession::NotFoundOk notFoundOk, const kstring& reasonIn) {
  const kstring reason = reasonIn + KSYNC_TRACE("GetNotKnownCopyAttributesRelock");
  const bool master = index == ZADAZAV_COPY_INDEX_MASTER;
  KFileOps* ops = master ? mMasterFO.get() : mSlaveFO.get();
  if (master)
    ++mWork.mStats.mGetAttributesMasterNotKnown;
  else
    ++mWork.mStats.mGetAttributesSlaveNotKnown;
  kassert(ops);
  kassert((master ? item->GetMasterState() : item->GetSlaveState()) == ZADAZAV_COPY_STATE_NOT_YET_KNOWN);
  const SyncObjectInfo::Ptr own = master ? item->GetMasterInfo() : item->GetSlaveInfo();
  const SyncObjectInfo::Ptr other = master ? item->GetSlaveInfo() : item->GetMasterInfo();
  SyncObjectInfo::Ptr asked;
  if (own && own->GetType() != SYNCITEM_TYPE_INVALID)
    asked = own;
  else if (other && other->GetType() != SYNCITEM_TYPE_INVALID)
    asked = other;
  kassert(asked);
  const bool hashes = GetAllowHash(item, index);
  SyncObjectInfo::Ptr found;
  int32_t status;
  {
    KProcessWorkUnlock unlock(state);
    status = GetAttributes(*ops, asked, &found, notFoundOk, KFileOpSession::DO_NOT_LOG_OFF,
                           hashes ? KFileOpSession::ATTRIBUTES_HASHES_ON : KFileOpSession::ATTRIBUTES_HASHES_OFF,
                           KFileOpSession::INCLUDE_PROPS_ON, nullptr);
  }
  auto set = [&](ItemCopyState copyState, const SyncObjectInfo::Ptr& info) {
    if (master)
      SetItemMasterInfoLocked(item, copyState, info, reason);
    else
      SetItemSlaveInfoLocked(item, copyState, info, reason);
  };
  if (status < 0) {
    KNotice::_FireVariant(kAttributesBase, KTranslationNone, kAttributesNumber, ksyncsession::Origin(__LINE__, true),
                          {item->GetPath(), master ? "master" : "slave"});
    set(ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR,
        SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_ERROR, SyncObjectInfo::PATH_RELATIVE, asked->GetPath()));
    return -1;
  }
  if (!found) {
    set(ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr);
    return 0;
  }
  set(ZADAZAV_COPY_STATE_WITH_PROPERTIES, found);
  if (found->GetProperties() && !found->GetProperties()->GetHash().empty())
    item->GetReportItem()->Set(master ? _mHashSourceMaster : _mHashSourceSlave, "get");
  return 1;
}
