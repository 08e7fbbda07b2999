/*
 * Turns an item path into a file path below the signature root and routes each block operation to
 * the file object kept for it. Entry points first test mConfigured and Refused, then look the item
 * up in mOpen and mTemporary under mMutex, open it from disk if needed and note the use in
 * mRecentlyUsed. Write is the only way a file gets into mTemporary: when the file object asks for
 * replacement, the old file is renamed below the temporary root and a new one takes its place.
 * SetConfig must come first, and SetBesideRootName after it, because SetConfig clears that key.
 * Shutdown empties the maps and removes the temporary folder.
 */
#include "KCommandFramework/signaturecache/KSignatureCache.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KCachePaths.h"
#include "platform/TovriException.h"
#include "platform/dirs/KDirectories.h"
#include "platform/filetree/KFileUtilities.h"

namespace {

// The directories of a new signature file could not be made: notice family,
// offset from the "local" translation of the error number; fields: "local",
// the number, its text, the signature root.
constexpr long long kMakeDirectoryNotice = 203000;

short gComponent = KEventPublisher::_FindOrCreateComponent("signaturecache");

void BecameInvalid(int line, const std::string& item, const char* tail = "") {
  if (KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponent))
    KFireDebugLine(KDEBUG_V_Level, gComponent, "Signature file object for " + item + " has become invalid." + tail,
                   KEVENT_FILE, line);
}

// Opening found nothing at the path (no such entry, or a parent that is no directory).
bool Missing(const KSignatureFile_v1& file) {
  // ENOTDIR arises when a parent of the path is itself a file, for example when "a" has a
  // signature file and "a/b" is looked up.
  return file.GetOpenError() == ENOENT || file.GetOpenError() == ENOTDIR;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The replacement's failures, logged in the text form of the exception family.
template <class Exception, class... Args>
int CloneFailed(int line, int result, Args&&... args) {
  // The exception object is built only for its text and is not thrown. The result passes straight
  // through, so a caller can log and return in one statement.
  if (KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponent)) {
    Exception failure(std::forward<Args>(args)...);
    KFireDebugLine(KDEBUG_V_Level, gComponent, std::string("CloneToTemporaryCache ") + failure.what(), KEVENT_FILE,
                   line);
  }
  return result;
}

}  // namespace

// Null is a constant initialiser, so it is in place before any dynamic initialisation runs and
// cannot overwrite an instance that another file's start-up code has already made.
KSignatureCache* KSignatureCache::_mInstance = nullptr;

KSignatureCache* KSignatureCache::_GetInstance() {
  // The language runs this initialiser once, even with concurrent first calls. The static is a
  // pointer, so no destructor runs at exit and late callers still find a live object.
  static KSignatureCache* instance = (_mInstance = new KSignatureCache());
  return instance;
}

namespace {
// The instance exists from start-up on.
[[maybe_unused]] KSignatureCache* gMadeAtStartUp = KSignatureCache::_GetInstance();
}  // namespace

KSignatureCache::KSignatureCache() = default;
KSignatureCache::~KSignatureCache() = default;

namespace {

const char kBesideRoot[] = "../";

// The name of a key of _BesideRootKey; empty for any other key.
std::string BesideRootName(const std::string& item) {
  // sizeof counts the terminating zero, hence the 1 taken off: the prefix is 3 characters long.
  const size_t prefix = sizeof kBesideRoot - 1;
  if (item.compare(0, prefix, kBesideRoot) != 0) return std::string();
  const std::string name = item.substr(prefix);
  // "../x.tmp" yields "x.tmp", while "../a/b", "../.." and "../" all yield the empty text. Callers
  // take an empty result to mean an ordinary item path.
  return KCachePaths::HasDotComponent(name) || name.find('/') != std::string::npos ? std::string() : name;
}

// `name` beside `root` (the root's own signature path): in the folder that
// holds it.
std::string BesideRoot(const std::string& root, const std::string& name) {
  std::string folder = root;
  // With a trailing separator left on, rfind would stop at that one and the name would land inside
  // the root instead of beside it. For a root "/s/f" and the name "g" the result is "/s/g"; a root
  // without any slash gives just the name.
  KUtilities::StripTrailingPathChars(folder);
  const size_t slash = folder.rfind('/');
  folder.erase(slash == std::string::npos ? 0 : slash + 1);
  return folder + name;
}

}  // namespace

