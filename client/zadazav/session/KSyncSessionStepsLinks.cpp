// Symbolic links (an item type of their own, synced after their
// children's step like files) and hard links (master files sharing one
// (device, inode): the first member reached is copied, every later member
// becomes a link on the slave to the first one's slave path).
//
// A symbolic link is made again when its target (or metadata) differs; one
// whose owner, group or modification time alone differs is left alone: those
// are set when the link is made, and a change of them alone is no change of
// the link.
//
// A hard-link group is recognised by (device, inode) together, since two
// file systems can give unrelated files one inode number, and its members
// must agree on link count, size and modification time.  The link names
// its peer by the slave endpoint's canonical path.  When the first
// member's copy fails or is skipped, later members are not linked to
// whatever its slave path holds: each does its own compare and copy.  A new
// link replaces the slave object in two steps (remove, then link under the
// item's own name); a slave object that already is the peer's inode stays
// as it is, and its side takes the master's information (the peer's step
// has just brought the file there).  A link the slave refuses for good (a
// file system without hard links, which a local slave tells before any name
// is linked, or a file with as many names as it may have) leaves the name
// to the file step, which stores it as a file of its own.  On a slave that
// gives no hash cheaply a later member's side takes the hash of the slave
// file it shares, so that a later run that reaches that name first can find
// the data equal.  A compare-only run counts a later member missing on the
// slave, or held there as a file of its own, as a difference, and has the
// file step judge such a file as any other; which member the others are
// judged against is chosen by name (GetCompareReferenceLocked), so that the
// names it reports do not depend on the order in which workers reach them.
//
// A slave file that several names share is kept only by names of one master
// file (GetLeavesBackupGroupUnlocked, asked by the file step).  Where the
// listings show a master file's names on several slave files of their own
// (a name joined the group), the first name reached gets a new copy, which
// the others are linked to: a run without records cannot tell which of
// those files, if any, holds the master's data, and keeping one of them
// would link the other names to data they may never have had.  A listed
// name whose slave file has fewer names than its master file, while some
// of the master file's names are not listed yet, has its data compared
// (GetSizeAndTimeUntrustedUnlocked), whichever name is reached first; so
// has a name whose record names another master file of one name.
#include <sys/stat.h>

#include <mutex>

#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncReportItem Report;

namespace {

const KSyncStats::Count kLinkBytes = 4096;

}  // namespace

// What the slave holds at `path` now, or null when nothing (or the read
// failed).  A slave side taken from a manifest can be older than the slave:
// a run killed after making a link and before recording it leaves the link
// in place while the manifest still says nothing is there.
SyncObjectInfo::Ptr Info::FindSlaveObjectUnlocked(const kstring& path) {
  const SyncObjectInfo::Ptr asked =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_RELATIVE, path);
  SyncObjectInfo::Ptr found;
  if (GetAttributes(*mSlaveFO, asked, &found, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                    KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, nullptr) != 0)
    return nullptr;
  return found && found->GetProperties() ? found : nullptr;
}

// ------------------------------------------------------------ symbolic links

