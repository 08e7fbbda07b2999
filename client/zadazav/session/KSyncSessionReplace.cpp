// The replacement of a slave file: while a changed file is copied, the slave
// file keeps its earlier version whole under its name, and a new file has
// none until it is whole.  The new data go to the file's temporary beside it
// (one name per file, so that every run finds what an interrupted one left),
// which is moved into place in one step once they are complete and on the
// disk, and once the store shows that it holds what was sent; the move is
// believed only when the file under its name shows it too, and shows that it
// is the temporary moved there.  Where the writes and moves are the
// kernel's own (the local back end), the descriptor that wrote the
// temporary tells what it holds and the rename's answer is the move's:
// nothing is asked for by name around the move.  In a folder the folder's
// entries are flushed once, when its children are done, not after each
// move.  A
// temporary left by an earlier copy is resumed where its data are the
// master's head, and removed otherwise (so is anything else standing at its
// name); listings leave temporaries out (SetTemporariesAside: a name
// reserved for them), so they never become items, records of the manifest
// or backed-up files.  Those a slave listing shows and no replacement of
// this run takes up are removed once their directory's children are done
// (or with the directory), except a whole copy of a file whose name the
// store lost (KeepsLostFileUnlocked, KSyncSessionCopyRoom.cpp).  The root
// of a run whose master is one file has no folder in the tree: its
// temporary lies in the folder that holds it, named by the slave endpoint's
// full paths, and is found by the root's own resume check.
//
// The block signatures of the new data are the temporary's (its own key in
// the signature cache) until the move; the file's describe the version it
// holds.
//
// All run on a worker thread without the work lock, except where named.
#include <cctype>
#include <mutex>
#include <set>
#include <string>

#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/copy/KSyncCopyScope.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/utils/KZadAzavUtils.h"

typedef KSyncSession::KSyncSessionInfo Info;

