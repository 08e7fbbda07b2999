#include "KCommandFramework/signaturecache/KSourceCache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KCachePaths.h"
#include "platform/TovriException.h"
#include "platform/dirs/KDirectories.h"
#include "platform/filetree/KFileUtilities.h"
#include "platform/text/KTextUtilities.h"
#include "platform/uri/KUriEscaping.h"

namespace {

// The cache root could not be made: notice family, offset from the "local"
// translation of the error number; fields: "local", the number, its text, the
// cache path.
constexpr long long kMakeDirectoryNotice = 203000;

short gComponent = KEventPublisher::_FindOrCreateComponent("sourcecache");

std::string Joined(std::string base, const std::string& name) {
  KUtilities::AppendDirectory(base, name, '/');
  return base;
}

// The file beside a source's manifests whose lock a run holds while it uses
// them (the engine's session names it so too).
const char kLockSuffix[] = "_lock";
constexpr int kNoLockFile = -1;
constexpr int kLockHeld = -2;

// Takes the lock of an old cache's manifests: the descriptor holding it,
// kNoLockFile when there is no lock file to take (none, or not a plain file
// of its own), kLockHeld when a run holds it.
int TakeOldLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kNoLockFile;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return kNoLockFile;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return errno == EWOULDBLOCK ? kLockHeld : kNoLockFile;
  }
  return fd;
}

// Gives the old lock up; its file goes too when it is still the one at
// `path` and `remove` says its manifests are gone.
void ReleaseOldLock(int fd, const std::string& path, bool remove) {
  if (fd < 0) return;
  struct stat held, named;
  if (remove && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Removing the old source lock " + path);
    ::unlink(path.c_str());
  }
  ::close(fd);
}

}  // namespace

const char* const KSourceCache::cManifestInfix = "manifest";
const char* const KSourceCache::cSubfileInfix = "subfile";
const char* const KSourceCache::cSubfileTempInfix = "subfile_temp";
const char* const KSourceCache::cChangesInfix = "change";
const char* const KSourceCache::cSqllogInfix = "sqllog";
const char* const KSourceCache::cVmxInfix = "vmxstage";

KSourceCache::KSourceCache(const std::string& cachePath, const std::string& obsoleteCachePath,
                           const std::string& volume, const std::string& source, const std::string& obsoleteSource,
                           const std::string& volumeModifier, Effects effects)
    : mCacheLocation(cachePath) {
  if (cachePath.empty()) return;
  const bool sourceUsable = !KCachePaths::HasDotComponent(source);
  const bool obsoleteUsable = !KCachePaths::HasDotComponent(obsoleteSource);
  const std::string cacheWithVolume = volume.empty() ? cachePath : Joined(cachePath, volume);
  std::string obsoleteWithVolume = obsoleteCachePath;
  if (!obsoleteCachePath.empty() && !volume.empty()) obsoleteWithVolume = Joined(obsoleteCachePath, volume);

  // Nothing is made or moved before the cache root has passed its walk.
  if (effects == kPrepare && CreateBaseDirectory(cachePath)) {
    if (sourceUsable && obsoleteUsable)
      MigrateFromObsoleteLocation(obsoleteWithVolume, cacheWithVolume, source, obsoleteSource);
    MigrateToVolume(cachePath, volume);
    std::string problem;
    if (!volume.empty() && KCachePaths::WalkCacheFolder(cacheWithVolume, false, problem) == EPERM)
      mRefusal = "refused cache path " + cacheWithVolume + ": " + problem;
  }
  mCacheLocation = cacheWithVolume;

  BuildUniqueInfix(cSubfileTempInfix, mSubfileTempInfixParanoia);
  BuildSubcachePath(mCacheLocation, cManifestInfix, "", mManifestLocation);
  if (sourceUsable) {
    BuildSubcachePath(mCacheLocation, cSubfileInfix, source, mSubfileLocation);
    BuildSubcachePath(mCacheLocation, mSubfileTempInfixParanoia, source, mSubfileTempLocation);
    BuildVolumeSubcachePath(mSubfileLocation, volumeModifier, mSubfileLocationAsVolume);
    BuildSubcachePath(mCacheLocation, cChangesInfix, source, mChangesLocation);
  }
  BuildSubcachePath(mCacheLocation, cSqllogInfix, "", mSqllogStagingLocation);
  BuildSubcachePath(mCacheLocation, cVmxInfix, "", mVmxStagingLocation);

  KUtilities::FileNameEscape(source, mManifestBasename);
  KUtilities::FileNameEscape(obsoleteSource, mManifestObsoleteBasename);

  if (effects == kPrepare && mRefusal.empty() && volumeModifier == "img") {
    std::string vhd;
    BuildVolumeSubcachePath(mSubfileLocation, "vhd", vhd);
    MigrateFromUnsupportedImageFormat(vhd);
  }
}

