// Cache path checks: "." and ".." components, "strictly below" on canonical
// paths (links resolved), tree removal that refuses links and paths outside
// its root, private folders whatever the file-creation mask, existing cache
// folders that another user owns or may change, and the walk of a cache
// path from "/" that refuses links and folders others control.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCommandFramework/signaturecache/KCachePaths.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

using testsupport::PathExists;

TEST(CachePathsTest, DotComponents) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},          {"a/b", false},   {"/a//b/", false}, {"..a/b.", false}, {"a/...", false},
      {"..", true},         {".", true},      {"a/../b", true},  {"a//./b", true},  {"/a/..", true},
      {"../", true},        {"a\\..\\b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KCachePaths::HasDotComponent(c.first), c.second) << c.first;
}

TEST(CachePathsTest, StrictlyBelowOnCanonicalPaths) {
  testsupport::ScratchDir dir("cachepaths");
  const std::string root = dir.MakeDir("root");
  dir.MakeDir("root/a");
  dir.MakeDir("rootx");
  ASSERT_EQ(symlink((dir / "rootx").c_str(), (root + "/out").c_str()), 0);
  ASSERT_EQ(symlink((root + "/a").c_str(), (dir / "in").c_str()), 0);
  EXPECT_TRUE(KCachePaths::IsStrictlyBelow(root + "/a", root));
  EXPECT_TRUE(KCachePaths::IsStrictlyBelow(root + "//a/", root + "/"));
  EXPECT_TRUE(KCachePaths::IsStrictlyBelow(dir / "in", root));
  EXPECT_FALSE(KCachePaths::IsStrictlyBelow(root, root));
  EXPECT_FALSE(KCachePaths::IsStrictlyBelow(dir / "rootx", root));
  EXPECT_FALSE(KCachePaths::IsStrictlyBelow(root + "/out", root));
  EXPECT_FALSE(KCachePaths::IsStrictlyBelow(root + "/a/../../rootx", root));
  EXPECT_FALSE(KCachePaths::IsStrictlyBelow(root + "/missing", root));
}

