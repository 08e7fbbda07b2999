// The file step: brings the slave copy of one regular file up to date.  A
// fresh step links the file to an already synced member of its hard-link
// group, or finds it unchanged, or changes only its attributes (never
// through a slave file that names of another master file share: that name
// is copied), or starts the copy of its data (resuming a partly copied slave
// file, or the temporary of an interrupted replacement, where it can); a
// compare-only run only reports.  A step given a copy state only continues a
// parallel copy.  Both end in the same accounting; the worker loop moves the
// item on.
//
// Entered and left with the work lock held; everything after the invariant
// checks runs with it released.
#include <string>
#include <sys/stat.h>

#include "KCommandFramework/events/KNotice.h"
#include "KManifest/KChangeList.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/copy/KSyncCopyState.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/manifest/KSyncLocalFile.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;
typedef KSyncReportItem Report;

namespace {

const char kModule[] = "KSyncSession";
// the change list could not be opened: "errno", the errno, its text, the path
const long long kChangeListOpenBase = 237000;
// bytes changed counted for a file linked or only re-stamped
const KSyncStats::Count kMetadataBytes = 4096;
// the slave keeps no hard links: their members go as files (no fields)
const long long kHardLinksAsFilesNotice = 288;

}  // namespace

Session::SyncReturn Info::ProcessSyncFileRelock(KProcessWorkState& state, const SyncItemPtr& item,
                                                const std::shared_ptr<CopyFile::State>& copy) {
  kassert(item->GetType() == SYNCITEM_TYPE_FILE);
  kassert(item->GetSlaveState() != ZADAZAV_COPY_STATE_NOT_KNOWN &&
          item->GetSlaveState() != ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR);
  kassert(item->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST ||
          (item->GetHasSlaveInfo() && item->GetSlaveInfo()->GetType() == item->GetType()));

  const kstring note = KSYNC_TRACE("ProcessSyncFileRelock");
  SyncReturn result = ZADAZAV_SYNC_INVALID;
  bool synced = false, fileDiffers = false, hardLinkAdded = false, attributesChanged = false;
  SyncPropMask differences = 0;
  uint64_t processed = 0;
  CopyFile::HardLink hardLinkRole = CopyFile::HARD_LINK_OFF;
  kstring reason, skipReason;
  DeferredStats matchFn;
  std::shared_ptr<KChangeList::Reader> changeReader;
  const KFileOpSession::SeekZero seekZero(mConfig->GetSeekZeroLength());
  // A temporary may stand beside a file where no listing of this run shows
  // it: beside the root of a run of one file, and beside a file whose last
  // copy failed, in a run that reads the manifest.  A step that copies
  // nothing looks for it itself (one that copies, in its resume check).
  const bool leftBehind = !copy && !mConfig->GetDiffOnly() &&
                          (item->GetPath().empty() ||
                           (!mWork.mTemporariesMaybeLeft.empty() && mWork.mTemporariesMaybeLeft.erase(item->GetPath())));
  // So may one beside a name the slave lacks (a store that lost the file)
  // that this step links: no copy of it takes that temporary up.
  const bool slaveMissing = item->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST;
  bool linkedWhereMissing = false;
  const bool recording = static_cast<bool>(mWork.mManifest.mSlaveWrite);
  const kstring compareReference = copy ? kstring() : GetCompareReferenceLocked(item);
  KProcessWorkUnlock unlock(state);

  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  const SyncObjectInfo::ConstPtr masterConst = master;
  const SyncObjectProperties::ConstPtr masterProps = masterConst ? masterConst->GetProperties() : nullptr;
  const std::shared_ptr<Report>& report = item->GetReportItem();
  const kstring path = item->GetPath();
  const bool diffOnly = mConfig->GetDiffOnly();
  struct stat st = {};
  if (masterProps) masterProps->GetStructStat(&st);
  const InodeKey inode(st.st_dev, st.st_ino, st.st_nlink, st.st_size, st.st_mtime);
  // Before anything of the master is read: whether its second was over by
  // then decides whether the copy is trusted (a share of a parallel copy
  // has the time its copy began with).
  const int64_t began = copy ? copy->GetBegan() : StepBeganMicros();

  if (copy) {
    // a share of a parallel copy
    result = CopyFile(copy, &hardLinkRole, &reason, &processed, &skipReason);
    if (result == ZADAZAV_SYNC_INVALID) kdesire_fail("rv != ZADAZAV_SYNC_INVALID", KASSERT_FILE, __LINE__, __func__, 0);
    synced = result != ZADAZAV_SYNC_INVALID && result != ZADAZAV_SYNC_FAILURE;
  } else {
    bool linkStep = false, compareAsFile = false;
    if (mConfig->GetHardLinksEnabled() && masterProps && masterProps->GetLinkCount() > 1 &&
        mSlaveFO->GetSysInfo()->GetCanonicalPath(path, nullptr)) {
      kstring peer, groupHash;
      // Asked once the peer's copy has ended: its answers, or a look at its
      // slave file, tell what kind of server the slave is.  A compare-only
      // run judges a name against the group's name chosen for it, which
      // writes nothing to wait for.
      bool found = true;
      if (compareReference.empty() || compareReference == path)
        found = FindHardLinkPeerUnlocked(inode, path, peer, groupHash);
      else
        peer = compareReference;
      bool asFile = found && !GetSlaveKeepsHardLinksUnlocked(peer);
      if (found && !asFile) {
        report->SetItemType(Report::REPORT_TYPE_HARDLINK);
        report->SetItemReason(Report::REPORT_REASON_REMOTE_MISSING);
        report->SetItemAction(Report::REPORT_ACTION_CREATING);
        result = SyncReturnConverter(SyncHardLink(item, peer, &compareAsFile, &asFile));
        if (asFile) {
          // the link refused for good: the name is judged as a file, from
          // the start
          report->SetItemReason(Report::REPORT_REASON_UNINITIALIZED);
          report->SetItemAction(Report::REPORT_ACTION_UNINITIALIZED);
        } else if (compareAsFile) {
          // compare-only: the slave file at the name is judged as any file,
          // from the start
          report->SetItemReason(Report::REPORT_REASON_UNINITIALIZED);
          report->SetItemAction(Report::REPORT_ACTION_UNINITIALIZED);
        } else {
          // A slave that already shares the peer's inode is left as it is
          // and counts as unchanged, not as synced.
          {
            std::lock_guard<std::mutex> lock(mWork.mMutex);
            hardLinkAdded = report->GetItemAction() != Report::REPORT_ACTION_SKIPPING;
          }
          if (hardLinkAdded) _AppendReason(reason, "Adding hardlink.");
          linkStep = true;
          linkedWhereMissing = slaveMissing && hardLinkAdded && result == ZADAZAV_SYNC_SUCCESS && !diffOnly;
          // The name shares the peer's slave file: on a slave that gives no
          // hash cheaply (a server) its side, and so its record, carries
          // that file's hash, which a later run that reaches this name
          // first compares with instead of sending the data again.
          if (result == ZADAZAV_SYNC_SUCCESS && !diffOnly && !groupHash.empty()) {
            std::lock_guard<std::mutex> lock(mWork.mMutex);
            if (item->GetHasSlaveInfo() && item->GetSlaveState() == ZADAZAV_COPY_STATE_WITH_PROPERTIES &&
                item->GetSlaveInfo()->GetProperties() && item->GetSlaveInfo()->GetProperties()->GetHash().empty())
              item->SetSlaveHash(groupHash, note);
          }
        }
      } else if (!found) {
        report->SetItemType(Report::REPORT_TYPE_FILE);
        // Only the first member carries the group and releases it; a later
        // member of a group whose first copy failed (no peer named) copies
        // itself and must not release the group in the first member's place.
        if (peer == path) hardLinkRole = CopyFile::HARD_LINK_ON;
      }
      if (asFile) {
        // A slave that cannot keep hard links gets the name as a file of its
        // own, as with hard links turned off; the run says so once.  (A
        // name whose file has as many names as it may have goes as a file
        // too, on a slave that keeps the others' links.)
        if (!mSlaveFO->GetSysInfo()->GetHardLinksSupported() && !mHardLinksRefusedNoticed.exchange(true))
          KNotice::_Fire(kHardLinksAsFilesNotice, ksyncsession::Origin(__LINE__), {});
        report->SetItemType(Report::REPORT_TYPE_FILE);
      }
    }
    if (!linkStep)
      result = SyncFileFresh(item, seekZero, hardLinkRole, began, reason, matchFn, changeReader, synced, fileDiffers,
                             attributesChanged, differences, processed, skipReason);
    // A listed slave file found equal: its record names the master file.
    if (recording && !linkStep && result == ZADAZAV_SYNC_SUCCESS && !fileDiffers && !diffOnly &&
        !item->GetSlaveFromRecord())
      SetSlaveStandsForMasterUnlocked(item);
    if (compareAsFile) {
      // whatever its data: the name is not linked as the master links it
      report->SetItemAction(Report::REPORT_ACTION_MODIFYING);
      report->SetItemReason(Report::REPORT_REASON_DIFF_ONLY);
    }
  }
  // Only a step that ended well: one cut short before it took the
  // temporary up leaves what may be the store's only copy of the file.
  if ((leftBehind && !fileDiffers && result == ZADAZAV_SYNC_SUCCESS) || linkedWhereMissing)
    RemoveLeftTemporaryUnlocked(item);

  // finish
  if (result == ZADAZAV_SYNC_RUNNING) return result;
  // A slave written from a master whose second was not over is trusted once
  // it is (before the group's later members link to it).
  if (result == ZADAZAV_SYNC_SUCCESS && synced && !hardLinkAdded && !diffOnly)
    result = SettleRecentCopyUnlocked(item, began);
  if (hardLinkRole != CopyFile::HARD_LINK_OFF) {
    // the hash the later members' sides take (see above): only where the
    // slave gives none cheaply
    kstring hash;
    if (result == ZADAZAV_SYNC_SUCCESS && !diffOnly && masterProps &&
        !mSlaveFO->GetInexpensiveHash(master, masterProps->GetSize())) {
      std::lock_guard<std::mutex> lock(mWork.mMutex);
      const SyncObjectInfo::ConstPtr slave = item->GetHasSlaveInfo() ? item->GetSlaveInfo() : nullptr;
      if (slave && slave->GetProperties()) hash = slave->GetProperties()->GetHash();
    }
    NotifyHardLinkPeers(inode, result == ZADAZAV_SYNC_SUCCESS, hash);
  }
  if (result == ZADAZAV_SYNC_SUCCESS && !diffOnly && (synced || hardLinkAdded)) {
    mSyncStats->UpdateSyncedStats(0, 0, 0, hardLinkAdded || attributesChanged ? kMetadataBytes : 0, 0, 0);
    report->SetCountsAsSynced();
    mSyncStats->LogSyncEvent(path, reason, attributesChanged || !masterProps ? kstring() : masterProps->GetHash());
    report->SetItemResult(Report::REPORT_RESULT_SYNCED);
  } else if (result == ZADAZAV_SYNC_SKIPPED) {
    ItemSkipped(item, skipReason);
    // A copy is skipped only where its master changed length while it was
    // read (a file being written, the run not told to take that for an
    // error): the file is not backed up by this run, which ends with
    // warnings, as for a file that vanished during the run.
    SkippedItemWarning(*item, "copy", skipReason);
  } else {
    report->SetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
  }
  const uint64_t masterSize = masterProps ? static_cast<uint64_t>(masterProps->GetSize()) : 0;
  if (processed < masterSize) mSyncStats->UpdateProcessedStats(0, 0, masterSize - processed);
  if (result == ZADAZAV_SYNC_INVALID) kdesire_fail("rv != ZADAZAV_SYNC_INVALID", KASSERT_FILE, __LINE__, __func__, 0);
  return result;
}

