// Deletions: slave objects without a master (action delete, only with
// allow_delete) or excluded ones (delete_exclude) are removed bottom-up: a
// directory's children in their own steps, the directory after them once
// its slave children count is 0.  Before its children a directory only
// makes sure its slave children are known.  In a compare-only run nothing
// is removed.  The slave root never gets a delete action (the decision
// rules turn that into a skip).
//
// A slave directory that its before-children step found already gone counts
// as removed in its after-children step too: success, with the report of
// the first step kept.
#include <cerrno>

#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "platform/TovriException.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/item/KSyncItemType.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncReportItem Report;

namespace {

const long long kNotEmptyBase = 151000;  // errno family: "errno", number, text, path
const char kModule[] = "KSyncSession";
const KSyncStats::Count kLinkBytes = 4096;

}  // namespace

int Info::ProcessDeleteDirectoryRelock(KProcessWorkState& state, const SyncItemPtr& item, SkipDelete skipDelete) {
  const ItemAction action = item->GetAction();
  kassert(action == ZADAZAV_ACTION_DELETE || action == ZADAZAV_ACTION_DELETE_EXCLUDE);
  kassert(item->GetType() == SYNCITEM_TYPE_DIRECTORY);
  kassert(mConfig);
  const ItemState itemState = item->GetState();
  kassert(itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD ||
          itemState == ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD);
  const kstring reason = KSYNC_TRACE("ProcessDeleteDirectoryRelock");
  const kstring path = item->GetPath();
  const ItemCopyState slaveState = item->GetSlaveState();
  // A slave directory without a record of its own in the manifest (one the
  // run moved aside, one a slave listing found) has children the manifest
  // does not name: it is listed, and its contents removed, in this run.
  // Marked so, its record says so too if it cannot be removed.
  if (mWork.mManifest.mSlaveRead && itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD &&
      item->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL && item->GetHasSlaveInfo() &&
      item->GetSlaveInfo()->GetType() == SYNCITEM_TYPE_DIRECTORY)
    item->SetSlaveDataInconsistent(reason);
  const bool mustList = !mWork.mManifest.mSlaveRead || item->GetSlaveDataState() == SYNCITEM_STATE_INCONSISTENT ||
                        slaveState == ZADAZAV_COPY_STATE_NOT_KNOWN || slaveState == ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR;
  const bool props = GetAllowProps(item, ZADAZAV_COPY_INDEX_SLAVE);
  IncrementProcessDirCountLocked();
  int result = -1;
  const std::shared_ptr<Report>& report = item->GetReportItem();

  if (skipDelete == SKIP_DELETE_ON && !mWork.mManifest.mSlaveWrite) {
    if (itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD &&
        item->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL)
      SetSlaveChildrenStateLocked(item, ZADAZAV_COPY_CHILDREN_NOT_KNOWN, reason);
    result = 0;
  } else if (slaveState == ZADAZAV_COPY_STATE_NOT_KNOWN || slaveState == ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR ||
             (item->GetHasSlaveInfo() && item->GetSlaveInfo()->GetType() == SYNCITEM_TYPE_ERROR)) {
    KSyncError::_PushError("delete", "error determining type", -1, kModule, path, true);
  } else if (itemState == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD) {
    if (!mustList) {
      result = 0;
    } else {
      if (mWork.mManifest.mSlaveRead) ++mWork.mStats.mReadDirectorySlaveManifestInconsistent;
      ListingPtr listing;
      Temporaries temporaries;
      const int listed = GetDirListingRelock(
          state, *mSlaveFO, item->GetSlaveInfo(), &listing, KFileOpSession::NOT_FOUND_OK_ON,
          KFileOpSession::DO_NOT_LOG_ON, KFileOpSession::ATTRIBUTES_HASHES_OFF,
          props ? KFileOpSession::INCLUDE_PROPS_ON : KFileOpSession::INCLUDE_PROPS_OFF,
          mConfig->GetDiffOnly() ? nullptr : &temporaries);
      if (!temporaries.empty()) KeepTemporariesLocked(path, std::move(temporaries), false, nullptr);
      if (listed < 0) {
        SetSlaveChildrenStateLocked(item, ZADAZAV_COPY_CHILDREN_NOT_KNOWN, reason);
        result = listed;
      } else if (listed == 0) {
        ksyncsession::Debug(__LINE__, "Directory " + path + " already deleted.");
        SetItemSlaveDeletedLocked(item, reason);
        report->SetItemAction(Report::REPORT_ACTION_SKIPPING);
        report->SetItemReason(Report::REPORT_REASON_REMOTE_MISSING);
        report->SetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
        result = 0;
      } else {
        PopulateChildrenSlaveInfoLocked(item, listing, reason);
        result = 1;
      }
    }
  } else if (skipDelete == SKIP_DELETE_ON) {
    result = 0;
  } else if (item->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST) {
    // gone before its children were looked at: nothing left to remove
    result = 0;
  } else {
    if (item->GetSlaveChildrenCount() != 0) {
      KSyncError::_PushError("delete", "directory not empty", -1, kModule, path, true);
      KNotice::_FireVariant(kNotEmptyBase, KTranslationErrno, ENOTEMPTY, ksyncsession::Origin(__LINE__),
                            {"errno", std::to_string(ENOTEMPTY), Tovri::ErrnoToKString(ENOTEMPTY), path});
    } else {
      const SyncObjectInfo::Ptr slave = item->GetSlaveInfo();
      // Temporaries of replacements go first: a local folder is removed only
      // when empty.  One that was not listed (its children came from the
      // manifest) is listed for them now, after its files went; a remote one
      // goes with its members.
      if (!mustList && !mConfig->GetDiffOnly() && !mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore()) {
        ListingPtr listing;
        Temporaries temporaries;
        GetDirListingRelock(state, *mSlaveFO, slave, &listing, KFileOpSession::NOT_FOUND_OK_ON,
                            KFileOpSession::DO_NOT_LOG_ON, KFileOpSession::ATTRIBUTES_HASHES_OFF,
                            KFileOpSession::INCLUDE_PROPS_ON, &temporaries);
        if (!temporaries.empty()) KeepTemporariesLocked(path, std::move(temporaries), false, nullptr);
      }
      RemoveTemporariesRelock(state, path);
      {
        KProcessWorkUnlock unlock(state);
        result = RemoveDirectory(*mSlaveFO, slave);
        if (result == 0) {
          mSyncStats->LogSyncEvent(path, "Removing directory.", "");
          mSyncStats->UpdateDeletedStats(0, 1, 0);
        }
      }
      if (result == 0) SetItemSlaveDeletedLocked(item, reason);
    }
    if (result == 0 && mSignatureCache) {
      KProcessWorkUnlock unlock(state);
      mSignatureCache->Delete(path);
    }
    if (result == -1) {
      report->SetItemReason(Report::REPORT_REASON_READ_ERROR);
      report->SetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
    } else {
      report->SetItemResult(Report::REPORT_RESULT_SYNCED);
    }
  }
  DecrementProcessDirCountLocked();
  return result;
}