int Info::ProcessSyncSymLinkRelock(KProcessWorkState& state, const SyncItemPtr& item) {
  kassert(item->GetType() == SYNCITEM_TYPE_SYMLINK);
  kassert(item->GetSlaveState() != ZADAZAV_COPY_STATE_NOT_KNOWN &&
          item->GetSlaveState() != ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR);
  kassert(item->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST ||
          (item->GetHasSlaveInfo() && item->GetSlaveType() == item->GetType()));
  const kstring reason = KSYNC_TRACE("ProcessSyncSymLinkRelock");
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  const kstring target = master->GetProperties() ? master->GetProperties()->GetLinkTarget() : kstring();
  const bool diffOnly = mConfig->GetDiffOnly();
  const kstring path = item->GetPath();
  ItemCopyState slaveState = item->GetSlaveState();
  if (slaveState == ZADAZAV_COPY_STATE_DOES_NOT_EXIST && !diffOnly) {
    // A symbolic link already there (made by a run that was stopped before
    // it recorded it) is compared like any other; another object in the way
    // is left alone and the creation reports it.
    SyncObjectInfo::Ptr found;
    {
      KProcessWorkUnlock unlock(state);
      found = FindSlaveObjectUnlocked(path);
    }
    if (found && found->GetType() == SYNCITEM_TYPE_SYMLINK) {
      SetItemSlaveInfoLocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, found, reason);
      slaveState = item->GetSlaveState();
    }
  }
  Report::Action action;
  Report::Reason why;
  const char* difference = nullptr;
  bool create = false;
  int32_t last = 0;
  bool ran = false;

  // A compare-only run counts what it finds: a link missing or pointing
  // elsewhere is a difference.
  if (slaveState == ZADAZAV_COPY_STATE_DOES_NOT_EXIST) {
    action = Report::REPORT_ACTION_CREATING;
    if (diffOnly) {
      why = Report::REPORT_REASON_DIFF_ONLY;
      difference = "Slave link does not exist";
      mSyncStats->FileSlaveDoesNotExist();
    } else {
      why = Report::REPORT_REASON_REMOTE_MISSING;
      create = true;
    }
  } else if (GetDifferenceMapMasterSlave(master, item->GetSlaveInfo(), nullptr) &
             (SYNCPROP_META | SYNCPROP_LINK_TARGET)) {
    action = Report::REPORT_ACTION_MODIFYING;
    if (diffOnly) {
      why = Report::REPORT_REASON_DIFF_ONLY;
      difference = "Link targets don't match.";
      mSyncStats->FileBinariesDiffer();
    } else {
      why = Report::REPORT_REASON_VALUES_DIFFER;
      const SyncObjectInfo::Ptr slave = item->GetSlaveInfo();
      {
        KProcessWorkUnlock unlock(state);
        last = RemoveLink(*mSlaveFO, slave);
        ran = true;
      }
      if (last == 0) {
        SetItemSlaveDeletedLocked(item, reason);
        create = true;
      }
    }
  } else {
    action = Report::REPORT_ACTION_SKIPPING;
    why = Report::REPORT_REASON_UNCHANGED;
  }

  bool done = false;
  if (create) {
    {
      KProcessWorkUnlock unlock(state);
      last = CreateSoftLink(*mSlaveFO, master, target);
      ran = true;
    }
    if (last == 0) {
      done = true;
      SetItemSlaveInfoFromMasterLocked(item, SYNCITEM_STATE_INVALID, reason);
    }
  }
  if (ran && last != 0) {
    action = Report::REPORT_ACTION_SKIPPING;
    why = Report::REPORT_REASON_READ_ERROR;
    done = false;
  } else if (difference) {
    mSyncStats->LogDiffEvent(path, difference);
  }
  const std::shared_ptr<Report>& report = item->GetReportItem();
  report->SetItemAction(action);
  report->SetItemReason(why);
  report->SetItemResult(done ? Report::REPORT_RESULT_SYNCED : Report::REPORT_RESULT_NOT_SYNCED);
  if (done) {
    mSyncStats->UpdateSyncedStats(0, 0, 0, kLinkBytes, 0, 0);
    report->SetCountsAsSynced();
    mSyncStats->LogSyncEvent(path, "target symlink missing", "");
  }
  return last;
}

// ------------------------------------------------------------ hard links

bool Info::FindHardLinkPeerUnlocked(const InodeKey& inode, const kstring& path, kstring& peer, kstring& hash) {
  peer = path;
  hash.clear();
  if (std::get<1>(inode) == 0) return false;
  std::unique_lock<std::mutex> lock(mInodeMutex);
  std::shared_ptr<InodeInfo>& entry = mInodeMap[inode];
  if (!entry) {
    entry = std::make_shared<InodeInfo>(path);
    return false;
  }
  const std::shared_ptr<InodeInfo> held = entry;
  held->mCondition.wait(lock, [&held] { return held->mCount != 0; });
  ++held->mCount;
  if (held->mOutcome != 1) {
    // The first member's copy failed or was skipped: no peer to link to.
    peer.clear();
    return false;
  }
  peer = held->mPath;
  hash = held->mHash;
  return true;
}

void Info::NotifyHardLinkPeers(const InodeKey& inode, bool succeeded, const kstring& hash) {
  std::lock_guard<std::mutex> lock(mInodeMutex);
  const auto found = mInodeMap.find(inode);
  if (found == mInodeMap.end()) return;
  ++found->second->mCount;
  // Only the first member's outcome counts: a later member of a group whose
  // first copy failed copies itself and notifies too, but its slave path is
  // not the one the entry names.
  if (found->second->mOutcome == 0) {
    found->second->mOutcome = succeeded ? 1 : -1;
    if (succeeded) found->second->mHash = hash;
  }
  found->second->mCondition.notify_all();
}