Session::SyncReturn Info::SyncFileFresh(const SyncItemPtr& item, KFileOpSession::SeekZero seekZero,
                                        CopyFile::HardLink hardLinkRole, int64_t began, kstring& reason,
                                        DeferredStats& matchFn, std::shared_ptr<KChangeList::Reader>& changeReader,
                                        bool& synced, bool& fileDiffers, bool& attributesChanged,
                                        SyncPropMask& differences, uint64_t& processed, kstring& skipReason) {
  const kstring note = KSYNC_TRACE("ProcessSyncFileRelock");
  const std::shared_ptr<Report>& report = item->GetReportItem();
  const kstring path = item->GetPath();
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();

  // change list
  const kstring listPath = GetChangeListPath(*item);
  if (!listPath.empty()) {
    const int32_t exists = KSyncLocalFile::Exists(listPath, " changelist exists");
    if (exists == -1) return ZADAZAV_SYNC_FAILURE;
    if (exists == 0) {
      if (ksyncsession::DebugOn())
        ksyncsession::Debug(__LINE__, "File \"" + path + "\" change list \"" + listPath + "\" does not exist");
      _AppendReason(reason, "no changelist");
    } else {
      changeReader = std::make_shared<KChangeList::Reader>(listPath);
    }
  }
  if (changeReader) {
    const KStatus opened = changeReader->Open();
    if (!opened.GetSuccess()) {
      KNotice::_FireVariant(kChangeListOpenBase, KTranslationErrno, opened.GetErrno(),
                            KNoticeOrigin(ksyncsession::Component(), __FILE_NAME__, __LINE__),
                            {"errno", std::to_string(opened.GetErrno()), opened.GetDescription(), listPath});
      KSyncError::_PushWarning("changelist open", opened.GetDescription(), opened.GetErrno(), kModule, listPath,
                               true);
      return ZADAZAV_SYNC_FAILURE;
    }
    if (changeReader->GetHeader().GetCurrentChange() && master && master->GetProperties())
      master->GetProperties()->SetCurrentChange(changeReader->GetHeader().GetCurrentChange());
  }

  // comparisons
  fileDiffers = true;
  // A whole copy in the temporary of a file the store lost takes its name
  // first, and is compared as the file.
  SyncObjectInfo::Ptr temporary;
  bool temporaryLooked = false;
  const int32_t takenUp = TakeUpKeptTemporaryUnlocked(item, &temporary, &temporaryLooked);
  if (takenUp < 0) return ZADAZAV_SYNC_FAILURE;
  if (takenUp > 0) {
    synced = true;
    _AppendReason(reason, "Taken up from its temporary.");
  }
  // whether the data were found equal by their hashes
  bool untrusted = false, hashedEqual = false;
  KClientUsed record = KClientUsed::_Initial;
  KClientUsed* target = GetMigrateClientUsed(*item) ? &record : nullptr;
  const SyncObjectInfo::ConstPtr slaveConst = item->GetHasSlaveInfo() ? item->GetSlaveInfo() : nullptr;
  const SyncObjectProperties::ConstPtr slaveProps = slaveConst ? slaveConst->GetProperties() : nullptr;
  if (slaveProps && slaveProps->GetDataState() == SYNCITEM_STATE_INCONSISTENT) {
    _AppendReason(reason, "slave inconsistent");
    report->SetItemReason(Report::REPORT_REASON_UNCLASSIFIED);
    mSyncStats->FileInconsistent();
  } else if (slaveProps && slaveProps->GetFilterState() == SYNCFILTER_STATE_INCOMPATIBLE) {
    _AppendReason(reason, "slave filter incompatible");
    report->SetItemReason(Report::REPORT_REASON_SLAVE_FILTER_INCOMPATIBLE);
    mSyncStats->FilterMismatch();
  } else if (CompareFileSizes(item, reason, matchFn) != 0) {
    // the sizes decide
  } else if (changeReader) {
    if (changeReader->GetEmpty()) {
      KSyncStats* stats = mSyncStats;
      matchFn = [stats] { stats->FileChangeListEmpty(); };
      fileDiffers = false;
    } else {
      _AppendReason(reason, "change list not empty");
      report->SetItemReason(Report::REPORT_REASON_CHANGE_LIST_NOT_EMPTY);
      mSyncStats->ChangeListNotEmpty();
    }
  } else {
    bool decided = false;
    // A name whose size and time may be another file's has its data
    // compared, however the run compares others (copied, in a run that
    // compares no hashes).
    untrusted = GetSizeAndTimeUntrustedUnlocked(item);
    if (GetCheckHashes(item) || (untrusted && !mConfig->GetIgnoreHashes())) {
      if (CompareFileHashesGetUsed(item, reason, matchFn, seekZero, target, HASH_READS_ANY) != 0) {
        report->SetItemReason(Report::REPORT_REASON_HASHES_DIFFER);
        decided = true;
      } else {
        hashedEqual = true;
      }
    } else if (untrusted) {
      _AppendReason(reason, "Size and time may be another file's.");
      report->SetItemReason(Report::REPORT_REASON_VALUES_DIFFER);
      decided = true;
    } else if (mConfig->GetCheckTime() && CompareFileTimes(item, reason, matchFn) != 0) {
      if (mConfig->GetIgnoreHashes()) {
        decided = true;
      } else {
        kstring hashText;
        // Only hashes to be had cheaply: a changed time most often means
        // changed data, which would then be read twice.
        if (CompareFileHashesGetUsed(item, hashText, matchFn, seekZero, target, HASH_READS_CHEAP) == 0) {
          hashedEqual = true;
          report->SetItemReason(Report::REPORT_REASON_UNCLASSIFIED);
          mSyncStats->FileTimesDiffer();
        } else {
          report->SetItemReason(Report::REPORT_REASON_HASHES_DIFFER);
          _AppendReason(reason, hashText);
          decided = true;
        }
      }
    }
    if (!decided) {
      if (CompareBinary(item, reason, matchFn))
        report->SetItemReason(Report::REPORT_REASON_VALUES_DIFFER);
      else
        fileDiffers = false;
    }
  }

  // attribute differences and client-used migration
  if (target && !(record.GetValid() && !fileDiffers)) target = nullptr;
  differences = GetDifferenceMapMasterSlave(*item, nullptr);
  if (!fileDiffers && target) differences |= SYNCPROP_CLIENT_USED;
  if (differences != 0) {
    if (report->GetItemReason() == Report::REPORT_REASON_UNINITIALIZED)
      report->SetItemReason(Report::REPORT_REASON_VALUES_DIFFER);
    if (reason.empty()) reason = "Attributes differ.";
    mSyncStats->FileMetasDiffer();
  }
  // Equal data in a slave file that names of another master file share:
  // the name gets a file of its own, written as any copy, before anything is
  // written through it.
  if (!fileDiffers && GetLeavesBackupGroupUnlocked(item, differences != 0, hashedEqual)) {
    fileDiffers = true;
    if (report->GetItemReason() == Report::REPORT_REASON_UNINITIALIZED)
      report->SetItemReason(Report::REPORT_REASON_VALUES_DIFFER);
    _AppendReason(reason, "leaves a hard-link group");
    // the backup links the name otherwise than the master does
    if (mConfig->GetDiffOnly()) mSyncStats->TypesDiffer();
  } else if (!fileDiffers && !mConfig->GetDiffOnly() && GetJoinsListedBackupFilesUnlocked(item)) {
    // The master's names of this file are on several slave files: the
    // group's first name gets a new copy, and the others are linked to it.
    fileDiffers = true;
    if (report->GetItemReason() == Report::REPORT_REASON_UNINITIALIZED)
      report->SetItemReason(Report::REPORT_REASON_VALUES_DIFFER);
    _AppendReason(reason, "joins a hard-link group");
  }
  if (!fileDiffers) {
    kdesire(fileDiffers || matchFn);
    if (matchFn) matchFn();
  }
  if (fileDiffers) {
    report->SetItemAction(Report::REPORT_ACTION_MODIFYING);
  } else if (differences != 0) {
    report->SetItemAction(Report::REPORT_ACTION_SYNCING_METADATA);
  } else {
    report->SetItemAction(Report::REPORT_ACTION_SKIPPING);
    report->SetItemReason(Report::REPORT_REASON_UNCHANGED);
  }

  if (mConfig->GetDiffOnly() && (fileDiffers || differences != 0)) {
    report->SetItemReason(Report::REPORT_REASON_DIFF_ONLY);
    mSyncStats->LogDiffEvent(path, reason);
    return ZADAZAV_SYNC_SUCCESS;
  }

  if (!fileDiffers) {
    if (differences == 0) {
      // Data found equal under a record of another master file: the record
      // takes this one's inode, so that the next run trusts the name again.
      if (untrusted && item->GetSlaveFromRecord() && !mConfig->GetDiffOnly()) SetSlaveStandsForMasterUnlocked(item);
      return ZADAZAV_SYNC_SUCCESS;
    }
    const boost::optional<KClientUsed> used = target ? boost::optional<KClientUsed>(record) : boost::none;
    int64_t mask = 0;
    // Data found equal within the master's second are untrusted as a copy is.
    const SyncObjectInfo::Ptr info = WithUntrustedTime(
        item, began, GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, used, -1, &mask, NEW_SLAVE_ACTION_FINAL), &mask);
    if (ChangeAttributes(*mSlaveFO, info, mask) == 0) {
      attributesChanged = synced = true;
      SetItemSlaveInfoUnlocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                               GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, used, -1, nullptr,
                                               NEW_SLAVE_ACTION_RECORD),
                               note);
      return ZADAZAV_SYNC_SUCCESS;
    }
    item->SetSlaveMetaInconsistent(note);
    return ZADAZAV_SYNC_FAILURE;
  }

  // copy (an existing slave file is replaced through its temporary, where an
  // interrupted replacement resumes)
  int64_t resumeOffset = -1;
  KClientUsed startUsed = mConfig->GetClientUsed() ? KClientUsed::_Initial : KClientUsed::_Invalid;
  bool inTemporary = false;
  const int32_t resumed = GetReplacesThroughTemporary(*item)
                              ? CheckForResumeOfReplacement(item, seekZero, &resumeOffset, &startUsed, &inTemporary,
                                                            temporaryLooked ? &temporary : nullptr)
                              : CheckForResume(item, seekZero, &resumeOffset, &startUsed);
  if (resumed == 1) {
    const kstring text = "Resuming sync at offset " + std::to_string(resumeOffset);
    mSyncStats->LogSyncEvent(path, text, "");
    ksyncsession::DebugVv(__LINE__, text);
    report->SetItemAction(Report::REPORT_ACTION_APPENDING);
  }
  const SyncReturn copied = CopyFileStartWithRoom(item, resumeOffset, startUsed, hardLinkRole, reason, changeReader,
                                                  &processed, &skipReason, inTemporary, began);
  synced = copied != ZADAZAV_SYNC_FAILURE;
  return copied;
}
