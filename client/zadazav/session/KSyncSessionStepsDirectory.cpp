// The directory steps: before the children (create the slave directory,
// make it writable, list both sides and merge the listings), the listing
// operation itself, after the children (carry the master's attributes),
// and the skipped directory (settle its children without listing the
// master).  All Relock: the work lock is released only around blocking
// operations; mProcessDirCount covers the unlocked parts.
#include <functional>
#include <utility>

#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/utils/KZadAzavUtils.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncReportItem Report;

namespace {

const long long kListingBase = 48000;  // + 1: the directory path; + 43 (engineering): no directory or output
const long long kListingFailedNumber = 1;
const long long kListingNullNumber = 43;
const long long kCreateBase = 50000;   // + 1 (engineering): the item's path
const long long kCreateNumber = 1;
// A folder the manifest vouches for is not in the slave: the slave (raw
// URL), the folder's path, the manifest's path.
const long long kFolderGoneNotice = 515;

// What a directory whose attributes were carried adds to the synced counts.
const KSyncStats::Count kDirectoryBytes = 4096;

KFileOpSession::AttributesHashes Hashes(bool on) {
  return on ? KFileOpSession::ATTRIBUTES_HASHES_ON : KFileOpSession::ATTRIBUTES_HASHES_OFF;
}
KFileOpSession::IncludeProps Props(bool on) {
  return on ? KFileOpSession::INCLUDE_PROPS_ON : KFileOpSession::INCLUDE_PROPS_OFF;
}

bool IsFile(const SyncObjectInfo::Ptr& info) { return info && info->GetType() == SYNCITEM_TYPE_FILE; }

// Whether the entry is named as one of the engine's temporaries: its name
// is reserved for them, or it is a file whose name is exactly the
// replacement name of a file beside it.  A long file name's replacement
// name keeps only its start (and the digits of the whole name), so that
// file is sought among the names that begin with what the name keeps.
bool IsTemporaryName(const Info::Listing& listing, Info::Listing::const_iterator entry) {
  if (KZadAzavUtils::IsReservedName(entry->first)) return true;
  if (!IsFile(entry->second)) return false;
  const kstring head = KZadAzavUtils::GetReplacementHead(entry->first);
  if (head.empty()) return false;
  for (auto file = listing.lower_bound(head);
       file != listing.end() && file->first.compare(0, head.size(), head) == 0; ++file) {
    if (file != entry && IsFile(file->second) && KZadAzavUtils::GetReplacementName(file->first) == entry->first)
      return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------ listing

size_t Info::SetTemporariesAside(Listing& listing, Temporaries* temporaries) {
  size_t aside = 0;
  for (auto entry = listing.begin(); entry != listing.end();) {
    if (!IsTemporaryName(listing, entry)) {
      ++entry;
      continue;
    }
    if (temporaries) temporaries->push_back(entry->second);
    entry = listing.erase(entry);
    ++aside;
  }
  return aside;
}

void Info::GetDirListingEntry(Listing& listing, const kstring& name, const SyncObjectInfo::Ptr& info) const {
  SyncObjectInfo::Ptr entry = info;
  if (entry && entry->GetType() == SYNCITEM_TYPE_ERROR)
    entry = std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_NOT_YET_KNOWN, entry->GetPathType(), entry->GetPath());
  listing.emplace(name, std::move(entry));
}

int Info::GetDirListingRelock(KProcessWorkState& state, KFileOps& ops, const SyncObjectInfo::Ptr& dir, ListingPtr* out,
                              KFileOpSession::NotFoundOk notFoundOk, KFileOpSession::DoNotLog doNotLog,
                              KFileOpSession::AttributesHashes hashes, KFileOpSession::IncludeProps includeProps,
                              Temporaries* temporaries) {
  KProcessWorkUnlock unlock(state);
  return GetDirListingUnlocked(ops, dir, out, notFoundOk, doNotLog, hashes, includeProps, temporaries);
}

int Info::GetDirListingUnlocked(KFileOps& ops, const SyncObjectInfo::Ptr& dir, ListingPtr* out,
                                KFileOpSession::NotFoundOk notFoundOk, KFileOpSession::DoNotLog doNotLog,
                                KFileOpSession::AttributesHashes hashes, KFileOpSession::IncludeProps includeProps,
                                Temporaries* temporaries) {
  if (!dir || !out) {
    KNotice::_FireVariant(kListingBase, KTranslationNone, kListingNullNumber, ksyncsession::Origin(__LINE__, true),
                          {""});
    return -1;
  }
  ListingPtr listing = std::make_shared<Listing>();
  const KFileOpSession::ListingCallback callback = [this, &listing](const kstring& name,
                                                                    const SyncObjectInfo::Ptr& info) {
    GetDirListingEntry(*listing, name, info);
  };
  uint32_t retries = 0, extendedRetries = 0;
  int result = -1;
  KOpResult::EventPtr event;
  KFileOpSession::Compress compress =
      mConfig->GetShouldCompressPropfind() ? KFileOpSession::COMPRESS_ON : KFileOpSession::COMPRESS_OFF;
  for (;;) {
    listing->clear();
    KOpRetrySuggest suggest;
    {
      const KFileOpSession::Ptr session = ops.CreateSession(dir);
      if (!session) break;
      const KOpResultGetDirectoryListing::Ptr answer =
          session->GetDirectoryListing(callback, notFoundOk, doNotLog, hashes, includeProps, compress);
      event = answer->GetEvent() && answer->GetEvent()->IsValid() ? answer->GetEvent() : nullptr;
      if (answer->GetStatus() == 0) {
        result = answer->GetNotFound() ? 0 : 1;
        // The names of the engine's temporaries are its own on either side,
        // never a user's items: on the master they hold what a copy into a
        // store that is now the master left when it was cut short (a
        // restore from a backup), on the slave leftovers of earlier runs.
        // The master's are left out and counted, the slave's set aside.
        if (result == 1 && &ops == mSlaveFO.get()) SetTemporariesAside(*listing, temporaries);
        if (result == 1 && &ops == mMasterFO.get()) {
          Temporaries left;
          if (SetTemporariesAside(*listing, &left)) CountLeftOutTemporaries(left);
        }
        if (result == 1) *out = listing;
        break;
      }
      suggest = answer->GetRetrySuggest();
    }
    compress = KFileOpSession::COMPRESS_OFF;
    if (!ShouldRetry(suggest, retries, extendedRetries, "get directory listing")) break;
  }
  if (result < 0) {
    kdesire(event);
    if (event)
      event->Fire();
    else
      KNotice::_FireVariant(kListingBase, KTranslationNone, kListingFailedNumber, ksyncsession::Origin(__LINE__),
                            {dir->GetPath()});
  }
  return result;
}

// ------------------------------------------------------------ before the children

int Info::SyncDirectoryCreateRelock(KProcessWorkState& state, const SyncItemPtr& item) {
  kassert(state.GetLocked());
  const std::shared_ptr<Report>& report = item->GetReportItem();
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  int32_t created;
  kstring taken;
  {
    KProcessWorkUnlock unlock(state);
    created = CreateDirectoryUnlocked(*mSlaveFO, master, item->GetParentPointer() ? &taken : nullptr);
    if (created == kNameTaken)
      created = TakeUpOtherSpellingUnlocked(item, taken, SYNCITEM_TYPE_DIRECTORY) == 1 ? kNameTaken : kRefused;
  }
  if (created == kRefused) return kRefused;
  if (created < 0) {
    KNotice::_FireVariant(kCreateBase, KTranslationNone, kCreateNumber, ksyncsession::Origin(__LINE__, true),
                          {item->GetPath()});
    return -1;
  }
  // The slave's folder of the name the master no longer holds is this one:
  // listed as the folder that stood there.
  if (created == kNameTaken) {
    report->SetItemReason(Report::REPORT_REASON_UNCHANGED);
    if (item->GetEmpty()) item->ReopenSlaveChildren(KSYNC_TRACE("SyncDirectoryCreateRelock"));
    SetItemSlaveInfoLocked(
        item, ZADAZAV_COPY_STATE_WITH_PROPERTIES,
        SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, item->GetPath()),
        KSYNC_TRACE("SyncDirectoryCreateRelock"));
    return 2;
  }
  if (created == kDirectoryExisted) {
    report->SetItemReason(Report::REPORT_REASON_UNCHANGED);
  } else {
    report->SetItemAction(Report::REPORT_ACTION_CREATING);
    report->SetCountsAsSynced();
    // It stands on the slave from now on, while its contents are done.
    if (!report->GetMadeBeforeContents()) {
      report->SetMadeBeforeContents();
      mSyncStats->DirectoryMade();
    }
  }
  SetItemSlaveInfoLocked(
      item, ZADAZAV_COPY_STATE_WITH_PROPERTIES,
      SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, item->GetPath()),
      KSYNC_TRACE("SyncDirectoryCreateRelock"));
  return 1;
}