void KSourceCache::BuildSubcachePath(const std::string& base, const std::string& name, const std::string& source,
                                     std::string& out) {
  out = base;
  KUtilities::AppendDirectory(out, name, '/');
  if (!source.empty()) {
    std::string native;
    KUtilities::NativeToTovri(source, native);
    KUtilities::AppendDirectory(out, native, '/');
  }
  KUtilities::StripTrailingPathChars(out);
}

void KSourceCache::BuildVolumeSubcachePath(const std::string& base, const std::string& modifier, std::string& out) {
  out = base;
  if (modifier.empty()) return;
  KUtilities::StripTrailingPathChars(out);
  if (out.size() > 6 && out.compare(out.size() - 6, 6, "_drive") == 0) out += "." + modifier;
}

void KSourceCache::BuildUniqueInfix(const std::string& name, std::string& out) {
  out = name + "-" + std::to_string(KUtilities::ProcessId());
}

bool KSourceCache::CreateBaseDirectory(const std::string& path) {
  std::string problem;
  const int error = KCachePaths::WalkCacheFolder(path, true, problem);
  if (error == 0) return true;
  if (error == EPERM) {
    mRefusal = "refused cache path " + path + ": " + problem;
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, mRefusal);
    return false;
  }
  KNotice::_FireVariant(kMakeDirectoryNotice, KTranslationLocal, error,
                        KNoticeOrigin(gComponent, KEVENT_FILE, __LINE__, true),
                        {KTranslationTypeNames[KTranslationLocal], std::to_string(error),
                         Tovri::ErrorToKString(error), path});
  return false;
}

const std::vector<std::string>& KSourceCache::ManifestFileSuffixes() {
  static const std::vector<std::string> suffixes = {"_current.txt", "_new.txt", "_previous.txt", "_merge.txt",
                                                    "_new_unusable.txt"};
  return suffixes;
}

bool KSourceCache::MigrateEntry(const std::string& oldPath, const std::string& newPath) {
  struct stat info;
  if (lstat(oldPath.c_str(), &info) != 0) return false;  // no cache there: nothing moves
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Migrating obsolete cache " + oldPath + " to " + newPath);
  // A link is never carried into the cache, nor anything but a folder or a
  // file of the cache's own; and nothing comes from, or goes into, a folder
  // another user controls (the new place's missing levels are made private).
  const bool movable = S_ISDIR(info.st_mode) || S_ISREG(info.st_mode);
  std::string oldParent = oldPath, newParent = newPath, problem;
  KUtilities::StripLeafFromPath(oldParent);
  KUtilities::StripLeafFromPath(newParent);
  const bool fromPrivate = KCachePaths::WalkCacheFolder(oldParent, false, problem) == 0;
  const int toWalk = fromPrivate ? KCachePaths::WalkCacheFolder(newParent, false, problem) : 0;
  if (toWalk == ENOENT) problem.clear();  // missing levels are made below the last one walked
  if (!movable || !fromPrivate || (toWalk != 0 && toWalk != ENOENT) ||
      KUtilities::MigratePath(oldPath, newPath) != 0) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent,
               "Unable to migrate cache from " + oldPath + " to " + newPath + (problem.empty() ? "" : ": " + problem));
    return false;
  }
  return true;
}

