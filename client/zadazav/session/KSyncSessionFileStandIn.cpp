// STAND-IN: the file step as a plain whole-file copy through the endpoint
// sessions, until the copy driver (client/zadazav/copy) takes it over; that
// change deletes this file.  What stays when it goes: the hard-link handling
// around the copy (first member copied, later members linked, the group
// released whatever the first copy's outcome).
//
// A file whose size and modification time agree on both sides is unchanged;
// only its differing attributes are set.  Otherwise the master is read in
// pieces of the read/write buffer size and written over the slave file, the
// attributes set with the last piece.
#include <algorithm>

#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;
typedef KSyncReportItem Report;

namespace {

const char kModule[] = "KSyncSession";

// Fires a failed result's event and records the failure on the thread's
// error log; -1.
int32_t Failed(const KOpResult::Ptr& result, const char* operation, const kstring& path) {
  // A null result, passed when an endpoint gives no session, fires nothing, but the failure still
  // reaches the error log below.
  if (result && result->GetEvent() && result->GetEvent()->IsValid()) result->GetEvent()->Fire();
  KSyncError::_PushError(operation, "file copy failed", -1, kModule, path, true);
  return -1;
}

// Copies the whole master file over the slave file; 0 or -1.
int32_t CopyWhole(KFileOps& master, KFileOps& slave, const SyncObjectInfo::Ptr& from, const SyncObjectInfo::Ptr& to,
                  int64_t bufferSize) {
  const KFileOpSession::Ptr reader = master.CreateSession(from);
  const KFileOpSession::Ptr writer = slave.CreateSession(to);
  if (!reader || !writer) return Failed(nullptr, "copy file", from->GetPath());
  // Missing properties count as size 0, which leads to a single empty write.
  const int64_t size = from->GetProperties() ? from->GetProperties()->GetSize() : 0;
  // Gives an empty write a valid pointer, since `data` stays null when nothing is read.
  static const unsigned char kNothing[1] = {0};
  int64_t offset = 0;
  // The test stands at the end so that an empty file still gets one write, which carries the final
  // flag and the attributes. With a size of 150000 and a buffer of 65536 the pieces are 65536,
  // 65536 and 18928 bytes, the last one at offset 131072.
  do {
    const int64_t length = std::min<int64_t>(bufferSize, size - offset);
    KOpResultGetFile::DataPtr data;
    int64_t got = 0;
    if (length > 0) {
      const KOpResultGetFile::Ptr read = reader->GetFile(offset, length, KFileOpSession::COMPRESS_OFF);
      // A short read is a failure, not a smaller piece: a master that shrinks during the copy ends
      // it here. After this test `got` equals `length`.
      if (read->GetStatus() != 0 || read->GetResultLength() != length) return Failed(read, "read file", from->GetPath());
      data = read->GetResultData();
      got = read->GetResultLength();
    }
    const bool last = offset + got >= size;
    const KOpResult::Ptr written = writer->PutFile(
        got > 0 ? data.get() : kNothing, got, offset, KFileOpSession::TRUNCATE_ON, "", last ? to : nullptr, size,
        last ? KFileOpSession::FINAL_ON : KFileOpSession::FINAL_OFF, KFileOpSession::COMPRESS_OFF,
        KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero());
    if (written->GetStatus() != 0) return Failed(written, "write file", to->GetPath());
    offset += got;
  } while (offset < size);
  // Reached after the final piece has been accepted; an error on closing still fails the whole
  // copy.
  const KOpResult::Ptr closed = writer->CloseFile();
  if (closed->GetStatus() != 0) return Failed(closed, "close file", to->GetPath());
  return 0;
}

}  // namespace

