// The per-source cache layout: the eleven locations (the documented example,
// edge cases of sources and modifiers), refused sources, the cache root made
// private, and the three migrations (obsolete location, into the volume, the
// whole-drive image format), with the notice of a root that can't be made.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestPaths.h"
#include "KCommandFramework/signaturecache/KSourceCache.h"
#include "support/EventCapture.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

using testsupport::IsDirectory;
using testsupport::PathExists;

const int gUseShippedConfig = setenv("KAPPDIR", TOVRI_BIN_DIR, 0);

class SourceCacheTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir mDir{"sourcecache"};
  std::string mPid = std::to_string(getpid());
};

TEST_F(SourceCacheTest, TheDocumentedExample) {
  const std::string c = mDir / "c";
  const KSourceCache cache(c, "", "vol1", "/Users/user/Documents", "", "");
  EXPECT_EQ(cache.CacheLocation(), c + "/vol1");
  EXPECT_EQ(cache.ManifestLocation(), c + "/vol1/manifest");
  EXPECT_EQ(cache.ManifestBasename(), "%2fUsers%2fuser%2fDocuments");
  EXPECT_EQ(cache.ManifestObsoleteBasename(), "");
  EXPECT_EQ(cache.SubfileLocation(), c + "/vol1/subfile/Users/user/Documents");
  EXPECT_EQ(cache.SubfileLocationAsVolume(), cache.SubfileLocation());
  EXPECT_EQ(cache.SubfileTempInfixParanoia(), "subfile_temp-" + mPid);
  EXPECT_EQ(cache.SubfileTempLocation(), c + "/vol1/subfile_temp-" + mPid + "/Users/user/Documents");
  EXPECT_EQ(cache.ChangesLocation(), c + "/vol1/change/Users/user/Documents");
  EXPECT_EQ(cache.SqllogStagingLocation(), c + "/vol1/sqllog");
  EXPECT_EQ(cache.VmxStagingLocation(), c + "/vol1/vmxstage");
  EXPECT_TRUE(IsDirectory(c));
  EXPECT_EQ(testsupport::FileMode(c), 0700);
  EXPECT_FALSE(PathExists(c + "/vol1"));  // nothing to move, so no subtree yet
}

TEST_F(SourceCacheTest, SourcesAndModifiers) {
  struct Case {
    const char* source;
    const char* modifier;
    const char* subfile;  // below the cache path; "-" for empty
    const char* asVolume;
    const char* basename;
  };
  const Case cases[] = {
      {"/data/", "", "/subfile/data", "/subfile/data", "%2fdata%2f"},
      {"/", "", "/subfile", "/subfile", "%2f"},
      {"", "", "/subfile", "/subfile", ""},
      {"/vm/x_drive", "img", "/subfile/vm/x_drive", "/subfile/vm/x_drive.img", "%2fvm%2fx_drive"},
      {"/vm/x_drive", "", "/subfile/vm/x_drive", "/subfile/vm/x_drive", "%2fvm%2fx_drive"},
      {"/vm/data", "img", "/subfile/vm/data", "/subfile/vm/data", "%2fvm%2fdata"},
      {"a.b(c)_x", "", "/subfile/a.b(c)_x", "/subfile/a.b(c)_x", "a.b(c)_x"},
      {"/data/../etc", "", "-", "-", "%2fdata%2f..%2fetc"},
      {"./x", "img", "-", "-", ".%2fx"},
  };
  const std::string c = mDir / "c";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.source);
    const KSourceCache cache(c, "", "", k.source, "", k.modifier);
    const auto expected = [&](const char* tail) { return std::string(tail) == "-" ? "" : c + tail; };
    EXPECT_EQ(cache.SubfileLocation(), expected(k.subfile));
    EXPECT_EQ(cache.SubfileLocationAsVolume(), expected(k.asVolume));
    EXPECT_EQ(cache.ManifestBasename(), k.basename);
    EXPECT_EQ(cache.ManifestLocation(), c + "/manifest");
    const bool refused = std::string(k.subfile) == "-";
    EXPECT_EQ(cache.SubfileTempLocation().empty(), refused);
    EXPECT_EQ(cache.ChangesLocation().empty(), refused);
  }
  std::string path;
  KSourceCache::BuildVolumeSubcachePath("_drive", "img", path);
  EXPECT_EQ(path, "_drive");
  KSourceCache::BuildVolumeSubcachePath("x_drive//", "img", path);
  EXPECT_EQ(path, "x_drive.img");
  KSourceCache::BuildVolumeSubcachePath("x_drive//", "", path);
  EXPECT_EQ(path, "x_drive//");
}