int Info::ClearFolderNameRelock(KProcessWorkState& state, const SyncItemPtr& item) {
  kassert(state.GetLocked() && item->GetParentPointer());
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  SyncItemType standing = SYNCITEM_TYPE_INVALID;
  int32_t looked;
  kstring taken;
  {
    KProcessWorkUnlock unlock(state);
    looked = IsDirectoryWritable(*mSlaveFO, master, &standing, &taken);
    // not this item's to remove: another's, under a spelling of its own
    if (looked == kNameTaken) {
      ReportNameTaken(item->GetPath(), taken, SYNCITEM_TYPE_DIRECTORY);
      return kRefused;
    }
    if (looked == kNotADirectory &&
        RemoveInTheWayUnlocked(std::make_shared<SyncObjectInfo>(standing, SyncObjectInfo::PATH_RELATIVE,
                                                                item->GetPath())) != 0)
      looked = -1;
  }
  if (looked < 0) return -1;
  if (looked == kNotADirectory) item->GetReportItem()->SetReplacedType(Report::_TypeOf(standing));
  return 1;
}

std::vector<Info::ExcludeMatch> Info::MatchChildrenExcludesUnlocked(const kstring& dirPath,
                                                                    const Listing& listing) const {
  std::vector<ExcludeMatch> verdicts;
  // As PrepareChildrenUnlocked: only lists that compare plain texts.
  if (!GetExcludeListsPlain()) return verdicts;
  const KSyncGlob& itemList = mConfig->GetExcludeItemList();
  const KSyncGlob& pathList = mConfig->GetExcludePathList();
  verdicts.resize(listing.size());
  kstring path;
  size_t at = 0;
  for (const auto& entry : listing) {
    ExcludeMatch& verdict = verdicts[at++];
    if (!_IsAcceptableName(entry.first)) continue;
    if (dirPath.empty())
      path = entry.first;
    else
      path.assign(dirPath).append(1, '/').append(entry.first);
    // the lists look at the path alone, as GetOnList asks them
    if (!itemList.GetEmpty() && itemList.MatchPath(path, mMasterFO, mSlaveFO, &verdict.mExpression, nullptr))
      verdict.mList = 1;
    else if (!pathList.GetEmpty() && pathList.MatchPath(path, mMasterFO, mSlaveFO, &verdict.mExpression, nullptr))
      verdict.mList = 2;
  }
  return verdicts;
}