TEST(CachePathsTest, TreeRemovalRefusesLinksAndPathsOutsideItsRoot) {
  testsupport::ScratchDir dir("cachepaths");
  const std::string root = dir.MakeDir("root");
  dir.MakeDir("root/t");
  dir.MakeDir("root/t/u");
  dir.Write("root/t/u/f", "x");
  dir.MakeDir("victim");
  dir.Write("victim/keep", "k");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (root + "/t/u/link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "victim").c_str(), (root + "/top").c_str()), 0);

  EXPECT_EQ(KCachePaths::RemoveTreeBelow(root + "/top", root), EPERM);
  EXPECT_EQ(KCachePaths::RemoveTreeBelow(root + "/../victim", root), EPERM);
  EXPECT_EQ(KCachePaths::RemoveTreeBelow(root, root), EPERM);
  EXPECT_EQ(KCachePaths::RemoveTreeBelow(root + "/none", root), ENOENT);
  EXPECT_EQ(KCachePaths::RemoveTreeBelow(root + "/t", root), 0);
  EXPECT_FALSE(PathExists(root + "/t"));
  EXPECT_EQ(dir.Read("victim/keep"), "k");
  EXPECT_TRUE(testsupport::IsSymlink(root + "/top"));
}

TEST(CachePathsTest, PrivateFoldersWhateverTheMask) {
  testsupport::ScratchDir dir("cachepaths");
  // A mask that takes owner bits away: the mode is set, not requested.
  const mode_t old = umask(0277);
  const bool made = KCachePaths::MakePrivateDirectory(dir / "a/b/c", false);
  const bool parent = KCachePaths::MakePrivateDirectory(dir / "p/q/file", true);
  umask(old);
  ASSERT_TRUE(made);
  ASSERT_TRUE(parent);
  EXPECT_EQ(testsupport::FileMode(dir / "a"), 0700);
  EXPECT_EQ(testsupport::FileMode(dir / "a/b/c"), 0700);
  EXPECT_EQ(testsupport::FileMode(dir / "p/q"), 0700);
  EXPECT_FALSE(PathExists(dir / "p/q/file"));
  dir.Write("plain", "x");
  errno = 0;
  EXPECT_FALSE(KCachePaths::MakePrivateDirectory(dir / "plain/x", false));
  EXPECT_EQ(errno, ENOTDIR);
  chmod(dir.Path().c_str(), 0755);
  const std::string existing = dir.Path();
  EXPECT_TRUE(KCachePaths::MakePrivateDirectory(existing, false));
  EXPECT_EQ(testsupport::FileMode(existing), 0755);  // existing folders are left as they are
  chmod(dir.Path().c_str(), 0700);
}

TEST(CachePathsTest, FoldersOthersControlAreRefused) {
  testsupport::ScratchDir dir("cachepaths");
  const std::string root = dir / "cache";
  std::string problem;
  // Nothing there yet, or only private levels: fine.
  EXPECT_EQ(KCachePaths::CheckPrivateFolders(root, root + "/manifest", problem), 0);
  dir.MakeDir("cache", 0700);
  dir.MakeDir("cache/manifest", 0700);
  EXPECT_EQ(KCachePaths::CheckPrivateFolders(root, root + "/manifest/", problem), 0) << problem;
  EXPECT_EQ(problem, "");
  ASSERT_EQ(::symlink((dir / "cache").c_str(), (dir / "mine").c_str()), 0);
  EXPECT_EQ(KCachePaths::CheckPrivateFolders(dir / "mine", dir / "mine/manifest", problem), 0) << problem;

  struct Case {
    const char* what;
    const char* level;  // below the scratch folder
    mode_t mode;
  };
  const Case cases[] = {
      {"manifest folder writable by the group", "cache/manifest", 0770},
      {"manifest folder writable by all", "cache/manifest", 0777},
      {"cache root writable by all, even when sticky", "cache", 01777},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod((dir / c.level).c_str(), c.mode), 0);
    EXPECT_EQ(KCachePaths::CheckPrivateFolders(root, root + "/manifest", problem), EPERM) << c.what;
    EXPECT_NE(problem.find(dir / c.level), std::string::npos) << problem;
    EXPECT_NE(problem.find("may be changed by other users"), std::string::npos) << problem;
    ASSERT_EQ(::chmod((dir / c.level).c_str(), 0700), 0);
  }
  // A path outside the root is checked alone.
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  EXPECT_EQ(KCachePaths::CheckPrivateFolders(dir / "elsewhere", root + "/manifest", problem), 0) << problem;
  ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
  dir.Write("cache/file", "x");
  EXPECT_EQ(KCachePaths::CheckPrivateFolders(root, root + "/file", problem), ENOTDIR);

  if (::geteuid() != 0) GTEST_SKIP() << "folders and links of another user need root";
  const uid_t other = 65534;
  ASSERT_EQ(::chown((dir / "cache/manifest").c_str(), other, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(KCachePaths::CheckPrivateFolders(root, root + "/manifest", problem), EPERM);
  EXPECT_NE(problem.find("belongs to user 65534"), std::string::npos) << problem;
  ASSERT_EQ(::chown((dir / "cache/manifest").c_str(), 0, static_cast<gid_t>(-1)), 0);
  // A link of another user in place of the cache root, leading to a folder of ours.
  ASSERT_EQ(::lchown((dir / "mine").c_str(), other, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(KCachePaths::CheckPrivateFolders(dir / "mine", dir / "mine/manifest", problem), EPERM);
  EXPECT_NE(problem.find("is a link of user 65534"), std::string::npos) << problem;
}

}  // namespace

// A folder of exactly `mode` (mkdir's mode passes the file-creation mask).
void Folder(testsupport::ScratchDir& dir, const std::string& name, mode_t mode) {
  dir.MakeDir(name);
  ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
}

// The walk of a cache path from "/": each case sets up the scratch folder,
// walks `path` (below it) and expects a result, a part of the problem text,
// and whether the cache folder exists afterwards.
TEST(CachePathsTest, TheWalkJudgesEveryLevel) {
  struct Case {
    const char* what;
    std::function<void(testsupport::ScratchDir&)> setUp;
    const char* path;
    bool create;
    int expected;
    const char* problem;  // part of the problem text; "" for none
    bool thereAfter;
  };
  const auto nothing = [](testsupport::ScratchDir&) {};
  const Case cases[] = {
      {"missing levels are made", nothing, "a/b/cache", true, 0, "", true},
      {"missing, not made", nothing, "a/b/cache", false, ENOENT, "a does not exist", false},
      {"a sticky folder passed through", [](testsupport::ScratchDir& d) { Folder(d, "pub", 01777); },
       "pub/c/cache", true, 0, "", true},
      {"a sticky folder as the cache", [](testsupport::ScratchDir& d) { Folder(d, "pub", 01777); }, "pub", true,
       EPERM, "pub may be changed by other users (mode 1777)", true},
      {"a level the group may change", [](testsupport::ScratchDir& d) { Folder(d, "g", 0770); }, "g/c/cache",
       true, EPERM, "g may be changed by other users (mode 0770)", false},
      {"a level others may change, not sticky", [](testsupport::ScratchDir& d) { Folder(d, "w", 0777); },
       "w/cache", true, EPERM, "w may be changed by other users (mode 0777)", false},
      {"a file in the way", [](testsupport::ScratchDir& d) { d.Write("f", "x"); }, "f/cache", true, ENOTDIR,
       "f is not a folder", false},
      {"a link of ours above the cache is followed",
       [](testsupport::ScratchDir& d) {
         d.MakeDir("real");
         ASSERT_EQ(::symlink("real", (d / "alias").c_str()), 0);
       },
       "alias/cache", true, 0, "", true},
      {"a link of ours as the cache is refused",
       [](testsupport::ScratchDir& d) {
         d.MakeDir("real");
         ASSERT_EQ(::symlink((d / "real").c_str(), (d / "cache").c_str()), 0);
       },
       "cache", true, EPERM, "cache is a link of user", true},
      {"a link that leads to a folder others may change",
       [](testsupport::ScratchDir& d) {
         Folder(d, "open", 0777);
         ASSERT_EQ(::symlink("open", (d / "alias").c_str()), 0);
       },
       "alias/cache", true, EPERM, "open may be changed by other users", false},
      {"\"..\" goes up from the folder walked", [](testsupport::ScratchDir& d) { d.MakeDir("x"); },
       "x/../cache", true, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir("cachewalk");
    c.setUp(dir);
    std::string problem;
    EXPECT_EQ(KCachePaths::WalkCacheFolder(dir / c.path, c.create, problem), c.expected);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    if (!*c.problem) {
      EXPECT_EQ(problem, "");
    }
    EXPECT_EQ(PathExists(dir / c.path), c.thereAfter);
  }
  // What the walk makes is private whatever the mask.
  testsupport::ScratchDir dir("cachewalk");
  const mode_t old = umask(0277);
  std::string problem;
  const int made = KCachePaths::WalkCacheFolder(dir / "p/q", true, problem);
  umask(old);
  EXPECT_EQ(made, 0) << problem;
  EXPECT_EQ(testsupport::FileMode(dir / "p"), 0700);
  EXPECT_EQ(testsupport::FileMode(dir / "p/q"), 0700);
}

TEST(CachePathsTest, TheWalkRefusesWhatAnotherUserPlanted) {
  if (::geteuid() != 0) GTEST_SKIP() << "folders and links of another user need root";
  const uid_t other = 65534;
  testsupport::ScratchDir dir("cachewalk");
  Folder(dir, "pub", 01777);
  dir.MakeDir("theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), other, static_cast<gid_t>(-1)), 0);
  std::string problem;
  // Their folder, and their link to it, where the cache path passes.
  ASSERT_EQ(::symlink((dir / "theirs").c_str(), (dir / "pub/TovriHarbor").c_str()), 0);
  ASSERT_EQ(::lchown((dir / "pub/TovriHarbor").c_str(), other, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(KCachePaths::WalkCacheFolder(dir / "pub/TovriHarbor/cache", true, problem), EPERM);
  EXPECT_NE(problem.find("pub/TovriHarbor is a link of user 65534"), std::string::npos) << problem;
  EXPECT_FALSE(PathExists(dir / "theirs/cache"));
  EXPECT_EQ(KCachePaths::WalkCacheFolder(dir / "theirs/cache", true, problem), EPERM);
  EXPECT_NE(problem.find("theirs belongs to user 65534"), std::string::npos) << problem;
  EXPECT_FALSE(PathExists(dir / "theirs/cache"));
  // A folder of root's passed through is fine for any user; the cache folder
  // itself must be the running user's (root's here).
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 0, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(KCachePaths::WalkCacheFolder(dir / "theirs/cache", true, problem), 0) << problem;
}

// A refusal for a folder's owner names every folder whose owner must change
// before the walk can pass: the one refused, each one below it on the way
// that is another user's (a folder of root's is passed), and the cache
// folder with all it holds.
TEST(CachePathsTest, AnOwnerRefusalNamesEveryFolderToChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "folders of another user need root";
  const uid_t other = 65534;
  testsupport::ScratchDir dir("cachewalk");
  for (const char* level : {"u", "u/a", "u/a/b", "u/a/b/cache", "mine", "mine/cache"}) dir.MakeDir(level);
  for (const char* level : {"u", "u/a/b", "u/a/b/cache", "mine/cache"})
    ASSERT_EQ(::chown((dir / level).c_str(), other, static_cast<gid_t>(-1)), 0);
  const struct {
    const char* cache;
    const char* refused;
    std::vector<const char*> named;
  } cases[] = {
      {"u/a/b/cache", "u", {"u", "u/a/b", "u/a/b/cache"}},
      {"u/a/b/cache/new", "u", {"u", "u/a/b", "u/a/b/cache", "u/a/b/cache/new"}},
      {"mine/cache", "mine/cache", {"mine/cache"}},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_EQ(KCachePaths::WalkCacheFolder(dir / c.cache, true, problem), EPERM) << c.cache;
    std::string expected =
        "cache folder " + dir / c.refused + " belongs to user 65534, not to user 0 (to be made user 0's: ";
    for (size_t i = 0; i < c.named.size(); ++i) expected += (i ? ", " : "") + dir / c.named[i];
    EXPECT_EQ(problem, expected + " and all it holds)") << c.cache;
  }
  EXPECT_FALSE(PathExists(dir / "u/a/b/cache/new"));
}