void KSourceCache::MigrateFromObsoleteLocation(const std::string& oldRoot, const std::string& newRoot,
                                               const std::string& source, const std::string& obsoleteSource) {
  if (oldRoot.empty() || newRoot.empty() || oldRoot == newRoot) return;
  // Nothing is taken from an old cache another user controls.
  std::string problem;
  const int walked = KCachePaths::WalkCacheFolder(oldRoot, false, problem);
  if (walked != 0) {
    if (walked != ENOENT)
      KDEBUG_LOG(KDEBUG_V_Level, gComponent,
                 "Unable to migrate cache from " + oldRoot + " to " + newRoot + ": " + problem);
    return;
  }
  // What an older configuration kept for the source, under the name it had.
  const std::string& oldSource = obsoleteSource.empty() ? source : obsoleteSource;
  std::string oldManifests, newManifests;
  BuildSubcachePath(oldRoot, cManifestInfix, "", oldManifests);
  BuildSubcachePath(newRoot, cManifestInfix, "", newManifests);
  std::string base;
  KUtilities::FileNameEscape(oldSource, base);
  // A run that still uses the old cache holds its lock: that cache stays
  // where it is. Otherwise the lock is held while the entries move, and its
  // file, which holds no data, goes with the manifests.
  const std::string oldLock = oldSource.empty() ? std::string() : Joined(oldManifests, base + kLockSuffix);
  const int lock = oldLock.empty() ? kNoLockFile : TakeOldLock(oldLock);
  if (lock == kLockHeld) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent,
               "Unable to migrate cache from " + oldRoot + " to " + newRoot + ": a run holds " + oldLock);
    return;
  }
  std::string from, to;
  for (const char* name : {cSubfileInfix, cChangesInfix}) {
    BuildSubcachePath(oldRoot, name, oldSource, from);
    BuildSubcachePath(newRoot, name, source, to);
    MigrateEntry(from, to);
  }
  if (oldSource.empty()) {
    MigrateEntry(oldManifests, newManifests);  // no source named: the whole manifest folder
    return;
  }
  MigrateManifests(oldManifests, newManifests, base);
  bool manifestsLeft = false;
  struct stat info;
  for (const std::string& suffix : ManifestFileSuffixes())
    manifestsLeft = manifestsLeft || lstat(Joined(oldManifests, base + suffix).c_str(), &info) == 0;
  ReleaseOldLock(lock, oldLock, !manifestsLeft);
}

void KSourceCache::MigrateManifests(const std::string& oldManifests, const std::string& newManifests,
                                    const std::string& base) {
  // The source's manifest files keep their names (a changed source renames
  // them later, in their new folder). They move together or not at all: a
  // manifest of the new place is never mixed with older ones.
  struct stat info;
  for (const std::string& suffix : ManifestFileSuffixes()) {
    if (lstat(Joined(newManifests, base + suffix).c_str(), &info) == 0) {
      KDEBUG_LOG(KDEBUG_V_Level, gComponent,
                 "Unable to migrate cache from " + oldManifests + " to " + newManifests);
      return;
    }
  }
  for (const std::string& suffix : ManifestFileSuffixes())
    MigrateEntry(Joined(oldManifests, base + suffix), Joined(newManifests, base + suffix));
}

void KSourceCache::MigrateToVolume(const std::string& oldRoot, const std::string& volume) {
  if (volume.empty() || oldRoot.empty()) return;
  const std::string newRoot = Joined(oldRoot, volume);
  if (KFileUtilities::IsDir(newRoot)) return;
  const char* const moved[] = {cSubfileInfix, cChangesInfix, cManifestInfix};
  bool any = false;
  for (const char* name : moved) any = any || KFileUtilities::IsDir(Joined(oldRoot, name));
  if (!any) return;
  if (!KCachePaths::MakePrivateDirectory(newRoot, false)) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Unable to create migrated cache directory " + newRoot);
    return;
  }
  for (const char* name : moved) {
    const std::string from = Joined(oldRoot, name), to = Joined(newRoot, name);
    if (!KFileUtilities::IsDir(from)) continue;
    if (std::rename(from.c_str(), to.c_str()) != 0)
      KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Unable to migrate cache directory " + from + " to " + to);
  }
}

void KSourceCache::MigrateFromUnsupportedImageFormat(const std::string& oldPath) {
  if (oldPath.empty() || mSubfileLocationAsVolume.empty()) return;
  KDEBUG_LOG(KDEBUG_V_Level, gComponent,
             "Migrating obsolete subfile image " + oldPath + " to " + mSubfileLocationAsVolume);
  if (KUtilities::MigratePath(oldPath, mSubfileLocationAsVolume) != 0)
    KDEBUG_LOG(KDEBUG_V_Level, gComponent,
               "Unable to migrate cache from " + oldPath + " to " + mSubfileLocationAsVolume);
}
