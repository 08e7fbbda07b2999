// The cache directories and names kept for one source between runs, derived
// from a cache root, an optional cache volume and the source's raw master
// text (C cache path, V volume, S source, N process id, B CacheLocation):
//
//   CacheLocation             C, or C/V with a volume
//   ManifestLocation          B/manifest
//   ManifestBasename          S as one escaped file name (KUtilities::FileNameEscape)
//   ManifestObsoleteBasename  the obsolete source, escaped the same way
//   SubfileLocation           B/subfile[/S]       (signature files)
//   SubfileLocationAsVolume   SubfileLocation + "." + modifier for a whole-drive
//                             source ("..._drive"), else SubfileLocation
//   SubfileTempLocation       B/subfile_temp-N[/S] (this process's temporary signatures)
//   SubfileTempInfixParanoia  "subfile_temp-N"
//   ChangesLocation           B/change[/S]
//   SqllogStagingLocation     B/sqllog
//   VmxStagingLocation        B/vmxstage
//
// Locations are joined with exactly one "/" and carry no trailing "/". With
// an empty cache path all eleven are empty and nothing on disk is touched.
//
// Building one (kPrepare) makes sure the cache root exists and brings older
// layouts into this one, in this order: the cache root is walked from "/"
// without following links others planted, its missing levels made 0700
// (KCachePaths::WalkCacheFolder); the source's caches at the obsolete cache
// path are moved over; the "subfile", "change" and "manifest" directories
// of a root without its volume subtree move into the subtree; and with the
// modifier "img" a whole-drive signature file kept as ".vhd" is renamed. A
// cache root (or volume subtree) that another user controls is refused
// before anything is made or moved (Refusal). No failure stops
// construction: failures are debug lines (component "sourcecache"), and a
// cache root that cannot be made raises notice 203000. With kNamesOnly
// nothing on disk is touched.
//
// The migration from the obsolete cache path moves the source's own cache
// entries and nothing else: its signature folder (subfile/S0 to subfile/S,
// S0 the obsolete source, or S when there is none), its change lists
// (change/S0 to change/S) and its manifest files (the obsolete base name
// followed by one of ManifestFileSuffixes, names kept, all or none); with no
// source at all, the whole "subfile", "change" and "manifest" folders. Each
// moves only when it is there (a folder or a plain file, never a link), no
// folder it lies in is a link or another user's (WalkCacheFolder), and its
// new place is free; the new place's missing levels are made 0700. No
// level above either cache root, nor anything else in them, is ever
// renamed, moved or removed (KUtilities::MigratePath), so a cache path that
// names a user's folder moves nothing of it; the two cache paths may lie at
// different depths. While a run holds the lock of the source's manifests in
// the old cache (their base name followed by "_lock"), nothing of that
// cache moves; otherwise the lock is held during the moves, and its file
// goes once no manifest of the source is left there.
//
// A source (or obsolete source) with a "." or ".." component is refused: it
// takes part in no migration, and SubfileLocation, SubfileLocationAsVolume,
// SubfileTempLocation and ChangesLocation stay empty, so the run keeps no
// block signatures for it.
//
// Callers: the sync session set-up, the cache-maintenance run and the
// daemon's task definitions. Objects are values, read-only once built; the
// steps on disk are not guarded against another process working on the same
// cache.
#pragma once
#include <string>
#include <vector>

class KSourceCache {
 public:
  // The fixed directory names.
  static const char* const cManifestInfix;
  static const char* const cSubfileInfix;
  static const char* const cSubfileTempInfix;
  static const char* const cChangesInfix;
  static const char* const cSqllogInfix;
  static const char* const cVmxInfix;

  // What building a layout does on disk: the engine prepares its cache
  // (kPrepare); a planner that only needs the names touches nothing
  // (kNamesOnly).
  enum Effects { kPrepare, kNamesOnly };

  KSourceCache(const std::string& cachePath, const std::string& obsoleteCachePath, const std::string& volume,
               const std::string& source, const std::string& obsoleteSource, const std::string& volumeModifier,
               Effects effects = kPrepare);

  // Why the cache path (or its volume subtree) is refused, empty when it is
  // not: a level of it is a link, another user's, or changeable by others
  // (KCachePaths::WalkCacheFolder). A refused cache is not to be used; the
  // texts are built all the same.
  const std::string& Refusal() const { return mRefusal; }

  const std::string& CacheLocation() const { return mCacheLocation; }
  const std::string& ManifestLocation() const { return mManifestLocation; }
  const std::string& ManifestBasename() const { return mManifestBasename; }
  const std::string& ManifestObsoleteBasename() const { return mManifestObsoleteBasename; }
  const std::string& SubfileLocation() const { return mSubfileLocation; }
  const std::string& SubfileLocationAsVolume() const { return mSubfileLocationAsVolume; }
  const std::string& SubfileTempLocation() const { return mSubfileTempLocation; }
  const std::string& SubfileTempInfixParanoia() const { return mSubfileTempInfixParanoia; }
  const std::string& ChangesLocation() const { return mChangesLocation; }
  const std::string& SqllogStagingLocation() const { return mSqllogStagingLocation; }
  const std::string& VmxStagingLocation() const { return mVmxStagingLocation; }

  // base/name[/source] without trailing "/".
  static void BuildSubcachePath(const std::string& base, const std::string& name, const std::string& source,
                                std::string& out);
  // The whole-drive form of a signature location: base unchanged without a
  // modifier; else base stripped of trailing "/", plus "." + modifier when it
  // is longer than 6 characters and ends in "_drive".
  static void BuildVolumeSubcachePath(const std::string& base, const std::string& modifier, std::string& out);
  // name + "-" + this process's id.
  static void BuildUniqueInfix(const std::string& name, std::string& out);
  // The endings of a source's manifest files after its base name.
  static const std::vector<std::string>& ManifestFileSuffixes();

 private:
  // Walks the cache root, making its missing levels; false when it is
  // refused (mRefusal says why) or can't be made (notice 203000).
  bool CreateBaseDirectory(const std::string& path);
  // Moves the source's caches from the obsolete root to the new one.
  void MigrateFromObsoleteLocation(const std::string& oldRoot, const std::string& newRoot, const std::string& source,
                                   const std::string& obsoleteSource);
  // One cache folder or file, when it is there; true when it moved.
  static bool MigrateEntry(const std::string& oldPath, const std::string& newPath);
  // The manifest files of the base name, all or none.
  static void MigrateManifests(const std::string& oldManifests, const std::string& newManifests,
                               const std::string& base);
  void MigrateToVolume(const std::string& oldRoot, const std::string& volume);
  void MigrateFromUnsupportedImageFormat(const std::string& oldPath);

  std::string mCacheLocation;
  std::string mManifestLocation;
  std::string mManifestBasename;
  std::string mManifestObsoleteBasename;
  std::string mSubfileLocation;
  std::string mSubfileLocationAsVolume;
  std::string mSubfileTempLocation;
  std::string mSubfileTempInfixParanoia;
  std::string mChangesLocation;
  std::string mSqllogStagingLocation;
  std::string mVmxStagingLocation;
  std::string mRefusal;
};
