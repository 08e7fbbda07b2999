// The replacement of a slave file: while a changed file is copied, the slave
// file keeps its earlier version whole under its name.  The new data go to
// the file's temporary beside it (one name per file, so that every run finds
// what an interrupted one left), which is moved over the file in one step
// once they are complete and on the disk.  A temporary left by an earlier
// copy is resumed where its data are the master's head, and removed
// otherwise; listings leave temporaries out (GetDirListingEntry), so they
// never become items, records of the manifest or backed-up files.  Those a
// slave listing shows and no replacement of this run takes up are removed
// once their directory's children are done (or with the directory).
//
// The block signatures of the new data are the temporary's (its own key in
// the signature cache) until the move; the file's describe the version it
// holds.
//
// All run on a worker thread without the work lock, except where named.
#include <string>

#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "zadazav/copy/KSyncCopyScope.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/utils/KZadAzavUtils.h"

typedef KSyncSession::KSyncSessionInfo Info;

kstring Info::_GetTemporaryPath(const kstring& path) {
  const size_t slash = path.rfind('/');
  if (slash == kstring::npos) return KZadAzavUtils::GetReplacementName(path);
  return path.substr(0, slash + 1) + KZadAzavUtils::GetReplacementName(path.substr(slash + 1));
}

bool Info::GetReplacesThroughTemporary(const SyncItem& item) const {
  if (!item.GetParentPointer() || item.GetPath().empty()) return false;
  if (item.GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST || !item.GetHasSlaveInfo()) return false;
  return item.GetSlaveInfo()->GetType() == SYNCITEM_TYPE_FILE;
}

int32_t Info::CheckForResumeOfReplacement(const SyncItemPtr& item, KFileOpSession::SeekZero seekZero,
                                          int64_t* offset, KClientUsed* clientUsed, bool* inTemporary) {
  *inTemporary = false;
  const kstring temporary = _GetTemporaryPath(item->GetPath());
  TakeTemporaryUnlocked(temporary);
  const SyncObjectInfo::Ptr probe =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, temporary);
  SyncObjectInfo::Ptr found;
  if (GetAttributes(*mSlaveFO, probe, &found, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                    KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, nullptr) == 0 &&
      found && found->GetType() == SYNCITEM_TYPE_FILE) {
    if (CheckForResume(item, seekZero, offset, clientUsed, found) == 1) {
      *inTemporary = true;
      return 1;
    }
    ksyncsession::Debug(__LINE__, item->GetPath() + ": removing " + found->GetPath() +
                                      ", the temporary of an earlier copy that cannot be resumed");
    // Its block signatures, stored under its own key, go with it.
    RemoveFile(*mSlaveFO, found);
  }
  return CheckForResume(item, seekZero, offset, clientUsed);
}

int32_t Info::CopyFileMoveIntoPlace(const SyncItemPtr& item, const CopyFile::State& state,
                                    const KFileOpSession::Ptr& session, Cache::Access& access, bool* moveSent) {
  *moveSent = false;
  const kstring path = item->GetPath();
  // The data take the file's name only once they are on the disk: the close
  // of the session that wrote the last range flushes the file (and closing
  // the cached sessions ends every other descriptor of it).
  const KOpResult::Ptr flushed = session->CloseFile();
  access.Close();
  if (flushed->GetStatus() != 0) {
    if (const KOpResult::EventPtr event = flushed->GetEvent())
      if (event->IsValid()) event->Fire();
    return -1;
  }

  *moveSent = true;
  return MoveFileOver(*mSlaveFO, state.GetInitialInfo(), path);
}

// ---------------------------------------------------------- temporaries seen

namespace {

kstring Parent(const kstring& path) {
  const size_t slash = path.rfind('/');
  return slash == kstring::npos ? kstring() : path.substr(0, slash);
}

}  // namespace

void Info::KeepTemporariesLocked(const kstring& dirPath, Temporaries&& temporaries) {
  Temporaries& kept = mWork.mTemporaries[dirPath];
  for (SyncObjectInfo::Ptr& info : temporaries) kept.push_back(std::move(info));
}

void Info::TakeTemporaryUnlocked(const kstring& path) {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  if (mWork.mTemporaries.empty()) return;
  const auto found = mWork.mTemporaries.find(Parent(path));
  if (found == mWork.mTemporaries.end()) return;
  Temporaries& kept = found->second;
  for (auto at = kept.begin(); at != kept.end(); ++at) {
    if ((*at)->GetPath() != path) continue;
    kept.erase(at);
    break;
  }
  if (kept.empty()) mWork.mTemporaries.erase(found);
}

void Info::RemoveTemporariesRelock(KProcessWorkState& state, const kstring& dirPath) {
  if (mWork.mTemporaries.empty()) return;
  const auto found = mWork.mTemporaries.find(dirPath);
  if (found == mWork.mTemporaries.end()) return;
  const Temporaries left = std::move(found->second);
  mWork.mTemporaries.erase(found);
  KProcessWorkUnlock unlock(state);
  for (const SyncObjectInfo::Ptr& info : left) {
    const kstring path = info->GetPath();
    ksyncsession::Debug(__LINE__, path + ": removing the temporary of a copy that was not taken up again");
    if (RemoveFile(*mSlaveFO, info) != 0 || !mSignatureCache) continue;
    // The file whose signatures its writes stored, where the name tells it.
    const size_t mark = path.rfind(".krand.");
    const kstring file = path.substr(0, mark);
    if (mark != kstring::npos && _GetTemporaryPath(file) == path) mSignatureCache->Delete(_GetSignaturePath(file));
  }
}