namespace {

// The group key of a master file as the file step makes it.
Info::InodeKey GroupKeyOf(const SyncObjectProperties& props) {
  struct stat st = {};
  props.GetStructStat(&st);
  return Info::InodeKey(st.st_dev, st.st_ino, st.st_nlink, st.st_size, st.st_mtime);
}

}  // namespace

kstring Info::GetCompareReferenceLocked(const SyncItemPtr& item) {
  if (!mConfig->GetDiffOnly() || !mConfig->GetHardLinksEnabled()) return kstring();
  const SyncObjectInfo::ConstPtr master = item->GetMasterInfo();
  const SyncObjectProperties::ConstPtr props = master ? master->GetProperties() : nullptr;
  if (!props || props->GetLinkCount() < 2) return kstring();
  const InodeKey key = GroupKeyOf(*props);
  auto chosen = mCompareReferences.find(key);
  if (chosen != mCompareReferences.end()) return chosen->second;
  // One pass over the folder chooses for each of its groups not chosen
  // yet: its names come in name order, and a later name replaces the
  // choice only while that choice is a name the slave is known to lack.
  SyncItem* const parent = item->GetParentPointer();
  std::map<InodeKey, bool> lacking;  // groups chosen in this pass: whether the choice is missing
  if (parent) {
    for (auto child = parent->GetChildrenBegin(); child != parent->GetChildrenEnd(); ++child) {
      const SyncItemPtr& sibling = child->second;
      if (!sibling || !sibling->GetHasMasterInfo() || sibling->GetActionIsSkip()) continue;
      const SyncObjectInfo::ConstPtr info = sibling->GetMasterInfo();
      if (info->GetType() != SYNCITEM_TYPE_FILE) continue;
      const SyncObjectProperties::ConstPtr siblingProps = info->GetProperties();
      if (!siblingProps || siblingProps->GetLinkCount() < 2) continue;
      const InodeKey siblingKey = GroupKeyOf(*siblingProps);
      const bool missing = sibling->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST;
      const auto inserted = mCompareReferences.emplace(siblingKey, sibling->GetPath());
      if (inserted.second) {
        lacking[siblingKey] = missing;
      } else {
        const auto ours = lacking.find(siblingKey);
        if (ours != lacking.end() && ours->second && !missing) {
          inserted.first->second = sibling->GetPath();
          ours->second = false;
        }
      }
    }
  }
  return mCompareReferences.emplace(key, item->GetPath()).first->second;
}

bool Info::GetSlaveKeepsHardLinksUnlocked(const kstring& peer) {
  const KOpSysInfo::Ptr sysInfo = mSlaveFO->GetSysInfo();
  // A local slave is looked at first (a look costs little there): a peer's
  // file of several names spares it the trial of its file system, which
  // would change the backup's top folder in a run that writes nothing else.
  const bool local = !sysInfo->IsRemoteNetworkFileStore();
  if (!local && sysInfo->GetHardLinksSupported()) return true;
  std::lock_guard<std::mutex> lock(mHardLinksLookMutex);
  // The peer's slave file is there (its copy succeeded, or it was found
  // equal): the server's answer about it says what kind of server it is.
  if (!mHardLinksLooked && FindSlaveObjectUnlocked(peer)) mHardLinksLooked = true;
  return sysInfo->GetHardLinksSupported();
}

int32_t Info::ReplaceByHardLinkUnlocked(const SyncObjectInfo::Ptr& master, const kstring& path,
                                        const kstring& existing, bool* refused) {
  const SyncObjectInfo::Ptr beside = std::make_shared<SyncObjectInfo>(*master);
  beside->SetPath(SyncObjectInfo::PATH_RELATIVE, _GetTemporaryPath(path));
  // A temporary left there by a run killed before its move goes first: it
  // is the engine's own name, never a user's object.
  if (FindSlaveObjectUnlocked(beside->GetPath())) {
    KSyncError::KErrorLog earlier;
    KSyncError::_Pop(&earlier);
    RemoveLink(*mSlaveFO, beside);
    KSyncError::_Push(earlier);
  }
  int32_t status = CreateHardLink(*mSlaveFO, beside, existing, refused);
  if (status != 0) return status;
  status = MoveFileOver(*mSlaveFO, beside, path);
  if (status != 0) {
    // The name keeps what it held; the temporary goes, its failure aside
    // (the move's error is the item's).
    KSyncError::KErrorLog failure;
    KSyncError::_Pop(&failure);
    RemoveLink(*mSlaveFO, beside);
    KSyncError::_Push(failure);
  }
  return status;
}

