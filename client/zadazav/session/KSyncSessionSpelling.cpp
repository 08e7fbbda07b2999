// Names that a slave takes for others: a file system that does not tell case
// apart (exFAT and FAT drives, the SMB shares of Windows servers) holds one
// entry for "README" and "readme", under the spelling that made it.
//
// Where the run makes a name that no listing of its folder held (a new file
// or folder), the back end looks whether something stands there under
// another spelling (KOpResult::GetNameTakenBy), which costs nothing where
// the name is free (a link is never made over anything: its report names
// both).  Where one does:
//   - the entry is another name the master holds ("README" beside a new
//     "readme"): nothing is written over it, the item fails with an error
//     that names both (ReportNameTaken), and so does every later run until
//     the master changes;
//   - the entry is one the master no longer holds ("Readme" where it now
//     holds "README"): it is the item under its old spelling, renamed to
//     the new one, and the item's step goes on with it (a folder keeps its
//     contents).  Where it cannot be renamed, it stays under the old name,
//     with a warning that names both.
// An item the master no longer holds is neither removed nor kept as an item
// of its own where a name the master holds now is that item on the slave
// (MasterNameStandsForRelock): removing it by its old name would remove the
// master's.  It is folded into that name's item (its line tells of it).
//
// All on worker threads; Relock functions release the work lock around the
// calls to the endpoints.
#include <cerrno>
#include <memory>
#include <string>
#include <unordered_map>

#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/utils/KZadAzavUtils.h"

typedef KSyncSession::KSyncSessionInfo Info;

namespace {

// Two names the slave holds as one item: the item's path, the path of the
// entry that stands there (or a phrase where the store could not tell it).
const long long kNameTakenNotice = 526;
// A name changed only in case that the slave could not rename: the item's
// path, the path it stays under.
const long long kRenameRefusedNotice = 527;
const char kModule[] = "KSyncSession";

kstring Parent(const kstring& path) {
  const size_t slash = path.rfind('/');
  return slash == kstring::npos ? kstring() : path.substr(0, slash);
}

kstring Name(const kstring& path) {
  const size_t slash = path.rfind('/');
  return slash == kstring::npos ? path : path.substr(slash + 1);
}

kstring Join(const kstring& parent, const kstring& name) { return parent.empty() ? name : parent + "/" + name; }

// The path of the entry `standing` beside the item at `path` ("?": the
// store could not tell it).
kstring StandingPath(const kstring& path, const kstring& standing) {
  return standing.empty() || standing == "?" ? kstring("an entry spelled otherwise")
                                             : Join(Parent(path), standing);
}

// The names of one folder, by their folded form (KZadAzavUtils::FoldCase).
typedef std::unordered_multimap<std::string, std::string> FoldedNames;

// The names an endpoint's folder holds (none where it is not there); false
// where it could not be listed.
bool ListNames(KFileOps& ops, const kstring& dirPath, FoldedNames* names) {
  const SyncObjectInfo::Ptr dir =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, dirPath);
  const KFileOpSession::Ptr session = ops.CreateSession(dir);
  if (!session) return false;
  const KOpResultGetDirectoryListing::Ptr listed = session->GetDirectoryListing(
      [names](const std::string& name, const SyncObjectInfo::Ptr&) { names->emplace(KZadAzavUtils::FoldCase(name), name); },
      KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON, KFileOpSession::ATTRIBUTES_HASHES_OFF,
      KFileOpSession::INCLUDE_PROPS_OFF, KFileOpSession::COMPRESS_OFF);
  return listed->GetStatus() == 0;
}

bool Holds(const FoldedNames& names, const kstring& name) {
  const auto range = names.equal_range(KZadAzavUtils::FoldCase(name));
  for (auto at = range.first; at != range.second; ++at)
    if (at->second == name) return true;
  return false;
}

}  // namespace

struct KSyncSession::KSyncSessionInfo::MasterNames {
  FoldedNames mNames;
};

