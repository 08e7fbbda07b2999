// Cache path checks: "." and ".." components, "strictly below" on canonical
// paths (links resolved), tree removal that refuses links and paths outside
// its root, private folders whatever the file-creation mask, and existing
// cache folders that another user owns or may change.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