TEST_F(SourceCacheTest, EmptyCachePathTouchesNothing) {
  const KSourceCache cache("", mDir / "old", "vol", "/data", "/old", "img");
  EXPECT_EQ(cache.CacheLocation(), "");
  EXPECT_EQ(cache.ManifestLocation(), "");
  EXPECT_EQ(cache.ManifestBasename(), "");
  EXPECT_EQ(cache.SubfileTempInfixParanoia(), "");
  EXPECT_EQ(cache.VmxStagingLocation(), "");
}

TEST_F(SourceCacheTest, VolumeMigration) {
  struct Case {
    const char* name;
    bool oldLayout;     // "subfile" and "manifest" directly below the cache path
    bool subtreeThere;  // the volume's subtree exists already
    bool moved;
    bool subtreeAfter;
  };
  const Case cases[] = {
      {"old layout moves in", true, false, true, true},
      {"existing subtree: nothing moves", true, true, false, true},
      {"nothing to move: no subtree made", false, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testsupport::ScratchDir dir("volume");
    const std::string c = dir.Path();
    if (k.oldLayout) {
      dir.MakeDir("subfile");
      dir.Write("subfile/marker", "s");
      dir.MakeDir("manifest");
      dir.MakeDir("sqllog");
    }
    if (k.subtreeThere) dir.MakeDir("vol");
    const KSourceCache cache(c, "", "vol", "/data", "", "");
    EXPECT_EQ(cache.CacheLocation(), c + "/vol");
    EXPECT_EQ(IsDirectory(c + "/vol"), k.subtreeAfter);
    EXPECT_EQ(PathExists(c + "/vol/subfile/marker"), k.moved);
    EXPECT_EQ(IsDirectory(c + "/vol/manifest"), k.moved);
    EXPECT_EQ(PathExists(c + "/subfile/marker"), k.oldLayout && !k.moved);
    EXPECT_EQ(IsDirectory(c + "/sqllog"), k.oldLayout);  // staging folders stay
  }
}

// `relative` and its missing parents below the scratch folder.
void MakeDirs(const testsupport::ScratchDir& dir, const std::string& relative, mode_t mode = 0700) {
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
    if (!PathExists(dir / relative.substr(0, slash))) dir.MakeDir(relative.substr(0, slash), mode);
  if (!PathExists(dir / relative)) dir.MakeDir(relative, mode);
}

// An obsolete cache: signatures, change lists and manifests of the source
// "/old" and of a neighbour "/nb", below the folder `root` of `dir`.
void PlantObsoleteCache(const testsupport::ScratchDir& dir, const std::string& root) {
  for (const char* source : {"old", "nb"}) {
    for (const char* kind : {"subfile", "change"}) {
      MakeDirs(dir, root + "/" + kind + "/" + source + "/d");
      dir.Write(root + "/" + kind + "/" + source + "/d/marker", kind);
    }
  }
  MakeDirs(dir, root + "/manifest");
  for (const char* suffix : {"_current.txt", "_previous.txt", "_merge.txt"}) {
    dir.Write(root + "/manifest/%2fold" + suffix, suffix);
    dir.Write(root + "/manifest/%2fnb" + suffix, suffix);
  }
  dir.Write(root + "/manifest/%2fold_x_current.txt", "another source");
}

TEST_F(SourceCacheTest, ObsoleteLocationMigration) {
  // The new cache root does not exist yet. Only the source's own entries
  // move: the neighbour's stay at the old place.
  struct Case {
    const char* name;
    const char* source;
    const char* obsoleteSource;
    std::vector<std::string> found, left;  // afterwards, below the scratch folder
    std::string newRoot = "n";
  };
  const std::vector<Case> cases = {
      {"the source kept its name",
       "/old",
       "",
       {"n/subfile/old/d/marker", "n/change/old/d/marker", "n/manifest/%2fold_current.txt",
        "n/manifest/%2fold_previous.txt", "n/manifest/%2fold_merge.txt"},
       {"o/subfile/nb/d/marker", "o/change/nb/d/marker", "o/manifest/%2fnb_current.txt",
        "o/manifest/%2fold_x_current.txt"}},
      {"with an obsolete source its folders take the new name, its manifests keep theirs",
       "/new",
       "/old",
       {"n/subfile/new/d/marker", "n/change/new/d/marker", "n/manifest/%2fold_current.txt",
        "n/manifest/%2fold_merge.txt"},
       {"o/subfile/nb/d/marker", "o/manifest/%2fnb_current.txt", "o/manifest/%2fold_x_current.txt"}},
      {"another source's cache: nothing moves",
       "/new",
       "",
       {},
       {"o/subfile/old/d/marker", "o/change/old/d/marker", "o/manifest/%2fold_current.txt"}},
      {"a source of another depth: its folders move all the same",
       "/new/deeper",
       "/old",
       {"n/subfile/new/deeper/d/marker", "n/change/new/deeper/d/marker", "n/manifest/%2fold_current.txt"},
       {"o/subfile/nb/d/marker", "o/manifest/%2fold_x_current.txt"}},
      {"a new cache root deeper than the old one",
       "/old",
       "",
       {"n/deeper/still/subfile/old/d/marker", "n/deeper/still/change/old/d/marker",
        "n/deeper/still/manifest/%2fold_current.txt"},
       {"o/subfile/nb/d/marker", "o/manifest/%2fnb_current.txt"},
       "n/deeper/still"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testsupport::ScratchDir dir("obsolete");
    PlantObsoleteCache(dir, "o");
    const KSourceCache cache(dir / k.newRoot, dir / "o", "", k.source, k.obsoleteSource, "");
    for (const std::string& path : k.found) EXPECT_TRUE(PathExists(dir / path)) << path;
    for (const std::string& path : k.left) EXPECT_TRUE(PathExists(dir / path)) << path;
    EXPECT_TRUE(IsDirectory(dir / k.newRoot));
    EXPECT_EQ(testsupport::FileMode(dir / "n"), 0700);
    EXPECT_EQ(testsupport::FileMode(dir / k.newRoot), 0700);
  }
  // An obsolete source that climbs out is never migrated.
  testsupport::ScratchDir dir("obsolete-dots");
  dir.MakeDir("outside");
  dir.Write("outside/keep", "k");
  const KSourceCache cache(dir / "n", dir / "o", "", "/new", "/../../outside", "");
  EXPECT_TRUE(PathExists(dir / "outside/keep"));
}

TEST_F(SourceCacheTest, ObsoleteLocationMigrationMovesNothingButTheCache) {
  // The cache roots lie in a user's folders ("userdisk", "newdisk"), which
  // differ above the cache: whether an obsolete cache is there or not, and
  // whether the new folder exists, the user's folder and its files stay
  // where they are, and nothing of them appears at the new place.
  for (const bool cacheThere : {false, true}) {
    for (const bool newThere : {false, true}) {
      SCOPED_TRACE(std::string(cacheThere ? "an obsolete cache" : "no obsolete cache") +
                   (newThere ? ", new folder there" : ", new folder absent"));
      testsupport::ScratchDir dir("userdisk");
      MakeDirs(dir, "userdisk/photos");
      dir.Write("userdisk/photos/p.jpg", "photo");
      if (cacheThere) PlantObsoleteCache(dir, "userdisk/c/vol");
      if (newThere) MakeDirs(dir, "newdisk/music", 0755);
      const KSourceCache cache(dir / "newdisk/c", dir / "userdisk/c", "vol", "/old", "", "");
      EXPECT_EQ(dir.Read("userdisk/photos/p.jpg"), "photo");
      EXPECT_FALSE(PathExists(dir / "newdisk/photos"));
      EXPECT_EQ(PathExists(dir / "newdisk/music"), newThere);
      EXPECT_EQ(PathExists(dir / "newdisk/c/vol/manifest/%2fold_current.txt"), cacheThere);
      EXPECT_EQ(PathExists(dir / "newdisk/c/vol/subfile/old/d/marker"), cacheThere);
      EXPECT_EQ(PathExists(dir / "userdisk/c/vol/subfile/nb/d/marker"), cacheThere);
      EXPECT_EQ(cache.CacheLocation(), dir / "newdisk/c/vol");
      EXPECT_EQ(testsupport::FileMode(dir / "newdisk/c"), 0700);
    }
  }
}

TEST_F(SourceCacheTest, ObsoleteLocationMigrationRefusals) {
  // A link at the old place is never carried into the cache, and the
  // manifests move all together or not at all.
  testsupport::ScratchDir dir("obsolete-refused");
  dir.MakeDir("elsewhere");
  dir.Write("elsewhere/x", "x");
  MakeDirs(dir, "o/subfile");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "o/subfile/old").c_str()), 0);
  PlantObsoleteCache(dir, "o");  // its manifests and change lists
  MakeDirs(dir, "n/manifest");
  dir.Write("n/manifest/%2fold_merge.txt", "newer");
  const KSourceCache cache(dir / "n", dir / "o", "", "/old", "", "");
  EXPECT_FALSE(PathExists(dir / "n/subfile/old"));
  EXPECT_TRUE(testsupport::IsSymlink(dir / "o/subfile/old"));
  EXPECT_EQ(dir.Read("n/manifest/%2fold_merge.txt"), "newer");
  EXPECT_FALSE(PathExists(dir / "n/manifest/%2fold_current.txt"));
  EXPECT_TRUE(PathExists(dir / "o/manifest/%2fold_current.txt"));
  EXPECT_TRUE(PathExists(dir / "n/change/old/d/marker"));  // the change lists had a free place
}