namespace {

// The temporary does not hold what was sent, so it is not moved: path,
// temporary, what it holds, what was sent.
const long long kTemporaryNotAsSentNotice = 480;
// The move over the file was answered as done, but the store does not show
// it: path, temporary, what it shows.
const long long kMoveNotDoneNotice = 481;
// The operation that failed, as the item's error says it.
const char kReplaceOperation[] = "replace file";
// The attributes a copy's last write gives a file.
const int64_t kFinalWriteAttributes = SYNCPROP_OWNER | SYNCPROP_MODE | SYNCPROP_TIMES | SYNCPROP_META |
                                      SYNCPROP_CHILDREN | SYNCPROP_CHANGES | SYNCPROP_CLIENT_USED |
                                      SYNCPROP_BYTES_CHANGED;

// What tells one object of the store from every other, and stays with it
// through a move: the store's entity tag, else
// its device and inode where the store tells them (the local back end, the
// maker's storage server); empty when it tells neither.
std::string Identity(const SyncObjectInfo::ConstPtr& info) {
  if (!info || !info->GetProperties()) return std::string();
  const SyncObjectProperties& props = *info->GetProperties();
  if (!props.GetEntityTag().empty()) return "ETag " + props.GetEntityTag();
  if (props.GetInode() != 0)
    return "inode " + std::to_string(props.GetDevice()) + ":" + std::to_string(props.GetInode());
  return std::string();
}

// The mark a replacement gave the object (its temporary), as the store
// shows it; empty when it shows none.
const kstring& Mark(const SyncObjectInfo::ConstPtr& info) {
  static const kstring kNone;
  return info && info->GetProperties() ? info->GetProperties()->GetReplacementMark() : kNone;
}

// The modification time the store states for the object, or -1.
int64_t StatedTime(const SyncObjectInfo::ConstPtr& info) {
  if (!info || !info->GetProperties() || (info->GetProperties()->GetUnstated() & SYNCPROP_TIMES)) return -1;
  return info->GetProperties()->GetMTime();
}

bool IsSha1Text(const std::string& text) {
  if (text.size() != 40) return false;
  for (const char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool SameHash(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

kstring Parent(const kstring& path) {
  const size_t slash = path.rfind('/');
  return slash == kstring::npos ? kstring() : path.substr(0, slash);
}

// The owner a copy of the item gives what it writes: the master's, where the
// master states one.
uint32_t StatedOwner(KSyncSessionTree::SyncItem& item) {
  const SyncObjectInfo::ConstPtr master = item.GetMasterInfo();
  const SyncObjectProperties::ConstPtr props = master ? master->GetProperties() : nullptr;
  if (!props || (props->GetUnstated() & SYNCPROP_OWNER)) return static_cast<uint32_t>(-1);
  return props->GetUser();
}

// The file's error: its notice, and the error its item reports.
int32_t Refuse(long long notice, int line, const kstring& path, KNotice::Fields fields, const std::string& what) {
  KNotice::_Fire(notice, ksyncsession::Origin(line), std::move(fields));
  KSyncError::_PushError(kReplaceOperation, what, -1, "KSyncSession", path, true);
  return -1;
}

}  // namespace

kstring Info::_GetTemporaryPath(const kstring& path) {
  const size_t slash = path.rfind('/');
  if (slash == kstring::npos) return KZadAzavUtils::GetReplacementName(path);
  return path.substr(0, slash + 1) + KZadAzavUtils::GetReplacementName(path.substr(slash + 1));
}

bool Info::GetReplacement(const SyncItem& item, Replacement* out) const {
  const kstring& path = item.GetPath();
  if (!path.empty()) {
    if (!item.GetParentPointer()) return false;
    if (out) {
      // A file's replacement follows from its path alone, and the steps of
      // one copy ask for it several times on one thread: the thread's last
      // one serves again.
      thread_local Replacement last;
      if (last.mTemporary.empty() || last.mFile != path) {
        last.mPathType = SyncObjectInfo::PATH_RELATIVE;
        last.mTemporary = _GetTemporaryPath(path);
        last.mFile = path;
        last.mSignaturePath = _GetSignaturePath(last.mTemporary);
      }
      *out = last;
    }
    return true;
  }
  // The root of a run of one file: its temporary lies in the folder that
  // holds it, as a file's lies in its folder.
  const kstring temporaryName = GetRootTemporaryName();
  const std::string signaturePath = KSignatureCache::_BesideRootKey(_GetSignaturePath(temporaryName));
  std::string temporary, file;
  if (signaturePath.empty() || !mSlaveFO->GetSysInfo()->GetBesideRootPath(temporaryName, &temporary) ||
      !mSlaveFO->GetSysInfo()->GetCanonicalPath("", &file))
    return false;
  if (out) {
    out->mPathType = SyncObjectInfo::PATH_LOCALIZED_FULL;
    out->mTemporary = temporary;
    out->mFile = file;
    out->mSignaturePath = signaturePath;
  }
  return true;
}

kstring Info::GetRootTemporaryName() const {
  std::string name;
  if (!mSlaveFO || !mSlaveFO->GetSysInfo()->GetRootName(&name)) return kstring();
  return KZadAzavUtils::GetReplacementName(name);
}

SyncObjectInfo::Ptr Info::_ReplacedFileInfo(const SyncObjectInfo::Ptr& slave, const Replacement& replacement) {
  if (!slave || (slave->GetPathType() == replacement.mPathType && slave->GetPath() == replacement.mFile)) return slave;
  const SyncObjectInfo::Ptr named = std::make_shared<SyncObjectInfo>(*slave);
  named->SetPath(replacement.mPathType, replacement.mFile);
  return named;
}

bool Info::GetReplacesThroughTemporary(const SyncItem& item) const {
  if (!GetReplacement(item, nullptr)) return false;
  // a new file takes its name only once it is whole
  if (item.GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST) return true;
  if (!item.GetHasSlaveInfo()) return false;
  return item.GetSlaveInfo()->GetType() == SYNCITEM_TYPE_FILE;
}

int32_t Info::RemoveTemporary(const Replacement& replacement, const SyncObjectInfo::Ptr& found) {
  // Its block signatures, stored under its own key, go with it (RemoveFile
  // knows the key of a path below the root only).
  const int32_t removed = RemoveFile(*mSlaveFO, found);
  if (removed == 0 && replacement.mPathType != SyncObjectInfo::PATH_RELATIVE && mSignatureCache)
    mSignatureCache->Delete(replacement.mSignaturePath);
  return removed;
}

SyncObjectInfo::Ptr Info::LookAtTemporaryUnlocked(const Replacement& replacement) {
  const kstring& temporary = replacement.mTemporary;
  if (!TakeTemporaryUnlocked(temporary)) return nullptr;
  const SyncObjectInfo::Ptr probe =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, replacement.mPathType, temporary);
  SyncObjectInfo::Ptr found;
  if (GetAttributes(*mSlaveFO, probe, &found, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                    KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, nullptr) != 0)
    return nullptr;
  return found;
}

int32_t Info::CheckForResumeOfReplacement(const SyncItemPtr& item, KFileOpSession::SeekZero seekZero,
                                          int64_t* offset, KClientUsed* clientUsed, bool* inTemporary,
                                          const SyncObjectInfo::Ptr* looked) {
  *inTemporary = false;
  Replacement replacement;
  if (!GetReplacement(*item, &replacement)) return CheckForResume(item, seekZero, offset, clientUsed);
  if (const SyncObjectInfo::Ptr found = looked ? *looked : LookAtTemporaryUnlocked(replacement)) {
    const bool file = found->GetType() == SYNCITEM_TYPE_FILE;
    // Only what the engine may go on writing through is resumed: a file
    // someone else put at the name (holding the master's first bytes, say)
    // is not read, and goes like anything else there.
    const bool own = file && mSlaveFO->GetSysInfo()->GetMayWriteThrough(*found, StatedOwner(*item));
    if (own && CheckForResume(item, seekZero, offset, clientUsed, found) == 1) {
      *inTemporary = true;
      return 1;
    }
    // Whatever else stands at the name (a folder, a link, a FIFO someone
    // made there) is in the way of the copy, never a part of it.
    ksyncsession::Debug(__LINE__, replacement.mFile + ": removing " + found->GetPath() +
                                      (own ? ", the temporary of an earlier copy that cannot be resumed"
                                           : ", which stands at the name of its temporary"));
    if (RemoveTemporary(replacement, found) == 0) CountRemovedTemporary();
  }
  return CheckForResume(item, seekZero, offset, clientUsed);
}

void Info::RemoveLeftTemporaryUnlocked(const SyncItemPtr& item) {
  Replacement replacement;
  if (!GetReplacesThroughTemporary(*item) || !GetReplacement(*item, &replacement)) return;
  // The file's own step went well or failed on its own: what this look
  // and removal leave in the thread's error log is not the file's.
  KSyncError::KErrorLog earlier;
  KSyncError::_Pop(&earlier);
  if (const SyncObjectInfo::Ptr found = LookAtTemporaryUnlocked(replacement)) {
    ksyncsession::Debug(__LINE__, replacement.mFile + ": removing " + found->GetPath() +
                                      ", a leftover that no copy of this run takes up");
    if (RemoveTemporary(replacement, found) == 0) CountRemovedTemporary();
  }
  KSyncError::_Push(earlier);
}

std::string Info::_CopyFileSentHash(const CopyFile::State& state, SyncItem& item) {
  if (state.GetUpdateHash()) {
    const std::string hash = state.GetHash();
    return IsSha1Text(hash) ? hash : std::string();
  }
  const SyncObjectInfo::ConstPtr master = item.GetMasterInfo();
  const std::string recorded = master && master->GetProperties() ? master->GetProperties()->GetHash() : "";
  return IsSha1Text(recorded) ? recorded : std::string();
}

int32_t Info::CopyFileMoveIntoPlace(const SyncItemPtr& item, const CopyFile::State& state,
                                    const KFileOpSession::Ptr& session, Cache::Access& access, bool* moveSent,
                                    bool* replacedStands) {
  *moveSent = false;
  *replacedStands = true;
  const kstring path = item->GetPath();
  const kstring temporary = state.GetInitialInfo()->GetPath();
  const SyncObjectInfo::PathType pathType = state.GetInitialInfo()->GetPathType();
  Replacement replacement;
  if (!GetReplacement(*item, &replacement))
    return Refuse(kMoveNotDoneNotice, __LINE__, path, {path, temporary, "the file has no place for it"},
                  "the temporary " + temporary + " has no file to replace");
  // The data take the file's name only once they are on the disk: the close
  // of the session that wrote the last range flushes the file (and closing
  // the cached sessions ends every other descriptor of it).
  const KOpResult::Ptr flushed = session->CloseFile();
  const int64_t closedSize = session->GetClosedWrittenSize();
  // A temporary written without a name is the writing session's alone: the
  // move through it names it, and nothing can be asked of it by name.
  const bool unnamed = session->GetClosedUnnamed();
  access.Close();
  if (flushed->GetStatus() != 0) {
    if (const KOpResult::EventPtr event = flushed->GetEvent())
      if (event->IsValid()) event->Fire();
    return -1;
  }
  // Where the session states what it wrote, its descriptor was the
  // temporary's own: the size it showed is what the temporary holds (a
  // content hash is none that such a store keeps), and the kernel's rename
  // (or link) is atomic and its answer true, so nothing needs asking by
  // name.  (Where it is not the size sent, another thread of a shared copy
  // may have written the end: the store is asked; one session wrote the
  // whole of a temporary without a name, and its word is the only one.)
  const int64_t sentSize = state.GetFileSize();
  const std::string sentText = std::to_string(sentSize) + " bytes were sent";
  if (closedSize >= 0 && closedSize == sentSize)
    return CopyFileSendMove(item, state, replacement, moveSent, unnamed ? session : nullptr);
  if (unnamed) {
    const std::string held = "holds " + std::to_string(closedSize) + " bytes";
    return Refuse(kTemporaryNotAsSentNotice, __LINE__, path, {path, temporary, held, sentText},
                  "its temporary " + temporary + " " + held + ", but " + sentText);
  }

  // What the store shows of an object (`found`, empty when it is not
  // there) against what was sent; empty when they agree.
  const std::string sentHash = _CopyFileSentHash(state, *item);
  const auto disagreement = [&](const SyncObjectInfo::Ptr& found, std::string* sent) -> std::string {
    *sent = sentText;
    const SyncObjectInfo::ConstPtr held = found;
    if (!held || held->GetType() != SYNCITEM_TYPE_FILE || !held->GetProperties()) return "is not there";
    const int64_t size = held->GetProperties()->GetSize();
    if (size != sentSize) return "holds " + std::to_string(size) + " bytes";
    const std::string hash = held->GetProperties()->GetHash();
    if (!sentHash.empty() && IsSha1Text(hash) && !SameHash(hash, sentHash)) {
      *sent = "the master's data have the hash " + sentHash;
      return "has the hash " + hash;
    }
    return std::string();
  };
  // 0 with `found` set (empty when not there); -1 when the store could not
  // be asked (the fetch has reported why, and its error is the file's).  A
  // missing object is no error of the file.  `quiet`: its absence is an
  // answer expected (the temporary after the move, a new file before it),
  // so only a fetch that fails is reported, by asking once more aloud.
  const auto look = [&](const kstring& at, SyncObjectInfo::Ptr* found, bool quiet) {
    const SyncObjectInfo::Ptr probe = std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, pathType, at);
    KSyncError::KErrorLog earlier;
    KSyncError::_Pop(&earlier);
    const int32_t status =
        quiet ? GetAttributesExpectingAbsence(*mSlaveFO, probe, found, KFileOpSession::ATTRIBUTES_HASHES_ON,
                                              KFileOpSession::INCLUDE_PROPS_ON, nullptr)
              : GetAttributes(*mSlaveFO, probe, found, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                              KFileOpSession::ATTRIBUTES_HASHES_ON, KFileOpSession::INCLUDE_PROPS_ON, nullptr);
    if (status == 0) KSyncError::_Push(earlier);
    return status;
  };

  // Before the move: the temporary holds what was sent (a store that took
  // less than it acknowledged must not cost the earlier version), and what
  // tells it, and the file, from every other object.  A new file has none
  // under its name yet: its absence is no news.
  SyncObjectInfo::Ptr found, earlier;
  if (look(temporary, &found, false) != 0) return -1;
  std::string sent;
  std::string seen = disagreement(found, &sent);
  if (!seen.empty())
    return Refuse(kTemporaryNotAsSentNotice, __LINE__, path, {path, temporary, seen, sent},
                  "its temporary " + temporary + " " + seen + ", but " + sent);
  if (look(replacement.mFile, &earlier, true) != 0) return -1;
  const std::string written = Identity(found);
  const std::string before = Identity(earlier);
  // What the store states of the temporary tells it from the file it
  // replaces only where the two differ: an identity, or a time, that they
  // share (a store that gives every object one entity tag, or none; a new
  // version of the old one's time) tells nothing.  The mark this copy gave
  // the temporary tells it wherever the store shows that it kept it.
  const bool identityTells = written != before;
  const int64_t time = StatedTime(found);
  const bool timeTells = time >= 0 && StatedTime(earlier) >= 0 && time != StatedTime(earlier);
  const std::string mark = Mark(state.GetInitialInfo());
  const bool marked = !mark.empty() && Mark(found) == mark;

  // After the move: the file under its name holds what was sent and is the
  // temporary that was moved.  A store that tells its objects apart shows
  // it by the temporary's identity, whatever stands at the temporary's name
  // by now (a name someone else may take as soon as it is free); one that
  // gives its objects a new identity on a move still shows the file it had
  // under its old one when the move was not done.  Else the temporary is
  // gone (what stands at its name does not show what it showed), and the
  // file carries the temporary's mark, where the store kept it on the
  // temporary; or it shows the temporary's modification time (the dead
  // properties a move carries along) where that is not the earlier file's;
  // or the store's hash of the file is that of the data sent.  Where
  // nothing the store shows decides, the move is not believed.  0 with
  // `why` empty when the move shows as done, else why not; -1 when the
  // store could not be asked.
  // Whether the file the temporary was to replace stands as it was before
  // the move is told by the same look (*replacedStands): a store may have
  // removed it before refusing the move, and what it tells no identity of,
  // or could not be asked about, may be gone.
  const auto confirm = [&](std::string* why) -> int32_t {
    SyncObjectInfo::Ptr moved, left;
    why->clear();
    *replacedStands = !earlier;
    if (look(replacement.mFile, &moved, false) != 0) return -1;
    *replacedStands = !earlier || (!before.empty() && Identity(moved) == before);
    *why = disagreement(moved, &sent);
    if (!why->empty()) {
      *why = path + " " + *why + ", but " + sent;
      return 0;
    }
    const std::string now = Identity(moved);
    if (identityTells && !written.empty() && now == written) return 0;
    // the temporary's absence is the answer expected
    if (look(temporary, &left, true) != 0) return -1;
    const int64_t shown = StatedTime(moved);
    const SyncObjectInfo::ConstPtr held = moved;
    const bool hashed = !sentHash.empty() && SameHash(held->GetProperties()->GetHash(), sentHash);
    // What stands at the temporary's name is the temporary when it shows
    // what the temporary showed: its mark, else its identity.
    if (left && (marked ? Mark(left) == mark : written.empty() || Identity(left) == written))
      *why = "the temporary is still there";
    else if (identityTells && !now.empty() && now == before)
      *why = path + " is still the file it was (" + now + ")";
    else if (marked && Mark(moved) != mark)
      *why = path + " does not carry the mark its temporary was given";
    else if (time >= 0 && shown >= 0 && time != shown)
      *why = path + " shows the modification time " + std::to_string(shown) + ", not the temporary's " +
             std::to_string(time);
    else if (earlier && !marked && !identityTells && !(timeTells && shown == time) && !hashed)
      *why = "nothing the store shows of " + path + " tells it from the file it was";
    return 0;
  };

  if (CopyFileSendMove(item, state, replacement, moveSent) != 0) {
    // A move whose answer was lost (the connection dropped once the store
    // had done it) fails when it is sent again, the temporary being gone:
    // what the store shows then tells whether it was done.
    KSyncError::KErrorLog failure;
    KSyncError::_Pop(&failure);
    if (confirm(&seen) != 0 || !seen.empty()) {
      KSyncError::_Push(failure);
      return -1;
    }
    ksyncsession::Debug(__LINE__, path + ": the move of " + temporary + " was done, though its answer was lost");
    return 0;
  }
  if (confirm(&seen) != 0) return -1;
  if (!seen.empty())
    return Refuse(kMoveNotDoneNotice, __LINE__, path, {path, temporary, seen},
                  "the move of " + temporary + " over it was answered as done, but " + seen);
  return 0;
}

bool Info::_StatesNoAttributes(const SyncObjectInfo::ConstPtr& slave) {
  const SyncPropMask attributes = SYNCPROP_OWNER | SYNCPROP_MODE | SYNCPROP_TIMES;
  return slave && slave->GetType() == SYNCITEM_TYPE_FILE && slave->GetProperties() &&
         (slave->GetProperties()->GetUnstated() & attributes) == attributes;
}

int32_t Info::CopyFileAttributesUnderName(const SyncItemPtr& item, const CopyFile::State& state) {
  Replacement replacement;
  if (!GetReplacement(*item, &replacement)) return -1;
  const SyncObjectInfo::Ptr info = _ReplacedFileInfo(CopyFileGetFinalInfo(state, item), replacement);
  if (!info) return -1;
  ksyncsession::Debug(__LINE__, item->GetPath() + ": writing the attributes its temporary was refused under its name");
  // every attribute the copy's last write gives (a link's text aside)
  return ChangeAttributes(*mSlaveFO, info, kFinalWriteAttributes);
}

int32_t Info::CopyFileSendMove(const SyncItemPtr& item, const CopyFile::State& state, const Replacement& replacement,
                               bool* moveSent, const KFileOpSession::Ptr& through) {
  // In a folder the move's flush waits for the folder's: one flush per
  // folder and run, before the manifest that records the file is final.
  const bool flushLater = replacement.mPathType == SyncObjectInfo::PATH_RELATIVE && item->GetParentPointer();
  if (flushLater) {
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    UnflushedFolderLocked(Parent(replacement.mFile));
  }
  *moveSent = true;
  // A new file takes a name no listing of its folder held: one the slave
  // takes for another entry's is not moved over (KSyncSessionSpelling.cpp).
  if (item->GetSlaveState() != ZADAZAV_COPY_STATE_DOES_NOT_EXIST || !item->GetParentPointer() ||
      replacement.mPathType != SyncObjectInfo::PATH_RELATIVE)
    return MoveFileOver(*mSlaveFO, state.GetInitialInfo(), replacement.mFile, flushLater, through);
  kstring taken;
  const int32_t moved =
      MoveFileToNewName(*mSlaveFO, state.GetInitialInfo(), replacement.mFile, flushLater, through, &taken);
  if (moved != kNameTaken) return moved;
  if (TakeUpOtherSpellingUnlocked(item, taken, SYNCITEM_TYPE_FILE) < 0) {
    // Nothing was moved: the new data go with their temporary (one without
    // a name goes with its session).
    *moveSent = false;
    if (!through) {
      KSyncError::KErrorLog failure;
      KSyncError::_Pop(&failure);
      RemoveTemporary(replacement, state.GetInitialInfo());
      KSyncError::_Push(failure);
    }
    return -1;
  }
  // the item's entry, under its name now: replaced as an earlier version
  return MoveFileOver(*mSlaveFO, state.GetInitialInfo(), replacement.mFile, flushLater, through);
}

// ---------------------------------------------------------- temporaries seen

void Info::KeepTemporariesLocked(const kstring& dirPath, Temporaries&& temporaries, bool masterFolder,
                                 const Listing* master) {
  // Only a run that deletes what the master no longer has asks whether the
  // master has a temporary's file (KeepsLostFileUnlocked), and only on a
  // remote store.
  const bool ask =
      masterFolder && !mConfig->GetDontDeleteExtraFiles() && mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore();
  Temporaries& kept = mWork.mTemporaries[dirPath];
  for (SyncObjectInfo::Ptr& info : temporaries) {
    if (ask && (!master || MasterListsFileOf(*master, info->GetPath())))
      mWork.mTemporariesOfMasterFiles.insert(info->GetPath());
    kept.push_back(std::move(info));
  }
}

bool Info::MasterListsFileOf(const Listing& master, const kstring& temporaryPath) {
  const size_t slash = temporaryPath.rfind('/');
  const kstring name = slash == kstring::npos ? temporaryPath : temporaryPath.substr(slash + 1);
  // A long name's temporary keeps only its start: its file is among the
  // names that begin with it.
  const kstring head = KZadAzavUtils::GetReplacementHead(name);
  if (head.empty()) return false;
  for (auto file = master.lower_bound(head);
       file != master.end() && file->first.compare(0, head.size(), head) == 0; ++file) {
    if (file->second && file->second->GetType() == SYNCITEM_TYPE_FILE &&
        KZadAzavUtils::GetReplacementName(file->first) == name)
      return true;
  }
  return false;
}

bool Info::TakeTemporaryUnlocked(const kstring& path) {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  const kstring folder = Parent(path);
  const bool known = mWork.mTemporariesKnown.count(folder) != 0;
  const auto found = mWork.mTemporaries.find(folder);
  if (found == mWork.mTemporaries.end()) return !known;
  Temporaries& kept = found->second;
  bool shown = false;
  for (auto at = kept.begin(); at != kept.end(); ++at) {
    if ((*at)->GetPath() != path) continue;
    kept.erase(at);
    mWork.mTemporariesOfMasterFiles.erase(path);
    shown = true;
    break;
  }
  if (kept.empty()) mWork.mTemporaries.erase(found);
  return shown || !known;
}

void Info::RemoveTemporariesRelock(KProcessWorkState& state, const kstring& dirPath) {
  mWork.mTemporariesKnown.erase(dirPath);
  if (mWork.mTemporaries.empty()) return;
  const auto found = mWork.mTemporaries.find(dirPath);
  if (found == mWork.mTemporaries.end()) return;
  const Temporaries left = std::move(found->second);
  mWork.mTemporaries.erase(found);
  std::vector<bool> masterMayHave;
  masterMayHave.reserve(left.size());
  for (const SyncObjectInfo::Ptr& info : left)
    masterMayHave.push_back(!mWork.mTemporariesOfMasterFiles.empty() &&
                            mWork.mTemporariesOfMasterFiles.erase(info->GetPath()) != 0);
  KProcessWorkUnlock unlock(state);
  for (size_t at = 0; at < left.size(); ++at) {
    const SyncObjectInfo::Ptr& info = left[at];
    if (KeepsLostFileUnlocked(info, masterMayHave[at])) continue;
    ksyncsession::Debug(__LINE__, info->GetPath() + ": removing the temporary of a copy that was not taken up again");
    // Its block signatures, stored under its own key, go with it; the
    // file's describe the file.
    if (RemoveFile(*mSlaveFO, info) == 0) CountRemovedTemporary();
  }
}

void Info::CountRemovedTemporary() {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  ++mWork.mTemporaryCounts.mRemoved;
}

// ------------------------------------------------------- folders to flush

void Info::UnflushedFolderLocked(const kstring& dirPath) { mWork.mUnflushed.insert(dirPath); }

int32_t Info::FlushFolderRelock(KProcessWorkState& state, const kstring& dirPath) {
  if (mWork.mUnflushed.erase(dirPath) == 0) return 0;
  KProcessWorkUnlock unlock(state);
  return FlushFolder(*mSlaveFO, std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY,
                                                                 SyncObjectInfo::PATH_RELATIVE, dirPath));
}

void Info::FlushFoldersLeftLocked() {
  // No worker is busy when the walk ends: nothing else needs the lock.
  const std::set<kstring> left = std::move(mWork.mUnflushed);
  mWork.mUnflushed.clear();
  for (const kstring& dirPath : left)
    FlushFolder(*mSlaveFO,
                std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, dirPath));
}