int Info::SyncHardLink(const SyncItemPtr& item, const kstring& peer, bool* compareAsFile, bool* asFile) {
  const kstring reason = KSYNC_TRACE("SyncHardLink");
  *compareAsFile = false;
  *asFile = false;
  SyncObjectInfo::Ptr master, slave;
  ItemCopyState slaveState;
  std::shared_ptr<Report> report;
  bool fromRecord, recording;
  {
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    recording = static_cast<bool>(mWork.mManifest.mSlaveWrite);
    slaveState = item->GetSlaveState();
    kassert(slaveState != ZADAZAV_COPY_STATE_INITIAL);
    kassert(slaveState != ZADAZAV_COPY_STATE_WITH_PROPERTIES || item->GetHasSlaveInfo());
    master = item->GetMasterInfo();
    slave = item->GetHasSlaveInfo() ? item->GetSlaveInfo() : nullptr;
    report = item->GetReportItem();
    fromRecord = item->GetSlaveFromRecord();
  }
  const kstring path = item->GetPath();
  const bool diffOnly = mConfig->GetDiffOnly();
  bool exists = slaveState != ZADAZAV_COPY_STATE_DOES_NOT_EXIST;
  bool known = true;  // the slave side says what the slave holds
  if (!exists && !diffOnly) {
    // A file already there (a link made by a run that was stopped before it
    // recorded it) is treated as an existing slave object.
    const SyncObjectInfo::Ptr found = FindSlaveObjectUnlocked(path);
    if (found && found->GetType() == SYNCITEM_TYPE_FILE) {
      slave = found;
      exists = true;
      known = false;
    }
  }
  const SyncObjectProperties::ConstPtr slaveProps = slave ? std::const_pointer_cast<const SyncObjectInfo>(slave)->GetProperties() : nullptr;

  auto setReport = [&](Report::Action action, Report::Reason why, Report::Result result) {
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    report->SetItemAction(action);
    report->SetItemReason(why);
    report->SetItemResult(result);
  };

  // Whether the slave side holds less than the master's information: other
  // attributes or size, or (a record) another inode or link count.
  auto sideBehind = [this](const SyncObjectInfo::Ptr& m, const SyncObjectInfo::Ptr& s, bool record) {
    const SyncObjectInfo::ConstPtr mc = m, sc = s;
    const SyncObjectProperties::ConstPtr mp = mc ? mc->GetProperties() : nullptr;
    const SyncObjectProperties::ConstPtr sp = sc ? sc->GetProperties() : nullptr;
    if (!mp || !sp) return true;
    if (mp->GetSize() != sp->GetSize() || GetDifferenceMapMasterSlave(m, s, nullptr) != 0) return true;
    return record && (mp->GetInode() != sp->GetInode() || mp->GetLinkCount() != sp->GetLinkCount());
  };
  // The slave object as the slave shows it, where its side is a record
  // (which has no device and may carry the master's inode).
  SyncObjectInfo::Ptr itemSlave;
  if (exists && slaveProps) {
    // Already the peer's inode: nothing to do.
    const SyncObjectInfo::Ptr peerInfo =
        std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, peer);
    SyncObjectInfo::Ptr peerSlave;
    if (GetAttributes(*mSlaveFO, peerInfo, &peerSlave, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                      KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, nullptr) == 0 &&
        peerSlave && peerSlave->GetProperties()) {
      struct stat mine, theirs;
      slaveProps->GetStructStat(&mine);
      std::const_pointer_cast<const SyncObjectInfo>(peerSlave)->GetProperties()->GetStructStat(&theirs);
      if (mine.st_dev == 0 &&
          GetAttributes(*mSlaveFO, std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path),
                        &itemSlave, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                        KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, nullptr) == 0 &&
          itemSlave && itemSlave->GetProperties())
        std::const_pointer_cast<const SyncObjectInfo>(itemSlave)->GetProperties()->GetStructStat(&mine);
      else
        itemSlave.reset();
      if (mine.st_ino == theirs.st_ino && mine.st_dev == theirs.st_dev) {
        setReport(Report::REPORT_ACTION_SKIPPING, Report::REPORT_REASON_UNCHANGED, Report::REPORT_RESULT_SYNCED);
        // The peer's step has just brought the file to the master's state:
        // this name's side says so too, or a later run that reaches this
        // name first would find its old attributes and write them again.
        // It keeps the time the file has: a copy taken within its master's
        // second has an earlier one, which the next run is to see.
        if (!diffOnly && (!known || sideBehind(master, slave, fromRecord || recording))) {
          std::lock_guard<std::mutex> lock(mWork.mMutex);
          SetItemSlaveInfoFromMasterLocked(item, SYNCITEM_STATE_INVALID, reason);
          const SyncObjectProperties::Ptr& props = item->GetSlaveInfo()->GetProperties();
          if (props->GetMTime() != static_cast<int64_t>(theirs.st_mtim.tv_sec)) {
            struct stat st;
            props->GetStructStat(&st);
            st.st_mtim = {theirs.st_mtim.tv_sec, 0};
            props->SetStructStat(st);
          }
        }
        return 0;
      }
    }
  }
  if (diffOnly) {
    if (exists) {
      // A file of its own where the master links the name to its group: a
      // difference of the backup's links, and the name is judged as any
      // file is, against the slave file it has.
      if (itemSlave) SetItemSlaveInfoUnlocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, itemSlave, reason);
      mSyncStats->TypesDiffer();
      mSyncStats->LogDiffEvent(path, "Not hard-linked with " + peer + ".");
      *compareAsFile = true;
      return 0;
    }
    setReport(Report::REPORT_ACTION_CREATING, Report::REPORT_REASON_DIFF_ONLY, Report::REPORT_RESULT_NOT_SYNCED);
    mSyncStats->FileSlaveDoesNotExist();
    mSyncStats->LogDiffEvent(path, "Hardlink missing.");
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    report->SetItemReason(exists ? Report::REPORT_REASON_VALUES_DIFFER : Report::REPORT_REASON_REMOTE_MISSING);
    report->SetItemAction(exists ? Report::REPORT_ACTION_MODIFYING : Report::REPORT_ACTION_CREATING);
  }

  // A name the slave lacks is linked under its own name: a run killed at any
  // point leaves at most a missing slave object, which the next run creates.
  // Where a file system makes no hard links, the endpoint says so before
  // the first name is linked (GetHardLinksSupported); a link refused all
  // the same (a file with as many names as it may have) leaves the name to
  // be stored as a file of its own, at once.  A local slave's file or link
  // in the way stays until the link that replaces it stands: the link is
  // made under the name's temporary and renamed over it, so that a link
  // refused or failed leaves the backup's name as it was (a run killed in
  // between leaves the temporary, which listings leave out and remove).
  // Elsewhere the object in the way is removed first.
  int32_t status = 0;
  bool refused = false;
  // The existing file is named in the slave endpoint's canonical form (its
  // full path there: a local path below the root, a WebDAV URL path), the
  // form every back end resolves alike whatever folder the new link is in.
  kstring existing;
  if (!mSlaveFO->GetSysInfo()->GetCanonicalPath(peer, &existing) || existing.empty()) existing = peer;
  const SyncItemType inTheWay = slave ? slave->GetType() : SYNCITEM_TYPE_INVALID;
  if (exists && !mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore() &&
      (inTheWay == SYNCITEM_TYPE_FILE || inTheWay == SYNCITEM_TYPE_SYMLINK)) {
    status = ReplaceByHardLinkUnlocked(master, path, existing, &refused);
    if (status == 0) SetItemSlaveDeletedUnlocked(item, reason);
  } else {
    if (exists) {
      const SyncObjectInfo::Ptr old =
          slave ? slave : std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path);
      status = RemoveLink(*mSlaveFO, old);
      if (status == 0) SetItemSlaveDeletedUnlocked(item, reason);
    }
    if (status == 0) status = CreateHardLink(*mSlaveFO, master, existing, &refused);
  }
  if (status != 0 && refused) {
    *asFile = true;
    return 0;
  }
  if (status != 0) {
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    report->SetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
    return status;
  }
  setReport(exists ? Report::REPORT_ACTION_MODIFYING : Report::REPORT_ACTION_CREATING,
            exists ? Report::REPORT_REASON_VALUES_DIFFER : Report::REPORT_REASON_REMOTE_MISSING,
            Report::REPORT_RESULT_SYNCED);
  SetItemSlaveInfoFromMasterUnlocked(item, SYNCITEM_STATE_INVALID, reason);
  return 0;
}

