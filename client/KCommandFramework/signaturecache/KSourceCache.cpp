#include "KCommandFramework/signaturecache/KSourceCache.h"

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

}  // namespace

const char* const KSourceCache::cManifestInfix = "manifest";
const char* const KSourceCache::cSubfileInfix = "subfile";
const char* const KSourceCache::cSubfileTempInfix = "subfile_temp";
const char* const KSourceCache::cChangesInfix = "change";
const char* const KSourceCache::cSqllogInfix = "sqllog";
const char* const KSourceCache::cVmxInfix = "vmxstage";

KSourceCache::KSourceCache(const std::string& cachePath, const std::string& obsoleteCachePath,
                           const std::string& volume, const std::string& source, const std::string& obsoleteSource,
                           const std::string& volumeModifier)
    : mCacheLocation(cachePath) {
  if (cachePath.empty()) return;
  const bool sourceUsable = !KCachePaths::HasDotComponent(source);
  const bool obsoleteUsable = !KCachePaths::HasDotComponent(obsoleteSource);

  // A signature cache at the obsolete location moves first, so that a cache
  // root that does not exist yet can be taken over whole.
  const std::string cacheWithVolume = volume.empty() ? cachePath : Joined(cachePath, volume);
  std::string obsoleteWithVolume = obsoleteCachePath;
  if (!obsoleteCachePath.empty() && !volume.empty()) obsoleteWithVolume = Joined(obsoleteCachePath, volume);
  if (sourceUsable && obsoleteUsable) {
    std::string newSubfile, oldSubfile;
    BuildSubcachePath(cacheWithVolume, cSubfileInfix, obsoleteSource.empty() ? "" : source, newSubfile);
    if (!obsoleteWithVolume.empty()) BuildSubcachePath(obsoleteWithVolume, cSubfileInfix, obsoleteSource, oldSubfile);
    MigrateFromObsoleteLocation(oldSubfile, newSubfile);
  }

  CreateBaseDirectory(cachePath);
  MigrateToVolume(volume);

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

  if (volumeModifier == "img") {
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

void KSourceCache::CreateBaseDirectory(const std::string& path) {
  if (KFileUtilities::IsDir(path)) return;
  if (KCachePaths::MakePrivateDirectory(path, false)) return;
  const int error = errno;
  KNotice::_FireVariant(kMakeDirectoryNotice, KTranslationLocal, error,
                        KNoticeOrigin(gComponent, KEVENT_FILE, __LINE__, true),
                        {KTranslationTypeNames[KTranslationLocal], std::to_string(error),
                         Tovri::ErrorToKString(error), path});
}

void KSourceCache::MigrateFromObsoleteLocation(const std::string& oldPath, const std::string& newPath) {
  if (oldPath.empty() || newPath.empty()) return;
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Migrating obsolete cache " + oldPath + " to " + newPath);
  if (KUtilities::MigratePath(oldPath, newPath) != 0)
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Unable to migrate cache from " + oldPath + " to " + newPath);
}

void KSourceCache::MigrateToVolume(const std::string& volume) {
  if (volume.empty() || mCacheLocation.empty()) return;
  const std::string oldRoot = mCacheLocation;
  const std::string newRoot = Joined(oldRoot, volume);
  mCacheLocation = newRoot;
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