std::shared_ptr<const Info::MasterNames> Info::MasterNamesUnlocked(const kstring& dirPath) {
  {
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    const auto known = mWork.mMasterNames.find(dirPath);
    if (known != mWork.mMasterNames.end()) return known->second;
  }
  // once per folder: the master's names, by their folded form
  const std::shared_ptr<MasterNames> listed = std::make_shared<MasterNames>();
  if (!ListNames(*mMasterFO, dirPath, &listed->mNames)) return nullptr;
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  return mWork.mMasterNames.emplace(dirPath, listed).first->second;
}

void Info::ReportNameTaken(const kstring& path, const kstring& standing, SyncItemType type) {
  const kstring other = StandingPath(path, standing);
  KNotice::_Fire(kNameTakenNotice, ksyncsession::Origin(__LINE__), {path, other});
  // the write the item's line names
  KSyncError::_PushError(type == SYNCITEM_TYPE_DIRECTORY ? "create directory" : "write file",
                         path + " and " + other +
                             " are one item on the destination, whose file system does not tell case apart",
                         EEXIST, kModule, path, true);
}

SyncItemType Info::TypeAtUnlocked(KFileOps& ops, const kstring& path) {
  const SyncObjectInfo::Ptr probe =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_NOT_YET_KNOWN, SyncObjectInfo::PATH_RELATIVE, path);
  SyncObjectInfo::Ptr found;
  KOpResult::EventPtr event;
  if (GetAttributes(ops, probe, &found, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                    KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, &event) != 0 ||
      !found)
    return SYNCITEM_TYPE_INVALID;
  return found->GetType();
}

int32_t Info::TakeUpOtherSpellingUnlocked(const SyncItemPtr& item, const kstring& standing, SyncItemType type) {
  const kstring path = item->GetPath();
  const kstring old = Join(Parent(path), standing);
  // What the thread's log holds is the step's: these looks add nothing to it.
  KSyncError::KErrorLog earlier;
  KSyncError::_Pop(&earlier);
  bool renamed = false;
  bool ours = !standing.empty() && standing != "?" && mMasterFO;
  // Not where the master's folder lists the entry's own name (another
  // item): the item's own, under a name the master no longer has, of its
  // kind.  The master's listing tells, not a look at that name: a master
  // that does not tell case apart either (a disk of the same kind) answers
  // for the old spelling with the item itself.
  if (ours) {
    const std::shared_ptr<const MasterNames> masterNames = MasterNamesUnlocked(Parent(path));
    ours = masterNames && !Holds(masterNames->mNames, standing) && TypeAtUnlocked(*mSlaveFO, old) == type;
  }
  if (ours) {
    // A rename refused is this item's warning, not an error of the run.
    const KFileOpSession::Ptr session =
        mSlaveFO->CreateSession(std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, old));
    renamed = session && session->Rename(path)->GetStatus() == 0;
  }
  KSyncError::_Push(earlier);
  if (!ours) {
    ReportNameTaken(path, standing, type);
    return -1;
  }
  if (renamed) {
    ksyncsession::Debug(__LINE__, path + ": renamed from " + old + ", the name the slave held it under");
    mSyncStats->LogSyncEvent(path, "Renamed from " + old + ".", "");
    // the block signatures of what it held go (the new data bring their own)
    if (mSignatureCache) mSignatureCache->Delete(_GetSignaturePath(old));
  } else {
    KNotice::_Fire(kRenameRefusedNotice, ksyncsession::Origin(__LINE__), {path, old});
    IncrementOtherWarnings();
  }
  return 1;
}

// ---------------------------------------------------------- names the master dropped