Info::OpRet Info::ProcessSyncDirectoryBeforeChildrenRelock(KProcessWorkState& state, const SyncItemPtr& item) {
  kassert(item->GetType() == SYNCITEM_TYPE_DIRECTORY);
  kassert(item->GetAction() == ZADAZAV_ACTION_SYNC);
  kassert(item->GetState() == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD);
  const kstring reason = KSYNC_TRACE("ProcessSyncDirectoryBeforeChildrenRelock");
  const bool slaveCandidate =
      !mWork.mManifest.mSlaveRead || item->GetSlaveDataState() == SYNCITEM_STATE_INCONSISTENT;
  const bool masterProps = GetAllowProps(item, ZADAZAV_COPY_INDEX_MASTER);
  const bool masterHashes = GetAllowHash(item, ZADAZAV_COPY_INDEX_MASTER);
  const bool slaveProps = GetAllowProps(item, ZADAZAV_COPY_INDEX_SLAVE);
  const bool slaveHashes = slaveProps && GetAllowHash(item, ZADAZAV_COPY_INDEX_SLAVE);
  IncrementProcessDirCountLocked();

  int code = SyncDirectoryGetActionSetReasonLocked(item);
  bool listMaster = false, listSlave = false;
  if (code == 2 || code == 3) {
    listMaster = true;
    listSlave = slaveCandidate && item->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL;
  } else if (code == 0 || code == 1) {
    listMaster = true;
  }
  // Where the manifest says the slave lacks the folder, nothing of this run
  // looked at its name: another user may have put a file, a link or a pipe
  // there (in a folder open to all), which gives way as in a type change.
  if (code == 1 && mWork.mManifest.mSlaveRead && item->GetParentPointer()) code = ClearFolderNameRelock(state, item);
  if (code == 1) {
    code = SyncDirectoryCreateRelock(state, item);
    // the folder that stood under the name the master no longer holds: its
    // contents are the slave's children
    if (code == 2) listSlave = item->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL;
  }
  // A name the slave takes for another item's: nothing is written into that
  // one, the master's contents of this folder included.
  if (code == kRefused) {
    code = -1;
    listMaster = false;
  }

  // The writability check, the master's listing, the making of the
  // children's nodes and the slave's listing run in one stretch without the
  // lock; only a failed master listing takes the lock in between (whether
  // the slave is still listed then depends on the manifest output).
  const SyncObjectInfo::Ptr masterInfo = item->GetMasterInfo();
  const kstring& path = item->GetPath();
  // Nodes are made ahead only for a directory without children yet: where
  // the manifest reader placed them first, they would go unused.
  const bool makeAhead = item->GetEmpty();
  ListingPtr masterListing, slaveListing;
  Temporaries temporaries;
  Temporaries* const keep = mConfig->GetDiffOnly() ? nullptr : &temporaries;
  std::shared_ptr<MadeChildren> made;
  std::shared_ptr<std::vector<ExcludeMatch>> verdicts;
  int masterListed = 1, slaveListed = 1;
  bool slaveDone = false;
  // A folder whose slave side the manifest gave (its record, or the
  // placeholder of a record below it) and that the slave does not hold was
  // deleted behind the engine's back: it is made again, as a missing one.
  const bool vouched = code == 2 && mWork.mManifest.mSlaveRead && !path.empty() &&
                       (item->GetSlaveFromRecord() || item->GetSlaveState() == ZADAZAV_COPY_STATE_EXISTS);
  bool gone = false;
  SyncItemType standing = SYNCITEM_TYPE_INVALID;
  bool replaced = false;
  {
    KProcessWorkUnlock unlock(state);
    if (code == 1 || code == 2) {
      int32_t writable = IsDirectoryWritable(*mSlaveFO, masterInfo, &standing);
      // Anything but a folder at the name of one the slave held (a file put
      // where the folder was deleted) is removed by its name, as in a type
      // change, and the folder is missing then: no attribute of the folder
      // is written on it, and nothing the manifest recorded below is kept.
      if (writable == kNotADirectory && code == 2 && item->GetParentPointer()) {
        replaced = RemoveInTheWayUnlocked(std::make_shared<SyncObjectInfo>(standing, SyncObjectInfo::PATH_RELATIVE,
                                                                           path)) == 0;
        writable = replaced ? kDirectoryMissing : -1;
      }
      gone = writable == kDirectoryMissing && (vouched || replaced);
      // One this run listed or made and that is gone now fails, as before:
      // the change cannot find it either, and says so; so does one that is
      // no folder now (the root, or one made a moment ago).
      if ((writable == kDirectoryMissing && !gone) || writable == kNotADirectory) writable = 0;
      if (writable == 0) writable = MakeDirectoryWritable(*mSlaveFO, masterInfo);
      if (gone) {
        listMaster = false;
        listSlave = false;
      } else if (writable < 0) {
        code = -1;
        listMaster = false;
      }
    }
    if (listMaster) {
      masterListed = GetDirListingUnlocked(*mMasterFO, masterInfo, &masterListing, KFileOpSession::NOT_FOUND_OK_OFF,
                                           KFileOpSession::DO_NOT_LOG_OFF, Hashes(masterHashes), Props(masterProps));
      if (masterListed == 1 && makeAhead)
        made = std::make_shared<MadeChildren>(PrepareChildrenUnlocked(path, *masterListing));
      else if (masterListed == 1)
        verdicts = std::make_shared<std::vector<ExcludeMatch>>(MatchChildrenExcludesUnlocked(path, *masterListing));
    }
    if (listSlave && masterListed == 1) {
      slaveDone = true;
      slaveListed = GetDirListingUnlocked(*mSlaveFO, masterInfo, &slaveListing, KFileOpSession::NOT_FOUND_OK_OFF,
                                          KFileOpSession::DO_NOT_LOG_OFF, Hashes(slaveHashes), Props(slaveProps),
                                          keep);
    }
  }
  if (gone) {
    if (vouched) {
      KNotice::_Fire(kFolderGoneNotice, ksyncsession::Origin(__LINE__),
                     {mConfig->GetRawSlaveURL(), path, mManifest.mCurrentPath});
      IncrementOtherWarnings();
    }
    if (replaced) item->GetReportItem()->SetReplacedType(Report::_TypeOf(standing));
    DecrementProcessDirCountLocked();
    ForgetGoneSlaveFolderLocked(item, reason);
    return ProcessSyncDirectoryBeforeChildrenRelock(state, item);
  }
  if (masterListed != 1) {
    masterListing.reset();
    code = -1;
    if (!mWork.mManifest.mSlaveWrite) listSlave = false;
  }
  if (listSlave) {
    kassert(item->GetSlaveState() == ZADAZAV_COPY_STATE_EXISTS ||
            item->GetSlaveState() == ZADAZAV_COPY_STATE_WITH_PROPERTIES);
    if (mWork.mManifest.mSlaveRead) ++mWork.mStats.mReadDirectorySlaveManifestInconsistent;
    if (!slaveDone)
      slaveListed = GetDirListingRelock(state, *mSlaveFO, masterInfo, &slaveListing, KFileOpSession::NOT_FOUND_OK_OFF,
                                        KFileOpSession::DO_NOT_LOG_OFF, Hashes(slaveHashes), Props(slaveProps),
                                        keep);
    if (slaveListed != 1) {
      slaveListing.reset();
      code = -1;
    }
  }
  if (masterListing) PopulateChildrenMasterInfoLocked(item, masterListing, reason, made.get(), verdicts.get());
  if (slaveListing) PopulateChildrenSlaveInfoLocked(item, slaveListing, reason);
  if (masterListing && slaveListing) NoteListedBackupFilesLocked(*masterListing, *slaveListing);
  if (slaveListing && !temporaries.empty())
    KeepTemporariesLocked(path, std::move(temporaries), true, masterListing.get());
  // every temporary of the folder is known now: one listed, or none in a
  // folder this run made
  if ((slaveListing && keep) || (code == 1 && item->GetReportItem()->GetItemAction() == Report::REPORT_ACTION_CREATING))
    mWork.mTemporariesKnown.insert(path);
  // the listings and the nodes made for names already in the tree are freed
  // once the lock is released
  if (masterListing) state.ReleaseLater(std::move(masterListing));
  if (slaveListing) state.ReleaseLater(std::move(slaveListing));
  if (made) state.ReleaseLater(std::move(made));
  if (verdicts) state.ReleaseLater(std::move(verdicts));

  const std::shared_ptr<Report>& report = item->GetReportItem();
  switch (code) {
    case 0:
    case 3:
      report->TrySetItemAction(Report::REPORT_ACTION_SKIPPING);
      report->TrySetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
      break;
    case 1:
    case 2:
      report->TrySetItemAction(Report::REPORT_ACTION_SKIPPING);
      report->TrySetItemResult(Report::REPORT_RESULT_SYNCED);
      break;
    default:
      ksyncsession::Debug(__LINE__, "Can not sync directory.");
      report->SetItemReason(Report::REPORT_REASON_READ_ERROR);
      report->TrySetItemAction(Report::REPORT_ACTION_SKIPPING);
      report->TrySetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
      break;
  }
  DecrementProcessDirCountLocked();
  return code == -1 ? -1 : 0;
}