std::string KSignatureCache::_BesideRootKey(const std::string& name) {
  const std::string key = kBesideRoot + name;
  // The finished key is parsed back with BesideRootName, so a key is handed out only if the path
  // functions will later recognise it.
  return name.empty() || BesideRootName(key).empty() ? std::string() : key;
}

// A name that is not a single component yields an empty key, which also withdraws the key set
// before.
void KSignatureCache::SetBesideRootName(const std::string& name) { mBesideRootKey = _BesideRootKey(name); }

bool KSignatureCache::Refused(const std::string& item) const {
  // Each key beside the root starts with "..", so HasDotComponent holds for it; only an exact
  // match with the one registered key lifts the refusal.
  return KCachePaths::HasDotComponent(item) && (mBesideRootKey.empty() || item != mBesideRootKey);
}

// ---- configuration and paths

int KSignatureCache::SetConfig(const std::string& root, const std::string& tempCandidate, const std::string& infix,
                               const std::string&, const std::string& volumeModifier) {
  if (root.empty()) {
    mConfigured = false;
    return 0;
  }
  mRoot = root;
  mVolumeModifier = volumeModifier;
  mBesideRootKey.clear();
  mTempRoot.clear();
  mTempTop.clear();
  mTempParent.clear();
  // find would report an empty infix at position 0, so it is treated as not found. Only the first
  // occurrence of the infix is considered.
  const size_t at = infix.empty() ? std::string::npos : tempCandidate.find(infix);
  if (at != std::string::npos && at > 0 && IsSeparator(tempCandidate[at - 1])) {
    const size_t after = at + infix.size();
    const bool wholeComponent = after == tempCandidate.size() || IsSeparator(tempCandidate[after]);
    // The signature root must share all the text before the infix. With root "/c/sig/src",
    // candidate "/c/p42/src" and infix "p42", at is 3 and after is 6: both start with "/c/", so
    // mTempTop becomes "/c/p42" and mTempParent "/c". An infix "p4" would be refused, as the
    // character after it is no separator.
    if (wholeComponent && root.size() >= at && root.compare(0, at, tempCandidate, 0, at) == 0 &&
        !KCachePaths::HasDotComponent(tempCandidate)) {
      mTempRoot = tempCandidate;
      mTempTop = tempCandidate.substr(0, after);
      mTempParent = tempCandidate.substr(0, at - 1);
    }
  }
  // Reached even when the temporary root was not accepted. The cache then works without one, and
  // only a write that needs a replacement fails, because GetTempSigPath gives an empty path.
  mConfigured = true;
  return 1;
}

void KSignatureCache::GetSigPath(const std::string& item, std::string& out) const {
  out.clear();
  if (Refused(item)) return;
  const std::string beside = BesideRootName(item);
  if (!beside.empty()) {
    out = BesideRoot(mRoot, beside);
    return;
  }
  out = mRoot;
  if (!item.empty()) {
    KUtilities::AppendDirectory(out, item, '/');
  } else if (!mVolumeModifier.empty()) {
    KUtilities::StripTrailingPathChars(out);
    // "_drive" has six characters, and at least one more must precede it. A root "/sig/C_drive"
    // with modifier "x" gives "/sig/C_drive.x" for the root item; paths of items below the root do
    // not get the modifier.
    if (out.size() > 6 && out.compare(out.size() - 6, 6, "_drive") == 0) out += "." + mVolumeModifier;
  }
}

void KSignatureCache::GetTempSigPath(const std::string& item, std::string& out) const {
  out.clear();
  if (mTempRoot.empty() || Refused(item)) return;
  const std::string beside = BesideRootName(item);
  if (!beside.empty()) {
    // only inside this process's temporary folder, which Shutdown removes
    out = BesideRoot(mTempRoot, beside);
    // When the temporary root is itself the process folder, a sibling falls outside it: "/c/p42"
    // and the name "n" give "/c/n", which is dropped. The separator test also rejects "/c/p42x",
    // which merely starts with the same text.
    if (out.size() <= mTempTop.size() || out.compare(0, mTempTop.size(), mTempTop) != 0 ||
        !IsSeparator(out[mTempTop.size()]))
      out.clear();
    return;
  }
  out = mTempRoot;
  if (!item.empty()) KUtilities::AppendDirectory(out, item, '/');
}