// ------------------------------------------------------------ shared slave files

// A slave file with several links was made for one master file, and every
// name that shares it takes whatever attributes are written through any of
// them.  A name that no longer stands for that master file leaves it: it is
// copied through its temporary as any replacement, before its own
// attributes would be written through it, so that the backup's groups
// follow the master's and no name's write changes another's attributes.
// What tells that a name left, or may have:
// - its manifest record holds the inode of the master file it was written
//   from, and the master file now has another: the name took another
//   file's place, whose data its size and time need not tell apart (two
//   groups' names swapped, a file moved over it), so its slave file is
//   copied, before the names of its new group are linked to it.  So is one
//   whose record holds the slave's own inode (written from a listing by an
//   earlier version, or by a compare-only run): it tells no master file.
//   Such a name keeps its slave file where the step found the data equal by
//   their hashes, no attribute is to be written, the slave file has no more
//   names than the master file, and no other master file kept a record of
//   the same inode in this run (GetClaimsRecordedFileUnlocked): a tree whose
//   files all have new inodes (copied out and back, restored, moved to
//   another disk) is written nowhere, its groups as its files of one name;
//   of two names of one earlier group that now stand for two master files
//   (two groups' names swapped), the one reached second leaves the slave
//   file, even where its record names its own master file;
// - its slave side is listed, and the listings show names of other master
//   files on its slave file; or, while some of that file's names are not
//   listed yet, its master file has fewer names than the slave file, or
//   data other than the slave file's (both are read and hashed).  A run
//   without records cannot tell which master file a slave file was written
//   from, so no name keeps one that the master's names no longer share;
// - a name of another master file kept the same slave file earlier in this
//   run;
// - attributes are to be written and the slave file has more links than the
//   master file: a name outside the master's group shares it (a record
//   tells the links the slave file had when it was written, so it is looked
//   at, also for a master file of one name);
// - attributes are to be written through a slave file with several links
//   for which no record vouches (a listing): nothing tells whether its
//   other names are of the master's group, so the name is split off itself
//   rather than write through a file that another name may still share.  A
//   compare-only run writes nothing, and finds no difference in that.
// A record is looked at only where it may no longer be right (another
// inode or link count than the master's, or a write due), a listed slave
// file only where a write is due and it has several links; a record that
// the look bears out takes the master's inode and link count, so that the
// next run needs no look (a listed slave file found equal takes them in the
// file step, for its record).
bool Info::GetLeavesBackupGroupUnlocked(const SyncItemPtr& item, bool writes, bool hashed) {
  const SyncObjectInfo::ConstPtr slave = item->GetHasSlaveInfo() ? item->GetSlaveInfo() : nullptr;
  const SyncObjectProperties::ConstPtr slaveProps = slave ? slave->GetProperties() : nullptr;
  if (!slaveProps || slave->GetType() != SYNCITEM_TYPE_FILE) return false;
  const SyncObjectInfo::ConstPtr master = item->GetMasterInfo();
  const SyncObjectProperties::ConstPtr masterProps = master ? master->GetProperties() : nullptr;
  if (!masterProps) return false;
  const uint64_t masterLinks = masterProps->GetLinkCount();
  const bool recorded = item->GetSlaveFromRecord();
  // The record of a file of one name tells nothing of names linked to its
  // backup file since (by a de-duplicating tool run over the backup): it is
  // looked at where attributes are to be written.
  const bool oneName = masterLinks < 2 && slaveProps->GetLinkCount() < 2;
  if (oneName && !(writes && recorded && mSlaveFO->GetSysInfo()->GetHardLinksSupported())) return false;
  const FileIdentity masterFile(masterProps->GetDevice(), masterProps->GetInode());
  const uint64_t recordedInode = recorded ? slaveProps->GetInode() : 0;
  // The record names the master file the slave file was written from.
  const bool vouched = recorded && recordedInode != 0 && recordedInode == masterFile.second;

  // The slave file as the slave shows it: listed, or looked at.
  uint64_t links = slaveProps->GetLinkCount();
  FileIdentity shown(slaveProps->GetDevice(), slaveProps->GetInode());
  // False when no file stands there or the read failed: the copy finds out.
  auto look = [&]() {
    const SyncObjectInfo::ConstPtr found = FindSlaveObjectUnlocked(item->GetPath());
    if (!found || found->GetType() != SYNCITEM_TYPE_FILE) return false;
    links = found->GetProperties()->GetLinkCount();
    shown = FileIdentity(found->GetProperties()->GetDevice(), found->GetProperties()->GetInode());
    return true;
  };
  // A backup file that is not there, or cannot be read, is left to the
  // write, which reports it.
  if (oneName) return look() && links > 1;
  if (recorded) {
    if (recordedInode == masterFile.second && links == masterLinks && !writes)
      return !GetClaimsRecordedFileUnlocked(recordedInode, masterFile);
    if (!look()) return true;
    if (!vouched && recordedInode != 0 && masterFile.second != 0 && !(hashed && !writes && links <= masterLinks))
      return true;
  } else if (writes && links > 1 && !look()) {
    return true;
  }
  if (links > 1) {
    if (writes && (links > masterLinks || (!vouched && !mConfig->GetDiffOnly()))) return true;
    if (!recorded && slaveProps->GetInode() != 0 &&
        GetSplitsListedBackupFileUnlocked(item, FileIdentity(slaveProps->GetDevice(), slaveProps->GetInode()),
                                          slaveProps->GetLinkCount(), masterFile, masterLinks))
      return true;
    if (shown.second != 0) {
      std::lock_guard<std::mutex> lock(mInodeMutex);
      if (mBackupFiles.emplace(shown, masterFile).first->second != masterFile) return true;
    }
  }
  if (recorded) {
    if (!GetClaimsRecordedFileUnlocked(recordedInode, masterFile)) return true;
    SetSlaveStandsForMasterUnlocked(item);
  }
  return false;
}

