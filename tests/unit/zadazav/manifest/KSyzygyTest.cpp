// Cache maintenance: when a request is complete and when it searches, the
// run over a cache of two sources whose names share a prefix (delete, move,
// each restricted to one part), the manifest migration, the refusals (root
// cache path, links, masters that climb out, shallow paths), the log lines
// and results, search-and-destroy over the documented layouts, and the
// manifest-file operations' own limits.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestPaths.h"
#include "platform/TovriException.h"
#include "support/EventCapture.h"
#include "support/Files.h"
#include "support/ScratchDir.h"
#include "KCommandFramework/signaturecache/KSourceCache.h"
#include "zadazav/manifest/KSyzygy.h"

namespace {

using testsupport::EventCapture;
using testsupport::IsDirectory;
using testsupport::PathExists;

const int gUseShippedConfig = setenv("KAPPDIR", TOVRI_BIN_DIR, 0);

const char* const kSuffixes[] = {"_current.txt", "_new.txt", "_previous.txt", "_merge.txt"};

TEST(SyzygyRequestTest, CompleteRequestsAndSearches) {
  struct Case {
    const char* name;
    const char* path;
    bool move, remove, migrate;
    const char* oldPath;
    const char* obsoleteSubPath;
    bool valid;
  };
  const Case cases[] = {
      {"new request", "", false, false, false, "", "", false},
      {"path and delete", "/c", false, true, false, "", "", true},
      {"move without old path", "/c", true, false, false, "", "", false},
      {"move with old path", "/c", true, false, false, "/o", "", true},
      {"migrate without obsolete sub-path", "/c", false, false, true, "", "", false},
      {"migrate with one", "/c", false, false, true, "", "/old", true},
      {"delete and old path, no path", "", true, true, false, "/o", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KSyzygy request;
    request.ConfigurePath(c.path);
    request.ConfigureMove(c.move);
    request.ConfigureDelete(c.remove);
    request.ConfigureMigrateSubPath(c.migrate);
    request.ConfigureOldPath(c.oldPath);
    request.ConfigureObsoleteSubPath(c.obsoleteSubPath);
    EXPECT_EQ(request.ValidSyzygy(), c.valid);
  }
  KSyzygy search;
  EXPECT_FALSE(search.TriggerSearchAndDestroy());
  search.ConfigureVolume("vol");
  EXPECT_TRUE(search.TriggerSearchAndDestroy());
  search.ConfigureSubPath("/data");
  EXPECT_FALSE(search.TriggerSearchAndDestroy());

  KSyzygy refused;
  refused.ConfigurePath("/");
  refused.ConfigureDelete(true);
  refused();
  EXPECT_EQ(refused.Result(), 11);
  KSyzygy copy(refused), assigned;
  assigned = copy;
  EXPECT_EQ(assigned.Result(), 11);
}

// A cache of the sources /data, /data_old, a.b(c) and a.b(c)_x: their
// sub-file caches and all four manifests of each.
class SyzygyRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)gUseShippedConfig;
    mCache = mDir.MakeDir("c");
    for (const char* source : {"/data", "/data_old", "a.b(c)", "a.b(c)_x"}) AddSource(mCache, source);
    mEvents.Take();
  }
  static std::string Base(const std::string& source) {
    std::string base;
    for (char c : source) base += c == '/' ? "%2f" : std::string(1, c);
    return base;
  }
  static void AddSource(const std::string& cache, const std::string& source) {
    const std::string subfile = cache + "/subfile/" + (source[0] == '/' ? source.substr(1) : source);
    std::filesystem::create_directories(subfile + "/dir");
    std::filesystem::create_directories(cache + "/manifest");
    ASSERT_TRUE(testsupport::WriteFile(subfile + "/dir/sig", "s"));
    for (const char* suffix : kSuffixes)
      ASSERT_TRUE(testsupport::WriteFile(cache + "/manifest/" + Base(source) + suffix, "m"));
  }
  // Every path below `root`, sorted.
  static std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> paths{"."};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      paths.push_back("./" + std::filesystem::relative(entry.path(), root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // `tree` without `path` and everything below it.
  static std::vector<std::string> Without(std::vector<std::string> tree, const std::string& path) {
    tree.erase(std::remove_if(tree.begin(), tree.end(),
                              [&](const std::string& p) {
                                return p == path || (p.size() > path.size() && p.compare(0, path.size(), path) == 0 &&
                                                     p[path.size()] == '/');
                              }),
               tree.end());
    return tree;
  }
  static std::vector<std::string> WithoutManifests(std::vector<std::string> tree, const std::string& source) {
    for (const char* suffix : kSuffixes) tree = Without(tree, "./manifest/" + Base(source) + suffix);
    return tree;
  }
  std::vector<std::string> Lines() { return EventCapture::DebugLines(mEvents.Take()); }

  testsupport::ScratchDir mDir{"syzygy"};
  std::string mCache;
  EventCapture mEvents;
};

TEST_F(SyzygyRunTest, DeleteTakesOnlyTheNamedSource) {
  struct Case {
    const char* source;
    bool subfileOnly, manifestOnly;
    const char* subfileDir;
  };
  const Case cases[] = {
      {"/data", false, false, "./subfile/data"},
      {"/data", true, false, "./subfile/data"},
      {"/data", false, true, "./subfile/data"},
      {"a.b(c)", false, false, "./subfile/a.b(c)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + (c.subfileOnly ? " subfile only" : "") + (c.manifestOnly ? " manifest only" : ""));
    const std::vector<std::string> before = Tree(mCache);
    KSyzygy request;
    request.ConfigurePath(mCache);
    request.ConfigureSubPath(c.source);
    request.ConfigureDelete(true);
    request.ConfigureSubfileExplicitly(c.subfileOnly);
    request.ConfigureManifestExplicitly(c.manifestOnly);
    request();
    EXPECT_EQ(request.Result(), 0);
    std::vector<std::string> expected = before;
    if (!c.manifestOnly) expected = Without(expected, c.subfileDir);
    if (!c.subfileOnly) expected = WithoutManifests(expected, c.source);
    // the neighbours' sub-file folders stay whole
    EXPECT_EQ(Tree(mCache), expected);
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Cache maintenance complete");
    AddSource(mCache, c.source);
  }
}

TEST_F(SyzygyRunTest, MoveOnOneFileSystemKeepsTheFiles) {
  const std::string manifest = mCache + "/manifest/" + Base("/data") + "_current.txt";
  struct stat before;
  ASSERT_EQ(stat(manifest.c_str(), &before), 0);
  const std::string target = mDir / "n";
  KSyzygy request;
  request.ConfigurePath(target);
  request.ConfigureOldPath(mCache);
  request.ConfigureSubPath("/data");
  request.ConfigureMove(true);
  request.ConfigureDelete(true);  // a move wins over a deletion
  request();
  EXPECT_EQ(request.Result(), 0);
  struct stat after;
  ASSERT_EQ(stat((target + "/manifest/" + Base("/data") + "_current.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(PathExists(target + "/subfile/data/dir/sig"));
  EXPECT_FALSE(PathExists(mCache + "/subfile/data"));
  EXPECT_TRUE(PathExists(mCache + "/subfile/data_old/dir/sig"));
  EXPECT_TRUE(PathExists(mCache + "/manifest/" + Base("/data_old") + "_current.txt"));
  EXPECT_FALSE(PathExists(manifest));
}

TEST_F(SyzygyRunTest, MigrationRenamesUnlessATargetExists) {
  KSyzygy request;
  request.ConfigurePath(mCache);
  request.ConfigureSubPath("/data2");
  request.ConfigureObsoleteSubPath("/data");
  request.ConfigureMigrateSubPath(true);
  request.ConfigureManifestExplicitly(true);
  request();
  EXPECT_EQ(request.Result(), 0);
  for (const char* suffix : kSuffixes) {
    EXPECT_TRUE(PathExists(mCache + "/manifest/" + Base("/data2") + suffix)) << suffix;
    EXPECT_FALSE(PathExists(mCache + "/manifest/" + Base("/data") + suffix)) << suffix;
  }
  EXPECT_TRUE(PathExists(mCache + "/manifest/" + Base("/data_old") + "_new.txt"));
  EXPECT_TRUE(IsDirectory(mCache + "/subfile/data"));

  // Back again, with one target already there: nothing is renamed.
  ASSERT_TRUE(testsupport::WriteFile(mCache + "/manifest/" + Base("/data") + "_merge.txt", "m"));
  KSyzygy back = request;
  back.ConfigureSubPath("/data");
  back.ConfigureObsoleteSubPath("/data2");
  Lines();
  back();
  EXPECT_EQ(back.Result(), 11);
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].find("ERROR: File migration target already exists"), 0u) << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "Cache maintenance complete");
  EXPECT_TRUE(PathExists(mCache + "/manifest/" + Base("/data2") + "_current.txt"));
}

TEST_F(SyzygyRunTest, RefusalsDeleteNothing) {
  const std::string outside = mDir.MakeDir("outside");
  mDir.Write("outside/keep", "k");
  const std::string link = mCache + "/subfile/linked";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  struct Case {
    const char* name;
    std::string path, source;
    const char* line;
  };
  const Case cases[] = {
      {"cache path /", "/", "/data", "Cache maintenance aborted, refused cache path '/'"},
      {"link at the sub-file cache", mCache, "/linked", "ERROR: Cache deletion refused for symlink '"},
      {"master that climbs out", mCache, "/../../outside", "Cache maintenance aborted, refused data source path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = Tree(mDir.Path());
    KSyzygy request;
    request.ConfigurePath(c.path);
    request.ConfigureSubPath(c.source);
    request.ConfigureDelete(true);
    request();
    EXPECT_EQ(request.Result(), 11);
    EXPECT_EQ(Tree(mDir.Path()), before);
    bool found = false;
    for (const std::string& line : Lines()) found = found || line.find(c.line) == 0;
    EXPECT_TRUE(found) << c.line;
  }
}

TEST_F(SyzygyRunTest, ExtraParanoia) {
  struct Case {
    std::string path, volume, source;
    const char* line;
  };
  const Case cases[] = {
      {"cache", "vol", "/data", "Cache maintenance aborted, shallow cache path 'cache'"},
      {mCache, "", "/data", "Cache maintenance aborted, missing Tovri volume"},
      {mCache, "vol", "", "Cache maintenance aborted, missing data source path"},
  };
  // Building the layouts comes first: the relative path is made below the
  // scratch folder.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(mDir.Path().c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    KSyzygy request;
    request.ConfigureExtraParanoia(true);
    request.ConfigurePath(c.path);
    request.ConfigureVolume(c.volume);
    request.ConfigureSubPath(c.source);
    request.ConfigureDelete(true);
    request();
    EXPECT_EQ(request.Result(), 11);
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
  }
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  // Nothing deleted; the layouts moved the old cache into the volume.
  EXPECT_TRUE(PathExists(mCache + "/vol/subfile/data/dir/sig"));
}

class SearchAndDestroyTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir mDir{"seek"};
  std::string MakeDirs(const std::vector<std::string>& relative) {
    for (const std::string& r : relative) std::filesystem::create_directories(mDir.File(r));
    return mDir.Path();
  }
};

TEST_F(SearchAndDestroyTest, DocumentedLayouts) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::vector<std::string> gone, kept;
  };
  std::vector<std::string> crowded;
  for (int i = 0; i < 9; ++i) crowded.push_back("v/d" + std::to_string(i) + "/subfile");
  const Case cases[] = {
      {"parent and one level down",
       {"v/A/subfile", "v/subfile/x", "v/B/subfile", "v/B/X/subfile"},
       {"v/subfile", "v/A/subfile", "v/B/subfile"},
       {"v/B/X/subfile", "v/A", "v/B"}},
      {"nine folders: no second level", crowded, {}, crowded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir("seek");
    for (const std::string& r : c.dirs) std::filesystem::create_directories(dir.File(r));
    KSyzygy::DeleteOneEntireItem(dir / "v/subfile/", true, dir.Path());
    for (const std::string& r : c.gone) EXPECT_FALSE(PathExists(dir / r)) << r;
    for (const std::string& r : c.kept) EXPECT_TRUE(PathExists(dir / r)) << r;
  }
}