// Takes no lock and reads only what SetConfig stored, so it can be called with the mutex held
// (LastUsedLocked, Clear) or after its release (Close, Rename).
void KSignatureCache::RemoveTemporaryFile(const std::string& item) const {
  std::string path;
  GetTempSigPath(item, path);
  if (!path.empty()) KFileUtilities::DeleteFile(path);
}

// ---- the recently-used list

void KSignatureCache::LastUsedLocked(const std::string& item, Dropped& dropped) {
  // The old position is erased before the item is appended, so a name stands in the list at most
  // once and the front is the one unused for longest.
  for (auto it = mRecentlyUsed.begin(); it != mRecentlyUsed.end(); ++it)
    if (*it == item) {
      mRecentlyUsed.erase(it);
      break;
    }
  mRecentlyUsed.push_back(item);
  while (mRecentlyUsed.size() > mRecentlyUsedLimit) {
    // This is a reference into the list's front element, so pop_front has to stay the last step of
    // the pass; popping earlier would leave the lookups and RemoveTemporaryFile with a dead
    // string.
    const std::string& oldest = mRecentlyUsed.front();
    auto open = mOpen.find(oldest);
    if (open != mOpen.end()) {
      // Moving the pointer out delays closing until the caller's vector dies. A thread still
      // reading through its own copy of the pointer keeps the object alive beyond that.
      dropped.push_back(std::move(open->second));
      mOpen.erase(open);
    }
    auto moved = mTemporary.find(oldest);
    if (moved != mTemporary.end()) {
      dropped.push_back(std::move(moved->second));
      mTemporary.erase(moved);
      RemoveTemporaryFile(oldest);
    }
    mRecentlyUsed.pop_front();
  }
}

// ---- per-block operations

std::shared_ptr<KSignatureFile_v1> KSignatureCache::FindLocked(const std::string& item, bool temporaryToo) const {
  // After a replacement an item can be in both maps. The moved file goes first because it holds
  // the earlier signatures; Truncate passes false and so reaches just the new file.
  if (temporaryToo) {
    auto moved = mTemporary.find(item);
    if (moved != mTemporary.end()) return moved->second;
  }
  auto open = mOpen.find(item);
  return open == mOpen.end() ? nullptr : open->second;
}

int KSignatureCache::Read(const std::string& item, uint64_t offset, KSignatureBlock_v1*& out) {
  if (!mConfigured || Refused(item)) return -1;
  std::shared_ptr<KSignatureFile_v1> file;
  Dropped dropped;  // closed after the mutex is released
  {
    std::lock_guard<std::mutex> lock(mMutex);
    file = FindLocked(item, true);
    if (!file) {
      std::string path;
      GetSigPath(item, path);
      file = std::make_shared<KSignatureFile_v1>(path);
      // A missing file is not entered in the map, so a later Read looks on disk again.
      if (Missing(*file)) return -2;
      mOpen[item] = file;  // kept even when not good, until a write recreates it
    }
    LastUsedLocked(item, dropped);
  }
  if (!file->Good()) {
    BecameInvalid(__LINE__, item);
    return -5;
  }
  // Runs without the cache mutex. The local shared pointer keeps the object alive even if another
  // thread closes or evicts the item meanwhile.
  return file->Read(offset, out);
}

int KSignatureCache::Delete(const std::string& item, uint64_t offset) {
  if (!mConfigured || Refused(item)) return -1;
  std::shared_ptr<KSignatureFile_v1> file;
  Dropped dropped;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    file = FindLocked(item, true);
    if (!file) {
      std::string path;
      GetSigPath(item, path);
      auto opened = std::make_shared<KSignatureFile_v1>(path);
      if (!opened->Good()) return 0;  // no good file: nothing to invalidate
      file = opened;
      mOpen[item] = file;
    }
    LastUsedLocked(item, dropped);
  }
  if (!file->Good()) {
    BecameInvalid(__LINE__, item);
    // A block cannot be invalidated in a file that is not good, so the whole file goes. The lock
    // scope above must have ended first: DeleteSigFile calls Close, which takes the same
    // non-recursive mutex.
    return DeleteSigFile(item);
  }
  return file->Delete(offset);
}