// ------------------------------------------------------------ after the children

Info::OpRet Info::ProcessSyncDirectoryAfterChildrenRelock(KProcessWorkState& state, const SyncItemPtr& item) {
  const kstring reason = KSYNC_TRACE("ProcessSyncDirectoryAfterChildrenRelock");
  // before the attributes: a removal changes the directory's time
  RemoveTemporariesRelock(state, item->GetPath());
  // The files moved into the folder are on the disk before its record (and
  // theirs, in the manifest that becomes final after it) counts; a folder
  // whose flush failed is listed again by the next run.
  const bool flushed = FlushFolderRelock(state, item->GetPath()) == 0;
  if (!flushed) item->SetSlaveDataInconsistent(reason);
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  const SyncObjectInfo::Ptr slave = item->GetHasSlaveInfo() ? item->GetSlaveInfo() : nullptr;
  const bool slaveDirectory = slave && slave->GetType() == SYNCITEM_TYPE_DIRECTORY;
  const bool diffOnly = mConfig->GetDiffOnly();
  kstring differences;
  SyncPropMask map = 0;
  if (slaveDirectory) map = GetDifferenceMapMasterSlave(master, slave, &differences) & ~SyncPropMask(SYNCPROP_CHILDREN);
  int64_t mask = 0;
  SyncObjectInfo::Ptr fresh;
  if (slaveDirectory && !diffOnly) {
    const SyncItemState dataState = item->GetSlaveDataState() == SYNCITEM_STATE_INCONSISTENT
                                        ? SYNCITEM_STATE_INCONSISTENT
                                        : SYNCITEM_STATE_INVALID;
    // The fresh read of a local slave directory happens in here: unlocked.
    KProcessWorkUnlock unlock(state);
    fresh = GetNewSlaveInfo(item, dataState, boost::none, -1, &mask, NEW_SLAVE_ACTION_FINAL);
  }
  if (!mMasterFO->GetSysInfo()->GetCanonicalPath(item->GetPath(), nullptr)) {
    mask = 0;
    map = 0;
    fresh.reset();
  }

  const std::shared_ptr<Report>& report = item->GetReportItem();
  const kstring path = item->GetPath();
  // A directory made in this run counted its bytes when it was made; its
  // attributes set now are part of the same change, not a second one.
  const bool countedWhenMade = report->GetItemAction() == Report::REPORT_ACTION_CREATING;
  if (map == 0 && mask == 0) {
    report->TrySetItemAction(Report::REPORT_ACTION_SKIPPING);
    if (item->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST) {
      if (diffOnly) {
        mSyncStats->DirectorySlaveDoesNotExist();
        mSyncStats->LogDiffEvent(path, "Slave directory does not exist");
      }
      report->TrySetItemReason(Report::REPORT_REASON_REMOTE_MISSING);
    } else if (slaveDirectory) {
      report->SetItemReason(Report::REPORT_REASON_UNCHANGED);
    } else {
      if (diffOnly) {
        mSyncStats->TypesDiffer();
        mSyncStats->LogDiffEvent(path, "Existing item not a directory.");
      }
      report->SetItemReason(Report::REPORT_REASON_TYPES_DIFFER);
    }
  } else {
    report->TrySetItemAction(Report::REPORT_ACTION_SYNCING_METADATA);
    if (!diffOnly) {
      report->TrySetItemReason(Report::REPORT_REASON_VALUES_DIFFER);
    } else {
      report->SetItemReason(Report::REPORT_REASON_DIFF_ONLY);
      mSyncStats->DirectoryMetasDiffer();
      mSyncStats->LogDiffEvent(path, "Attributes differ (" + differences + ").");
    }
  }

  OpRet result = 0;
  if (mask != 0) {
    kassert(fresh);
    int32_t changed;
    {
      KProcessWorkUnlock unlock(state);
      changed = ChangeAttributes(*mSlaveFO, fresh, mask);
    }
    if (changed == -1) {
      item->SetSlaveMetaInconsistent(reason);
      result = -1;
    } else {
      ForgetOwnerNotCarried(*fresh);
      SetItemSlaveInfoLocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, fresh, reason);
    }
  }
  // Nothing to change: the fresh read is still what the slave holds now (the
  // manifest records it; the information taken from a previous manifest may
  // be older, e.g. a folder's time moved by a child's copy).
  if (mask == 0 && fresh) {
    ForgetOwnerNotCarried(*fresh);
    SetItemSlaveInfoLocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, fresh, reason);
  }
  if (mask == 0 || result == -1) {
    report->TrySetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
  } else {
    report->TrySetItemResult(Report::REPORT_RESULT_SYNCED);
    if (!countedWhenMade) mSyncStats->UpdateSyncedStats(0, 0, 0, kDirectoryBytes, 0, 0);
    report->SetCountsAsSynced();
    mSyncStats->LogSyncEvent(path, "directory attributes differ", "");
  }
  if (!flushed) {
    report->TrySetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
    result = -1;
  }
  return result;
}