bool Info::GetClaimsRecordedFileUnlocked(uint64_t recordedInode, const FileIdentity& masterFile) {
  if (recordedInode == 0 || masterFile.second == 0) return true;
  std::lock_guard<std::mutex> lock(mInodeMutex);
  return mRecordedFiles.emplace(FileIdentity(masterFile.first, recordedInode), masterFile).first->second == masterFile;
}

void Info::SetSlaveStandsForMasterUnlocked(const SyncItemPtr& item) {
  const SyncObjectInfo::ConstPtr slave = item->GetHasSlaveInfo() ? item->GetSlaveInfo() : nullptr;
  const SyncObjectProperties::ConstPtr slaveProps = slave ? slave->GetProperties() : nullptr;
  const SyncObjectInfo::ConstPtr master = item->GetMasterInfo();
  const SyncObjectProperties::ConstPtr masterProps = master ? master->GetProperties() : nullptr;
  if (!slaveProps || !masterProps || slave->GetType() != SYNCITEM_TYPE_FILE ||
      (slaveProps->GetInode() == masterProps->GetInode() && slaveProps->GetLinkCount() == masterProps->GetLinkCount()))
    return;
  const SyncObjectInfo::Ptr confirmed = std::make_shared<SyncObjectInfo>(*slave);
  const SyncObjectProperties::Ptr& props = confirmed->GetProperties();
  struct stat st;
  props->GetStructStat(&st);
  st.st_ino = masterProps->GetInode();
  st.st_nlink = static_cast<nlink_t>(masterProps->GetLinkCount());
  props->SetStructStat(st);
  props->SetUsed(slaveProps->GetUsed());
  SetItemSlaveInfoUnlocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, confirmed,
                           KSYNC_TRACE("SetSlaveStandsForMasterUnlocked"));
}