TEST_F(SearchAndDestroyTest, FilesLinksAndMissingParents) {
  const std::string root = MakeDirs({"v/A", "outside/subfile"});
  mDir.Write("v/subfile", "a file named like the item");
  mDir.Write("outside/subfile/keep", "k");
  KSyzygy::DeleteOneEntireItem(mDir / "v/subfile", true, root + "/v");
  EXPECT_TRUE(PathExists(mDir / "v/subfile"));

  // A folder of the parent that leads out of the cache: refused before anything goes.
  MakeDirs({"v/B/subfile"});
  ASSERT_EQ(symlink((mDir / "outside").c_str(), (mDir / "v/C").c_str()), 0);
  EXPECT_THROW(KSyzygy::DeleteOneEntireItem(mDir / "v/subfile", true, root + "/v"), Tovri::LoggableStringException);
  EXPECT_TRUE(PathExists(mDir / "outside/subfile/keep"));
  EXPECT_TRUE(PathExists(mDir / "v/B/subfile"));

  // A link at the item itself, with and without the search.
  ASSERT_EQ(symlink((mDir / "outside").c_str(), (mDir / "v/A/subfile").c_str()), 0);
  for (bool search : {false, true}) {
    try {
      KSyzygy::DeleteOneEntireItem(mDir / "v/A/subfile", search, root);
      ADD_FAILURE() << "a link was not refused";
    } catch (Tovri::LoggableStringException& e) {
      EXPECT_EQ(std::string(e.what()), "Cache deletion refused for symlink '" + (mDir / "v/A/subfile") + "'");
    }
  }
  // A parent that does not exist: the listing's failure, nothing deleted.
  try {
    KSyzygy::DeleteOneEntireItem(mDir / "none/subfile", true, root);
    ADD_FAILURE() << "no failure for a missing parent";
  } catch (Tovri::LoggableStringException& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  // Without the search, a missing item is nothing to do.
  EXPECT_NO_THROW(KSyzygy::DeleteOneEntireItem(mDir / "v/none", false, root));
}

TEST(SyzygyFilesTest, AMigrationCarriesEveryManifestFileOfASource) {
  // The migration from an obsolete cache path moves a source's manifest
  // files by the same endings as the cache maintenance and the run use.
  EXPECT_EQ(KSourceCache::ManifestFileSuffixes(), KSyzygy::_ManifestSuffixes());
}

TEST(SyzygyFilesTest, OnlyWholeManifestNamesOfTheSource) {
  testsupport::ScratchDir dir("syzygy-files");
  const std::string cache = dir.MakeDir("c");
  const std::string manifests = dir.MakeDir("c/manifest");
  const char* const names[] = {"b_current.txt", "b_new.txt",         "b_x_current.txt", "b_current.txt.bak",
                               "xb_current.txt", "b_current_txt",    "b.current.txt"};
  for (const char* name : names) dir.Write(std::string("c/manifest/") + name, "m");
  dir.MakeDir("c/manifest/b_merge.txt");
  KSyzygy::DeleteMatchingFiles(manifests, "b", cache);
  EXPECT_FALSE(PathExists(manifests + "/b_current.txt"));
  EXPECT_FALSE(PathExists(manifests + "/b_new.txt"));
  for (size_t i = 2; i < sizeof names / sizeof *names; ++i) EXPECT_TRUE(PathExists(manifests + "/" + names[i])) << names[i];
  EXPECT_TRUE(IsDirectory(manifests + "/b_merge.txt"));

  // A manifest that is a link out of the cache is refused.
  dir.MakeDir("elsewhere");
  dir.Write("elsewhere/m", "keep");
  ASSERT_EQ(symlink((dir / "elsewhere/m").c_str(), (manifests + "/b_previous.txt").c_str()), 0);
  EXPECT_THROW(KSyzygy::DeleteMatchingFiles(manifests, "b", cache), Tovri::LoggableStringException);
  EXPECT_EQ(dir.Read("elsewhere/m"), "keep");

  // Moving from a folder without manifests of the source still makes the target folder.
  dir.MakeDir("n");
  KSyzygy::MoveMatchingFiles(manifests, "none", dir / "n/manifest", cache, dir / "n");
  EXPECT_EQ(testsupport::FileMode(dir / "n/manifest"), 0700);
  // Renaming where a file stands: refused.
  EXPECT_THROW(KSyzygy::RenameMatchingFiles(manifests + "/b_x_current.txt", "b", "c", cache),
               Tovri::LoggableStringException);
  EXPECT_NO_THROW(KSyzygy::RenameMatchingFiles(dir / "missing", "b", "c", cache));
}

}  // namespace