// Entered with the work lock held. Each file operation runs in a block that releases the lock, and
// the report and the item are updated after the block has taken it back. The step first settles
// hard links, then compares both sides, and from there either leaves the file, sets its
// attributes, records a difference or copies it.
Session::SyncReturn Info::ProcessSyncFileRelock(KProcessWorkState& state, const SyncItemPtr& item,
                                                const std::shared_ptr<CopyFile::State>& /*copy*/) {
  const kstring reason = KSYNC_TRACE("ProcessSyncFileRelock");
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  kassert(master && master->GetProperties());
  const std::shared_ptr<Report>& report = item->GetReportItem();
  const kstring path = item->GetPath();
  const bool diffOnly = mConfig->GetDiffOnly();

  // hard-link groups
  struct stat st;
  std::const_pointer_cast<const SyncObjectInfo>(master)->GetProperties()->GetStructStat(&st);
  const InodeKey inode(st.st_dev, st.st_ino, st.st_nlink, st.st_size, st.st_mtime);
  bool firstOfGroup = false;
  // A link count below 2 skips the peer search, so a file with a single name never joins a group.
  if (mConfig->GetHardLinksEnabled() && st.st_nlink >= 2 && mSlaveFO->GetSysInfo()->GetCanonicalPath(path, nullptr)) {
    kstring peer;
    bool later;
    {
      KProcessWorkUnlock unlock(state);
      later = FindHardLinkPeerUnlocked(inode, path, peer);
    }
    // A later member is finished here: it is neither compared nor copied, and it does not notify
    // the group, which is left to the first member.
    if (later) {
      report->SetItemType(Report::REPORT_TYPE_HARDLINK);
      report->SetItemReason(Report::REPORT_REASON_REMOTE_MISSING);
      report->SetItemAction(Report::REPORT_ACTION_CREATING);
      int linked;
      {
        KProcessWorkUnlock unlock(state);
        linked = SyncHardLink(item, peer);
      }
      // Counted as synced only when the link step itself reported so; a skipped item or a
      // diff-only run adds nothing.
      if (linked == 0 && !diffOnly && report->GetItemResult() == Report::REPORT_RESULT_SYNCED &&
          report->GetItemAction() != Report::REPORT_ACTION_SKIPPING)
        mSyncStats->UpdateSyncedStats(1, 0, 0, 0, 0, 0);
      return linked == 0 ? ZADAZAV_SYNC_SUCCESS : ZADAZAV_SYNC_FAILURE;
    }
    report->SetItemType(Report::REPORT_TYPE_FILE);
    // Element 1 of the key is the inode number. With a number of 0 the file is copied like any
    // other and no peers are notified at the end.
    firstOfGroup = std::get<1>(inode) != 0;
  }

  SyncReturn result = ZADAZAV_SYNC_SUCCESS;
  // A slave entry without properties counts as absent, and the file is then reported as created.
  const bool exists = item->GetSlaveState() == ZADAZAV_COPY_STATE_WITH_PROPERTIES && item->GetHasSlaveInfo() &&
                      item->GetSlaveInfo()->GetProperties();
  kstring why;
  DeferredStats sizes, times;
  // Each comparison answers 0 for agreement. Differing sizes end the test at once, so the times
  // are not looked at and `why` comes from the size comparison.
  const bool same = exists && CompareFileSizes(item, why, sizes) == 0 && CompareFileTimes(item, why, times) == 0;
  if (same) {
    // The comparisons hand back their statistics as calls, run here once both have agreed; either
    // may be empty.
    if (sizes) sizes();
    if (times) times();
    // Limited to the attributes the slave supports, so that one it cannot store does not make the
    // file count as different.
    const SyncPropMask differs = GetDifferenceMapMasterSlave(master, item->GetSlaveInfo(), nullptr) &
                                 (SYNCPROP_OWNER | SYNCPROP_MODE | SYNCPROP_TIMES | SYNCPROP_META) &
                                 mSlaveFO->GetSysInfo()->GetSupportedProps();
    report->TrySetItemReason(Report::REPORT_REASON_UNCHANGED);
    report->TrySetItemAction(Report::REPORT_ACTION_SKIPPING);
    if (differs == 0 || diffOnly) {
      if (differs) {
        mSyncStats->FileMetasDiffer();
        mSyncStats->LogDiffEvent(path, "Attributes differ.");
      }
      // Not synced is reported just for a diff-only run that found differences. A normal run gets
      // here only with equal attributes.
      report->TrySetItemResult(diffOnly && differs ? Report::REPORT_RESULT_NOT_SYNCED : Report::REPORT_RESULT_SYNCED);
    } else {
      int64_t mask = 0;
      SyncObjectInfo::Ptr fresh;
      int32_t changed;
      {
        KProcessWorkUnlock unlock(state);
        fresh = GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, boost::none, -1, &mask, NEW_SLAVE_ACTION_FINAL);
        // An empty mask needs no call and counts as success.
        changed = mask ? ChangeAttributes(*mSlaveFO, fresh, mask) : 0;
      }
      if (changed != 0) {
        // After a failed change the slave's attributes can no longer be relied on, so the item is
        // marked as inconsistent and keeps its earlier slave info.
        item->SetSlaveMetaInconsistent(reason);
        result = ZADAZAV_SYNC_FAILURE;
      } else {
        // These replace the unchanged and skipping values offered above, now that attributes were
        // really written.
        report->SetItemAction(Report::REPORT_ACTION_SYNCING_METADATA);
        report->SetItemReason(Report::REPORT_REASON_VALUES_DIFFER);
        report->TrySetItemResult(Report::REPORT_RESULT_SYNCED);
        SetItemSlaveInfoLocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, fresh, reason);
      }
    }
  } else if (diffOnly) {
    // A diff-only run writes nothing to the slave. The difference shows in the report and the diff
    // log, while the step itself still returns success.
    if (!exists) {
      report->SetItemReason(Report::REPORT_REASON_REMOTE_MISSING);
      mSyncStats->LogDiffEvent(path, "Slave file does not exist.");
    } else {
      mSyncStats->LogDiffEvent(path, why);
    }
    report->SetItemAction(exists ? Report::REPORT_ACTION_MODIFYING : Report::REPORT_ACTION_CREATING);
    report->SetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
  } else {
    if (!exists) {
      report->SetItemReason(Report::REPORT_REASON_REMOTE_MISSING);
      report->SetItemAction(Report::REPORT_ACTION_CREATING);
    } else {
      report->TrySetItemAction(Report::REPORT_ACTION_MODIFYING);
    }
    // A separate copy of the master's info, used both to open the slave session and as the
    // attributes sent with the last piece.
    const SyncObjectInfo::Ptr target = std::make_shared<SyncObjectInfo>(*master);
    const int64_t size = std::const_pointer_cast<const SyncObjectInfo>(master)->GetProperties()->GetSize();
    int32_t copied;
    {
      KProcessWorkUnlock unlock(state);
      // The lower bound of 65536 also keeps the copy moving: a buffer size of 0 would make each
      // piece empty and the offset would never advance.
      copied = CopyWhole(*mMasterFO, *mSlaveFO, master, target,
                         std::max<int64_t>(mConfig->GetReadWriteBufferSize(), 65536));
    }
    if (copied != 0) {
      result = ZADAZAV_SYNC_FAILURE;
    } else {
      report->SetItemResult(Report::REPORT_RESULT_SYNCED);
      mSyncStats->UpdateSyncedStats(1, 0, 0, static_cast<KSyncStats::Count>(size), 0, 0);
      mSyncStats->LogSyncEvent(path, exists ? "file changed" : "target file missing", "");
      // Recorded only after a complete copy, so a failed one does not leave the item claiming the
      // master's properties.
      SetItemSlaveInfoFromMasterLocked(item, SYNCITEM_STATE_INVALID, reason);
    }
  }
  // Every path after the first member is chosen must arrive here. An early return added in between
  // would leave the group's other members without their notification.
  if (firstOfGroup) {
    KProcessWorkUnlock unlock(state);
    NotifyHardLinkPeers(inode, result == ZADAZAV_SYNC_SUCCESS);
  }
  return result;
}