bool Info::GetSplitsListedBackupFileUnlocked(const SyncItemPtr& item, const FileIdentity& listed, uint64_t links,
                                             const FileIdentity& masterFile, uint64_t masterLinks) {
  ListedBackupFile seen;
  {
    std::lock_guard<std::mutex> lock(mListedBackupFilesMutex);
    const auto found = mListedBackupFiles.find(listed);
    if (found != mListedBackupFiles.end()) seen = found->second;
  }
  // Nothing tells which of the master files the slave file was written
  // from: each name gets a copy of its own.
  if (seen.mSplit) return true;
  // Every name listed, all of them standing for this master file.
  if (seen.mNamesListed == links && seen.mMaster == masterFile) return false;
  // Names not listed yet (in folders still to come): a master file with
  // fewer names than the slave file is not what all of them stand for; one
  // with as many or more may be, and keeps the slave file where its data
  // are the master's.
  if (masterLinks < links) return true;
  DeferredStats matched;
  kstring text;
  return CompareFileHashesGetUsed(item, text, matched, KFileOpSession::SeekZero(mConfig->GetSeekZeroLength()),
                                  nullptr, HASH_READS_ANY) != 0;
}

bool Info::GetJoinsListedBackupFilesUnlocked(const SyncItemPtr& item) {
  if (item->GetSlaveFromRecord()) return false;
  const SyncObjectInfo::ConstPtr master = item->GetMasterInfo();
  const SyncObjectProperties::ConstPtr masterProps = master ? master->GetProperties() : nullptr;
  if (!masterProps || masterProps->GetLinkCount() < 2) return false;
  bool spread;
  {
    std::lock_guard<std::mutex> lock(mListedBackupFilesMutex);
    const auto found = mListedMasterFiles.find(FileIdentity(masterProps->GetDevice(), masterProps->GetInode()));
    spread = found != mListedMasterFiles.end() && found->second.mSpread;
  }
  // asked last: a local slave may try its file system to answer
  return spread && mSlaveFO->GetSysInfo()->GetHardLinksSupported();
}