int KSignatureCache::Truncate(const std::string& item, uint64_t syncedSize) {
  if (!mConfigured || Refused(item)) return -1;
  std::shared_ptr<KSignatureFile_v1> file;
  Dropped dropped;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    file = FindLocked(item, false);
    // Works on open items only; for any other the answer is 0 and the file on disk is not touched.
    if (!file) return 0;
    LastUsedLocked(item, dropped);
  }
  if (!file->Good()) {
    BecameInvalid(__LINE__, item);
    return DeleteSigFile(item);
  }
  return file->Truncate(syncedSize);
}

uint64_t KSignatureCache::ChunkSizeOfFile(const std::string& item) {
  // Outside SetConfig..Shutdown the root means nothing: opening a path below
  // it could reach (and, for a damaged header, delete) any file.
  if (!mConfigured || Refused(item)) return 0;
  Dropped dropped;
  std::lock_guard<std::mutex> lock(mMutex);
  std::string path;
  GetSigPath(item, path);
  // A new object is made even if the item is already open, so the size comes from the file as it
  // is on disk now; the new object then replaces the one in mOpen.
  auto file = std::make_shared<KSignatureFile_v1>(path);
  if (!file->Good()) return 0;
  LastUsedLocked(item, dropped);
  mOpen[item] = file;
  return file->GetBlockSize();
}

// ---- writing and replacement

int KSignatureCache::Write(const std::string& item, uint64_t offset, uint64_t dataBlockSize,
                           const uint8_t* signature, uint32_t length) {
  if (!mConfigured || dataBlockSize == 0 || length == 0 || Refused(item)) return -1;
  // Declared before the lock so that it is destroyed after it: locals die in reverse order, and
  // evicted files thus close with the mutex released.
  Dropped dropped;
  std::lock_guard<std::mutex> lock(mMutex);
  std::shared_ptr<KSignatureFile_v1> file;
  // mTemporary is not searched here, since new signatures go only to the file at the signature
  // path.
  auto found = mOpen.find(item);
  if (found != mOpen.end()) {
    if (found->second->Good()) {
      file = found->second;
    } else {
      mOpen.erase(found);
      BecameInvalid(__LINE__, item, " Recreating...");
    }
  }
  if (!file) {
    std::string path;
    GetSigPath(item, path);
    // An existing regular file needs no folders made and no directory removed.
    struct stat info;
    // stat follows links, so a link to a regular file counts as a plain file too.
    const bool plainFile = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (!plainFile && !KCachePaths::MakePrivateDirectory(path, true)) {
      // Saved at once, as the calls that build the notice may change errno.
      const int error = errno;
      KNotice::_FireVariant(kMakeDirectoryNotice, KTranslationLocal, error,
                            KNoticeOrigin(gComponent, KEVENT_FILE, __LINE__, true),
                            {KTranslationTypeNames[KTranslationLocal], std::to_string(error),
                             Tovri::ErrorToKString(error), mRoot});
      return -1;
    }
    // The path can be a directory when the item used to be a synced directory and is now a file. A
    // link to a directory is left out of this removal.
    if (!plainFile && KFileUtilities::IsDir(path) && !KFileUtilities::IsSymlink(path)) {
      KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Delete directory " + path + " where signature file belongs.");
      KCachePaths::RemoveTreeBelow(path, mRoot);
    }
    file = std::make_shared<KSignatureFile_v1>(path, dataBlockSize, length);
    if (!file->Good()) return -5;
    mOpen[item] = file;
  }
  LastUsedLocked(item, dropped);

  int result = -1;
  bool replaced = false;
  // At most two passes. If the first Write throws ReplacementException, the second pass swaps the
  // file and writes again; a second exception ends in -1. A failed swap ends the loop with its own
  // result, which may be a positive error number.
  for (;;) {
    try {
      if (replaced) {
        file.reset();  // the old file closes once the map lets go of it too
        result = CloneToTemporaryCacheLocked(item, dataBlockSize, length, file);
        if (result != 0) break;
      }
      result = file->Write(offset, dataBlockSize, signature, length);
      break;
    } catch (KSignatureFile_v1::ReplacementException&) {
      if (replaced) {
        result = -1;
        break;
      }
      replaced = true;
    }
  }
  return result;
}

