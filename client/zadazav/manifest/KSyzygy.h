// A cache maintenance: what to do with one source's caches (its sub-file
// signature cache and its manifest files), where, and the result of its last
// run.
//
// The engine configuration fills one request from the options (cache_path,
// cache_path_obsolete, cache_volume, master, rawmaster_obsolete, move_cache,
// remove_cache, manage_subfile, manage_manifest, old_cache_path). The entry
// point runs a complete request (ValidSyzygy) alone and exits with Result();
// otherwise it reuses the object, with new flags, for the implicit sub-file
// removal and manifest migration before a sync.
//
// The run (operator()) builds the current and the old cache layout
// (KSourceCache), then moves (move), or else deletes (delete), the sub-file
// cache and the manifest files, and then renames the manifest files from the
// obsolete base name (migrate, manifests only); last it removes the
// temporary signature folders of runs that ended from both cache locations.
// Result: 0 when every action ran, 11 when one failed or the run was
// refused. Log lines are debug lines of the component "syzygy".
//
// Safety, since the paths come from the daemon's job settings and a root
// engine deletes trees: a cache path (or old cache path) of "/" and a master
// text with a "." or ".." component are refused before anything is touched;
// a cache path (or old cache path) that another user controls (a level that
// is their link or folder, or that others may change) is refused before
// anything is made, moved or deleted (KSourceCache::Refusal);
// every deleted or moved item and every search-and-destroy candidate must lie,
// on its canonical path, strictly below the canonical cache root it belongs
// to; a symbolic link at a deleted or moved item is refused; recursive
// removal and the cross-device copy never follow links. A source's manifest
// files are selected by their literal names: base name followed by exactly
// one of "_current.txt", "_new.txt", "_previous.txt", "_merge.txt".
//
// The file operations report failures as Tovri::LoggableException and its
// subclasses; the run catches them (and anything else) and reports "ERROR: ".
//
// Threading: runs on the engine's main thread before any other engine thread
// exists; nothing here locks. Secrets: the sub-path is the master without
// credentials; nothing else here is secret.
#pragma once
#include <string>
#include <vector>

class KSyzygy {
 public:
  KSyzygy();
  KSyzygy(const KSyzygy&) = default;
  KSyzygy& operator=(const KSyzygy&) = default;

  // ---- the request
  void ConfigureExtraParanoia(bool on) { mExtraParanoia = on; }
  void ConfigureMove(bool on) { mMove = on; }
  void ConfigureDelete(bool on) { mDelete = on; }
  void ConfigureMigrateSubPath(bool on) { mMigrateSubPath = on; }
  void ConfigureSubfileExplicitly(bool on) { mSubfileExplicitly = on; }
  void ConfigureManifestExplicitly(bool on) { mManifestExplicitly = on; }
  void ConfigurePath(const std::string& path) { mPath = path; }
  void ConfigureObsoletePath(const std::string& path) { mObsoletePath = path; }
  void ConfigurePathVolumeModifier(const std::string& modifier) { mPathVolumeModifier = modifier; }
  void ConfigureVolume(const std::string& volume) { mVolume = volume; }
  void ConfigureOldPath(const std::string& path) { mOldPath = path; }
  void ConfigureSubPath(const std::string& path) { mSubPath = path; }
  void ConfigureObsoleteSubPath(const std::string& path) { mObsoleteSubPath = path; }

  bool GetMove() const { return mMove; }
  bool GetDelete() const { return mDelete; }
  bool GetMigrateSubPath() const { return mMigrateSubPath; }
  bool GetSubfileExplicitly() const { return mSubfileExplicitly; }
  bool GetManifestExplicitly() const { return mManifestExplicitly; }
  const std::string& GetPath() const { return mPath; }
  const std::string& GetObsoletePath() const { return mObsoletePath; }
  const std::string& GetVolume() const { return mVolume; }
  const std::string& GetOldPath() const { return mOldPath; }
  const std::string& GetSubPath() const { return mSubPath; }
  const std::string& GetObsoleteSubPath() const { return mObsoleteSubPath; }

  // The result of the last run: 0 done, 11 failed or refused; 0 before any run.
  int Result() const { return mResult; }
  // A cache path and one of: delete; move with an old path; migrate with an
  // obsolete sub-path.
  bool ValidSyzygy() const;
  // A volume and no sub-path: deleting the sub-file cache searches for it.
  bool TriggerSearchAndDestroy() const;

  // Carries the request out. Never throws.
  void operator()();

  // ---- the file operations (static: they read no field of the request).
  // Each throws Tovri::LoggableException (or a subclass) on a refusal or
  // failure; `root` is the cache path whose tree the items must lie in.

  // Deletes the item (a tree or a file) at `path`; with `search`, every
  // directory of its name in its parent and one level further down (the
  // parent's listing is searched one level down only when it holds fewer
  // than eight directories). A missing item is nothing to do.
  static void DeleteOneEntireItem(const std::string& path, bool search, const std::string& root);
  // Deletes the manifest files of base name `base` in `directory`.
  static void DeleteMatchingFiles(const std::string& directory, const std::string& base, const std::string& root);
  // Moves them from one manifest directory into another (made when
  // missing), replacing files of the same name; copies across devices.
  static void MoveMatchingFiles(const std::string& from, const std::string& base, const std::string& to,
                                const std::string& fromRoot, const std::string& toRoot);
  // Renames them in place from `oldBase` to `newBase`; nothing is renamed
  // when any target exists.
  static void RenameMatchingFiles(const std::string& directory, const std::string& oldBase,
                                  const std::string& newBase, const std::string& root);
  // Moves the file or tree at `from` to `to` (its parent made when missing);
  // across devices it copies (links as links, modes and times kept) and
  // removes the source only after the whole copy succeeded.
  static void MoveOneEntireItem(const std::string& from, const std::string& to, const std::string& fromRoot,
                                const std::string& toRoot);

  // Removes, from the cache location (the cache path, or its volume
  // subtree), the temporary signature folders ("subfile_temp-PID") of runs
  // whose process no longer runs; this process's own, that of any process
  // still running (also another user's), and every other entry stay.
  // Nothing happens when the location fails KCachePaths::WalkCacheFolder.
  // A process id that another process took since keeps its folder until
  // that one ends. Never throws.
  static void RemoveEndedRunsTemporaryCaches(const std::string& location);

  // The manifest file suffixes a base name is followed by.
  static const std::vector<std::string>& _ManifestSuffixes();
  // Files of a manifest directory one call handles at most.
  static constexpr size_t kMaxMatchingFiles = 7;

 private:
  bool mExtraParanoia;
  bool mMove;
  bool mDelete;
  bool mMigrateSubPath;
  bool mSubfileExplicitly;
  bool mManifestExplicitly;
  std::string mPath;
  std::string mObsoletePath;
  std::string mPathVolumeModifier;
  std::string mVolume;
  std::string mOldPath;
  std::string mSubPath;
  std::string mObsoleteSubPath;
  int mResult;
};