bool Info::GetSizeAndTimeUntrustedUnlocked(const SyncItemPtr& item) {
  // asked of every file found alike by size: read in place
  if (!item->GetHasSlaveInfo() || !item->GetSlaveInfo() || !item->GetMasterInfo()) return false;
  SyncObjectInfo& slave = *item->GetSlaveInfo();
  const SyncObjectProperties::Ptr& slaveProps = slave.GetProperties();
  const SyncObjectProperties::Ptr& masterProps = item->GetMasterInfo()->GetProperties();
  if (!slaveProps || !masterProps || slave.GetType() != SYNCITEM_TYPE_FILE) return false;
  const uint64_t masterLinks = masterProps->GetLinkCount();
  if (item->GetSlaveFromRecord())
    return slaveProps->GetInode() != 0 && masterProps->GetInode() != 0 &&
           slaveProps->GetInode() != masterProps->GetInode();
  // A listing: the master's names of the file, where the slave file has
  // fewer, may be on other slave files, whose data nothing tells apart
  // before all of them are listed.
  if (masterLinks < 2 || slaveProps->GetLinkCount() >= masterLinks || masterProps->GetInode() == 0 ||
      !mConfig->GetHardLinksEnabled() || !mSlaveFO->GetSysInfo()->GetHardLinksSupported())
    return false;
  std::lock_guard<std::mutex> lock(mListedBackupFilesMutex);
  const auto found = mListedMasterFiles.find(FileIdentity(masterProps->GetDevice(), masterProps->GetInode()));
  return found == mListedMasterFiles.end() || found->second.mNamesListed < masterLinks;
}

void Info::NoteListedBackupFilesLocked(const Listing& master, const Listing& slave) {
  std::lock_guard<std::mutex> lock(mListedBackupFilesMutex);
  for (const auto& entry : master) {
    if (!entry.second || entry.second->GetType() != SYNCITEM_TYPE_FILE) continue;
    const SyncObjectProperties::Ptr& props = entry.second->GetProperties();
    if (props && props->GetLinkCount() > 1 && props->GetInode() != 0)
      ++mListedMasterFiles[FileIdentity(props->GetDevice(), props->GetInode())].mNamesListed;
  }
  // Both listings are in name order: the master's entry of a name is looked
  // for from where the last one was found.
  Listing::const_iterator next = master.begin();
  for (const auto& entry : slave) {
    if (!entry.second) continue;
    SyncObjectInfo& info = *entry.second;
    const SyncObjectProperties::Ptr& props = info.GetProperties();
    if (!props || info.GetType() != SYNCITEM_TYPE_FILE || props->GetInode() == 0) continue;
    while (next != master.end() && next->first < entry.first) ++next;
    FileIdentity masterFile(0, 0);
    if (next != master.end() && next->first == entry.first && next->second &&
        next->second->GetType() == SYNCITEM_TYPE_FILE) {
      const SyncObjectProperties::Ptr& masterProps = next->second->GetProperties();
      // a name whose master file is not known yet is not counted: its
      // slave file's names are then never all listed
      if (!masterProps) continue;
      masterFile = FileIdentity(masterProps->GetDevice(), masterProps->GetInode());
      if (masterProps->GetLinkCount() > 1 && masterFile.second != 0) {
        const FileIdentity backup(props->GetDevice(), props->GetInode());
        ListedMasterFile& names = mListedMasterFiles[masterFile];
        if (names.mBackup == FileIdentity(0, 0))
          names.mBackup = backup;
        else if (names.mBackup != backup)
          names.mSpread = true;
      }
    }
    if (props->GetLinkCount() < 2) continue;
    ListedBackupFile& file = mListedBackupFiles[FileIdentity(props->GetDevice(), props->GetInode())];
    ++file.mNamesListed;
    if (masterFile == FileIdentity(0, 0)) continue;
    if (file.mMaster == FileIdentity(0, 0))
      file.mMaster = masterFile;
    else if (file.mMaster != masterFile)
      file.mSplit = true;
  }
}