int KSignatureCache::CloneToTemporaryCacheLocked(const std::string& item, uint64_t dataBlockSize, uint32_t length,
                                                 std::shared_ptr<KSignatureFile_v1>& out) {
  std::string path, tempPath;
  GetSigPath(item, path);
  GetTempSigPath(item, tempPath);
  // Forgotten before any check, so after a failure below the item has no open object and the next
  // Write opens the path afresh.
  mOpen.erase(item);
  const char* name = item.c_str();
  // An item has a single temporary path, so a second move would overwrite the signatures kept from
  // the first. A further replacement fails until the item is closed or evicted.
  if (mTemporary.count(item))
    return CloneFailed<Tovri::LoggableStringException>(__LINE__, -1, "Already in temporary cache", name);
  if (path.empty()) return CloneFailed<Tovri::LoggableStringException>(__LINE__, -1, "Missing cache filepath", name);
  if (tempPath.empty())
    return CloneFailed<Tovri::LoggableStringException>(__LINE__, -1, "Missing temporary cache filepath", name);
  if (!KCachePaths::MakePrivateDirectory(tempPath, true)) {
    const int error = errno;
    return CloneFailed<Tovri::LoggableValueException>(__LINE__, error, error, "Make directory", tempPath.c_str());
  }
  // rename does not copy: it needs both paths on one file system and otherwise fails with EXDEV,
  // which is returned as it is.
  if (rename(path.c_str(), tempPath.c_str()) != 0) {
    const int error = errno;
    return CloneFailed<Tovri::LoggableValueException>(__LINE__, error, error, "Move file", name);
  }
  // Opened only after the move, at its new place. From here on Read and the block Delete find this
  // object first, while Write uses the new one in mOpen.
  mTemporary[item] = std::make_shared<KSignatureFile_v1>(tempPath);
  out = std::make_shared<KSignatureFile_v1>(path, dataBlockSize, length);
  mOpen[item] = out;
  return 0;
}

// ---- closing and deleting

int KSignatureCache::Close(const std::string& item) {
  // There is no test of mConfigured: outside a configured run an item without entries simply gives
  // -2.
  if (Refused(item)) return -1;
  bool hadTemporary = false, hadOpen = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    hadTemporary = mTemporary.erase(item) > 0;
    hadOpen = mOpen.erase(item) > 0;
    if (hadTemporary || hadOpen) mRecentlyUsed.remove(item);
  }
  if (hadTemporary) RemoveTemporaryFile(item);
  return hadTemporary || hadOpen ? 0 : -2;
}

int KSignatureCache::DeleteSigFile(const std::string& item) {
  if (!mConfigured || Refused(item)) return -1;
  // The result is ignored, because an item that was not open (-2) may still have a file on disk to
  // delete.
  Close(item);
  std::string path;
  GetSigPath(item, path);
  return KFileUtilities::DeleteFile(path);
}