// ------------------------------------------------------------ skipped directories

Info::OpRet Info::ProcessSkipDirectoryRelock(KProcessWorkState& state, const SyncItemPtr& item) {
  const kstring reason = KSYNC_TRACE("ProcessSkipDirectoryRelock");
  const bool slaveIsDirectory = item->GetHasSlaveInfo() && item->GetSlaveInfo()->GetType() == SYNCITEM_TYPE_DIRECTORY;
  kassert(item->GetType() == SYNCITEM_TYPE_DIRECTORY || slaveIsDirectory);
  const ItemAction action = item->GetAction();
  kassert(item->GetActionIsSkip() || (slaveIsDirectory && item->GetType() != SYNCITEM_TYPE_DIRECTORY));
  const ItemCopyState slaveState = item->GetSlaveState();
  const bool wanted = !mWork.mManifest.mSlaveRead || item->GetSlaveDataState() == SYNCITEM_STATE_INCONSISTENT ||
                      slaveState == ZADAZAV_COPY_STATE_NOT_KNOWN || slaveState == ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR ||
                      action == ZADAZAV_ACTION_SKIP_MOVE_TO;
  const ItemCopyChildrenState masterChildren = item->GetMasterChildrenState();
  if (masterChildren == ZADAZAV_COPY_CHILDREN_INITIAL || masterChildren == ZADAZAV_COPY_CHILDREN_MANIFEST_READ ||
      masterChildren == ZADAZAV_COPY_CHILDREN_DETERMINING) {
    const bool masterDirectory = item->GetHasMasterInfo() && item->GetMasterInfo()->GetType() == SYNCITEM_TYPE_DIRECTORY;
    SetMasterChildrenStateLocked(item, masterDirectory ? ZADAZAV_COPY_CHILDREN_NOT_KNOWN : ZADAZAV_COPY_CHILDREN_KNOWN,
                                 reason);
  }
  OpRet result = 0;
  if (slaveState != ZADAZAV_COPY_STATE_DOES_NOT_EXIST && slaveIsDirectory && action != ZADAZAV_ACTION_SKIP_MOVE_FROM &&
      mWork.mManifest.mSlaveWrite && wanted) {
    kassert(!item->GetSlaveChildrenDetermined());
    IncrementProcessDirCountLocked();
    if (slaveState == ZADAZAV_COPY_STATE_WITH_PROPERTIES || slaveState == ZADAZAV_COPY_STATE_EXISTS) {
      ListingPtr listing;
      const int listed = GetDirListingRelock(state, *mSlaveFO, item->GetSlaveInfo(), &listing,
                                             KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                                             KFileOpSession::ATTRIBUTES_HASHES_ON, KFileOpSession::INCLUDE_PROPS_ON);
      if (listed == 1) PopulateChildrenSlaveInfoLocked(item, listing, reason);
      if (listed == -1) result = -1;
    }
    DecrementProcessDirCountLocked();
  }
  if ((action == ZADAZAV_ACTION_SKIP || action == ZADAZAV_ACTION_SKIP_ERROR) &&
      item->GetMasterState() == ZADAZAV_COPY_STATE_WITH_PROPERTIES)
    mSyncStats->SkippedDirectory();
  return result;
}