TEST_F(SourceCacheTest, ObsoleteLocationMigrationAndTheOldLock) {
  // The old cache's lock file goes with its manifests; while a run holds
  // it, nothing of the old cache moves.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "a run holds the old lock" : "the old lock is idle");
    testsupport::ScratchDir dir("obsolete-lock");
    PlantObsoleteCache(dir, "o");
    dir.Write("o/manifest/%2fold_lock", "");
    const int holder = ::open((dir / "o/manifest/%2fold_lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A lock of another open file description: what another process's run holds.
    if (held) {
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    const KSourceCache cache(dir / "n", dir / "o", "", "/old", "", "");
    ::close(holder);
    EXPECT_EQ(PathExists(dir / "o/manifest/%2fold_lock"), held);
    EXPECT_EQ(PathExists(dir / "o/manifest/%2fold_current.txt"), held);
    EXPECT_EQ(PathExists(dir / "o/subfile/old/d/marker"), held);
    EXPECT_EQ(PathExists(dir / "n/manifest/%2fold_current.txt"), !held);
    EXPECT_FALSE(PathExists(dir / "n/manifest/%2fold_lock"));
  }
}

TEST_F(SourceCacheTest, ACacheOthersMayChangeIsRefusedBeforeAnythingIsMade) {
  // The cache path passes a folder others may change (not sticky): the
  // layout is refused, nothing is made there, and the obsolete cache stays.
  testsupport::ScratchDir dir("refused");
  PlantObsoleteCache(dir, "o");
  dir.MakeDir("open");
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
  const KSourceCache cache(dir / "open/c", dir / "o", "vol", "/old", "", "");
  EXPECT_NE(cache.Refusal().find("cache folder " + dir / "open" + " may be changed by other users"),
            std::string::npos)
      << cache.Refusal();
  EXPECT_FALSE(PathExists(dir / "open/c"));
  EXPECT_TRUE(PathExists(dir / "o/manifest/%2fold_current.txt"));
  EXPECT_EQ(cache.ManifestLocation(), dir / "open/c/vol/manifest");  // the texts are built all the same
  // A private one is not.
  const KSourceCache fine(dir / "mine/c", "", "vol", "/old", "", "");
  EXPECT_EQ(fine.Refusal(), "");
}

TEST_F(SourceCacheTest, NamesOnlyTouchNothing) {
  // A planner's layout: the same texts, and nothing made or moved.
  testsupport::ScratchDir dir("names");
  PlantObsoleteCache(dir, "o/vol");
  const KSourceCache names(dir / "n", dir / "o", "vol", "/old", "", "img", KSourceCache::kNamesOnly);
  EXPECT_FALSE(PathExists(dir / "n"));
  EXPECT_TRUE(PathExists(dir / "o/vol/manifest/%2fold_current.txt"));
  EXPECT_TRUE(PathExists(dir / "o/vol/subfile/old/d/marker"));
  const KSourceCache prepared(dir / "n", dir / "o", "vol", "/old", "", "img");
  EXPECT_EQ(names.CacheLocation(), prepared.CacheLocation());
  EXPECT_EQ(names.ManifestLocation(), prepared.ManifestLocation());
  EXPECT_EQ(names.SubfileLocationAsVolume(), prepared.SubfileLocationAsVolume());
  EXPECT_EQ(names.SubfileTempLocation(), prepared.SubfileTempLocation());
  EXPECT_EQ(names.ChangesLocation(), prepared.ChangesLocation());
  EXPECT_TRUE(PathExists(dir / "n/vol/manifest/%2fold_current.txt"));  // the engine's layout did move it
}

TEST_F(SourceCacheTest, WholeDriveImageMigration) {
  const std::string c = mDir.Path();
  mDir.MakeDir("subfile");
  mDir.MakeDir("subfile/vm");
  mDir.Write("subfile/vm/x_drive.vhd", "image signatures");
  {
    const KSourceCache vhd(c, "", "", "/vm/x_drive", "", "vhd");
    EXPECT_TRUE(PathExists(c + "/subfile/vm/x_drive.vhd"));
  }
  const KSourceCache img(c, "", "", "/vm/x_drive", "", "img");
  EXPECT_EQ(img.SubfileLocationAsVolume(), c + "/subfile/vm/x_drive.img");
  EXPECT_EQ(mDir.Read("subfile/vm/x_drive.img"), "image signatures");
  EXPECT_FALSE(PathExists(c + "/subfile/vm/x_drive.vhd"));
  // Both present: nothing is overwritten.
  mDir.Write("subfile/vm/x_drive.vhd", "other");
  const KSourceCache again(c, "", "", "/vm/x_drive", "", "img");
  EXPECT_EQ(mDir.Read("subfile/vm/x_drive.img"), "image signatures");
  EXPECT_EQ(mDir.Read("subfile/vm/x_drive.vhd"), "other");
}

TEST_F(SourceCacheTest, ACacheRootThatCannotBeMadeRaisesItsNotice) {
  (void)gUseShippedConfig;
  mDir.Write("file", "not a folder");
  testsupport::EventCapture events;
  const KSourceCache cache(mDir / "file/cache", "", "", "/data", "", "");
  EXPECT_EQ(cache.SubfileLocation(), mDir / "file/cache/subfile/data");
  const auto fired = testsupport::EventCapture::Notices(events.Take());
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].code / 1000, 203);
  ASSERT_EQ(fired[0].fields.size(), 4u);
  EXPECT_EQ(fired[0].fields[0], "local");
  EXPECT_EQ(fired[0].fields[1], std::to_string(ENOTDIR));
  EXPECT_EQ(fired[0].fields[3], mDir / "file/cache");
}

}  // namespace