int KSignatureCache::Rename(const std::string& from, const std::string& to) {
  if (!mConfigured || Refused(from) || Refused(to)) return -1;
  std::string source, target;
  GetSigPath(from, source);
  GetSigPath(to, target);
  bool movedAway[2] = {false, false};
  bool moved = false;
  int result = 0;
  {
    // Held across the file move as well, so no Write can recreate or reopen either path between
    // forgetting the objects and the rename.
    std::lock_guard<std::mutex> lock(mMutex);
    const std::string* items[2] = {&from, &to};
    for (int i = 0; i < 2; ++i) {
      movedAway[i] = mTemporary.erase(*items[i]) > 0;
      if (mOpen.erase(*items[i]) > 0 || movedAway[i]) mRecentlyUsed.remove(*items[i]);
    }
    // Only a plain file is moved: a link or a tree at `from` is no
    // signature file.
    struct stat info;
    if (lstat(source.c_str(), &info) == 0) {
      if (!S_ISREG(info.st_mode))
        result = -EINVAL;
      else if (rename(source.c_str(), target.c_str()) == 0)
        moved = true;
      else
        result = -errno;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // ENOENT and ENOTDIR do not get here: a source without signatures leaves result at 0 and
      // moved false, so below only `to` is deleted.
      result = -errno;
    }
  }
  if (movedAway[0]) RemoveTemporaryFile(from);
  if (movedAway[1]) RemoveTemporaryFile(to);
  if (!moved) {
    // Neither keeps signatures that could be taken for what the other holds.
    Delete(to);
    if (result != 0) Delete(from);
  }
  return result;
}

int KSignatureCache::Delete(const std::string& item) {
  if (!mConfigured || Refused(item)) return -1;
  std::string path;
  GetSigPath(item, path);
  // DeleteSigFile gives a positive error number and this method a negative one, so EACCES (13)
  // comes back as -13.
  if (!KFileUtilities::IsDir(path) || KFileUtilities::IsSymlink(path)) return -DeleteSigFile(item);

  // A synced directory: forget everything at or below it (a/b covers a/b/x,
  // never a/bc), then remove its signature tree and its temporary twin.
  std::vector<std::string> movedAway;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto below = [&item](const std::string& key) {
      return item.empty() || key == item ||
             (key.size() > item.size() && key.compare(0, item.size(), item) == 0 && key[item.size()] == '/');
    };
    // mRecentlyUsed keeps these names. LastUsedLocked looks each one up in both maps before
    // dropping anything, so a name without an object just leaves the list in its turn.
    for (auto it = mOpen.begin(); it != mOpen.end();) it = below(it->first) ? mOpen.erase(it) : std::next(it);
    for (auto it = mTemporary.begin(); it != mTemporary.end();) {
      if (below(it->first)) {
        // The key is copied before erase destroys it; the file itself is deleted after the mutex
        // is released.
        movedAway.push_back(it->first);
        it = mTemporary.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::string& moved : movedAway) RemoveTemporaryFile(moved);
  const int result = KCachePaths::RemoveTreeBelow(path, mRoot);
  std::string tempPath;
  GetTempSigPath(item, tempPath);
  if (!tempPath.empty() && KFileUtilities::IsDir(tempPath) && !KFileUtilities::IsSymlink(tempPath))
    KCachePaths::RemoveTreeBelow(tempPath, mTempRoot);
  // Reports the signature tree only; a failure to remove the temporary twin does not show in the
  // result.
  return -result;
}

int KSignatureCache::Clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mOpen.clear();
  mRecentlyUsed.clear();
  // Must run before mTemporary.clear(), since the map's keys are the only record of which moved
  // files exist.
  for (const auto& entry : mTemporary) RemoveTemporaryFile(entry.first);
  mTemporary.clear();
  return 0;
}

void KSignatureCache::Shutdown() {
  // Has to come before the lock below: Clear takes the same non-recursive mutex and would deadlock
  // if it were already held.
  Clear();
  std::lock_guard<std::mutex> lock(mMutex);
  // The whole per-process folder (the infix's level), not only the source's
  // subtree in it: the levels above that subtree are this run's as well.
  if (mConfigured && !mTempTop.empty()) KCachePaths::RemoveTreeBelow(mTempTop, mTempParent);
  mConfigured = false;
}

void KSignatureCache::InnermostThoughtsForTesting(const FileMap** open, const FileMap** temporary,
                                                  const std::string** root, const std::string** tempRoot,
                                                  uint32_t& slack) const {
  // Hands out pointers to the live members without locking, so they follow later changes and are
  // valid only as long as the cache. Null arguments are skipped.
  if (open) *open = &mOpen;
  if (temporary) *temporary = &mTemporary;
  if (root) *root = &mRoot;
  if (tempRoot) *tempRoot = &mTempRoot;
  KSignatureFile_v1::InnermostThoughtsForTesting(slack);
}