int Info::ProcessDeleteFileOrLinkAfterChildrenRelock(KProcessWorkState& state, const SyncItemPtr& item,
                                                     SkipDelete skipDelete) {
  const ItemAction action = item->GetAction();
  kassert(action == ZADAZAV_ACTION_DELETE || action == ZADAZAV_ACTION_DELETE_EXCLUDE);
  // a special file (a named pipe, a socket, a device node) is removed by its
  // name as a file is, never opened
  const bool special = SyncItemTypeIsSpecial(item->GetType());
  kassert(item->GetType() == SYNCITEM_TYPE_FILE || item->GetType() == SYNCITEM_TYPE_SYMLINK || special);
  kassert(item->GetState() == ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD);
  if (skipDelete == SKIP_DELETE_ON) return 0;
  // one that another name's step keeps (FoldIntoMasterNameLocked)
  if (item->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST) return 0;
  const kstring reason = KSYNC_TRACE("ProcessDeleteFileOrLinkAfterChildrenRelock");
  const bool file = item->GetType() == SYNCITEM_TYPE_FILE;
  const SyncObjectInfo::Ptr slave = item->GetSlaveInfo();
  const SyncObjectInfo::Ptr master = item->GetHasMasterInfo() ? item->GetMasterInfo() : nullptr;
  KSyncStats::Count size = special ? 0 : kLinkBytes;
  if (file)
    size = static_cast<KSyncStats::Count>(slave && slave->GetProperties() ? slave->GetProperties()->GetSize() : 0);
  const kstring detail =
      file && master && master->GetProperties() ? master->GetProperties()->GetHash() : kstring();
  const kstring path = item->GetPath();
  // A temporary that may stand beside the file where no listing of this
  // run shows it (mTemporariesMaybeLeft) goes with the file.
  const bool leftBehind =
      file && !mWork.mTemporariesMaybeLeft.empty() && mWork.mTemporariesMaybeLeft.erase(path) != 0;
  int32_t status;
  {
    KProcessWorkUnlock unlock(state);
    status = file || special ? RemoveFile(*mSlaveFO, slave) : RemoveLink(*mSlaveFO, slave);
    if (status == 0) {
      mSyncStats->UpdateDeletedStats(1, 0, size);
      mSyncStats->LogSyncEvent(path, file ? "Removing file." : special ? "Removing special file." : "Removing link.",
                               detail);
    }
    if (leftBehind) RemoveLeftTemporaryUnlocked(item);
  }
  const std::shared_ptr<Report>& report = item->GetReportItem();
  if (status == 0) {
    SetItemSlaveDeletedLocked(item, reason);
    report->SetItemResult(Report::REPORT_RESULT_SYNCED);
    return 0;
  }
  report->SetItemReason(Report::REPORT_REASON_READ_ERROR);
  report->SetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
  return -1;
}