bool Info::MasterNameStandsForRelock(KProcessWorkState& state, const SyncItemPtr& item, kstring* masterName) {
  kassert(state.GetLocked());
  if (mConfig->GetDiffOnly() || item->GetMasterState() != ZADAZAV_COPY_STATE_DOES_NOT_EXIST) return false;
  // The item, or the folder it lies in, as far up as the master holds none
  // of it: the name that may be a name of the master's under another
  // spelling (what the manifest placed below a folder is asked about by
  // that folder's name).
  const SyncItem* top = item.get();
  while (top->GetParentPointer() && top->GetParentPointer()->GetMasterState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST)
    top = top->GetParentPointer();
  const SyncItem* const parent = top->GetParentPointer();
  if (!parent) return false;
  const kstring path = top->GetPath();
  // asked already (the folder itself may be folded by now, its slave side
  // taken back: what lies below it is still asked about by its name)
  const auto answered = mWork.mStandsFor.find(path);
  if (answered != mWork.mStandsFor.end()) {
    *masterName = answered->second;
    return !masterName->empty();
  }
  if (!top->GetHasSlaveInfo()) return false;
  // Only a folder the master holds holds names of the master's.
  const ItemCopyState parentMaster = parent->GetMasterState();
  if (parentMaster != ZADAZAV_COPY_STATE_EXISTS && parentMaster != ZADAZAV_COPY_STATE_WITH_PROPERTIES) return false;
  const SyncItemType type = top->GetSlaveInfo()->GetType();
  if (type != SYNCITEM_TYPE_FILE && type != SYNCITEM_TYPE_DIRECTORY) return false;
  const kstring dirPath = parent->GetPath();
  const kstring name = Name(path);
  KProcessWorkUnlock unlock(state);
  const std::shared_ptr<const MasterNames> names = MasterNamesUnlocked(dirPath);
  if (!names) return false;
  const auto range = names->mNames.equal_range(KZadAzavUtils::FoldCase(name));
  bool asked = false, slaveListed = false;
  FoldedNames slaveNames;
  KSyncError::KErrorLog earlier;
  KSyncError::_Pop(&earlier);
  kstring found;
  for (auto at = range.first; at != range.second && found.empty(); ++at) {
    const kstring& candidate = at->second;
    if (candidate == name) continue;
    asked = true;
    const kstring candidatePath = Join(dirPath, candidate);
    // the master's object of that name, of the same kind
    if (TypeAtUnlocked(*mMasterFO, candidatePath) != type) continue;
    // Two entries of the slave's folder are two items; else the master's
    // name is the item where the slave finds something under it.
    if (!slaveListed) {
      slaveListed = true;
      if (!ListNames(*mSlaveFO, dirPath, &slaveNames)) break;
    }
    if (Holds(slaveNames, name) && Holds(slaveNames, candidate)) continue;
    if (TypeAtUnlocked(*mSlaveFO, candidatePath) == SYNCITEM_TYPE_INVALID) continue;
    found = candidate;
  }
  KSyncError::_Push(earlier);
  // an answer the endpoints gave holds for everything below the folder too
  if (asked) {
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    mWork.mStandsFor.emplace(path, found);
  }
  *masterName = found;
  return !found.empty();
}

void Info::FoldIntoMasterNameLocked(const SyncItemPtr& item, const kstring& masterName) {
  const kstring reason = KSYNC_TRACE("FoldIntoMasterNameLocked");
  const kstring path = item->GetPath();
  ksyncsession::Debug(__LINE__, path + ": neither removed nor kept: on the slave it is below or at the name " +
                                    masterName + ", which the master holds");
  // Nothing the manifest still has below it is placed.
  if (item->GetSlaveType() == SYNCITEM_TYPE_DIRECTORY) mWork.mManifest.mGoneFolders.insert(path);
  SetItemSlaveDeletedLocked(item, reason);
  const std::shared_ptr<KSyncReportItem>& report = item->GetReportItem();
  report->SetFolded();
  report->SetItemResult(KSyncReportItem::REPORT_RESULT_SYNCED);
}

void Info::ForgetMasterNamesLocked(const kstring& dirPath) {
  if (!mWork.mMasterNames.empty()) mWork.mMasterNames.erase(dirPath);
}
