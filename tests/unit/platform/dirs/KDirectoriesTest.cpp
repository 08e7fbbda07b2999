// Application directories: path texts, MakeDirectory, MigratePath, the
// process facts and the private-directory overrides. The environment-dependent
// getters are tested through test-tool, one process per environment
// (tests/shell/dirs_*.sh).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dirs/KDirectories.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

using namespace KUtilities;

class TempDir : public testsupport::ScratchDir {
 public:
  TempDir() : testsupport::ScratchDir("dirs_test") {}
};

using testsupport::IsDirectory;
bool Exists(const std::string& path) { return testsupport::PathExists(path); }

TEST(DirsPathText, AppendDirectory) {
  struct Case {
    std::string path, component;
    char separator;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a", "b", '/', "a/b"},
      {"a/", "/b", '/', "a/b"},
      {"a/", "b", '/', "a/b"},
      {"a", "/b", '/', "a/b"},
      {"", "b", '/', "/b"},
      {"a", "", '/', "a/"},
      {"a/", "", '/', "a/"},
      {"a//", "//b", '/', "a///b"},  // only one separator is dropped
      {"C:\\data", "x", '*', "C:\\data\\x"},
      {"C:\\data/sub", "x", '*', "C:\\data/sub/x"},
      {"", "x", '*', "/x"},
      {"plain", "x", '*', "plain/x"},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    AppendDirectory(path, c.component, c.separator);
    EXPECT_EQ(path, c.expected) << "[" << c.path << "] + [" << c.component << "]";
  }
}

TEST(DirsPathText, InPlaceOperations) {
  struct Case {
    void (*op)(std::string&);
    const char* name;
    std::string in, expected;
  };
  const std::vector<Case> cases = {
      {TerminateWithPathChar, "terminate", "/a", "/a/"},
      {TerminateWithPathChar, "terminate", "/a///", "/a/"},
      {TerminateWithPathChar, "terminate", "", "/"},
      {TerminateWithPathChar, "terminate", "///", "/"},
      {StripTrailingPathChars, "strip", "/a//", "/a"},
      {StripTrailingPathChars, "strip", "///", ""},
      {StripLeafFromPath, "leaf", "/a/b/", "/a"},
      {StripLeafFromPath, "leaf", "/a", ""},
      {StripLeafFromPath, "leaf", "a", ""},
      {StripLeafFromPath, "leaf", "a//b", "a/"},
      {CollapseDuplicateNativePathDelimiters, "collapse", "//a///b/", "/a/b/"},
      {NativePathDelimiters, "native", "a\\b\\\\c", "a/b//c"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    c.op(text);
    EXPECT_EQ(text, c.expected) << c.name << " [" << c.in << "]";
  }
}

TEST(DirsMakeDirectory, CreatesMissingLevelsWithTheMaskApplied) {
  TempDir tmp;
  const mode_t old = umask(022);
  EXPECT_TRUE(MakeDirectory(tmp / "b/c/", 022, false));
  EXPECT_TRUE(IsDirectory(tmp / "b/c"));
  struct stat info;
  ASSERT_EQ(stat((tmp / "b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_TRUE(MakeDirectory(tmp / "private", 077, false));
  ASSERT_EQ(stat((tmp / "private").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(umask(old), 022u);  // the process's umask was never changed

  EXPECT_TRUE(MakeDirectory(tmp / "p/q/file", 022, true));
  EXPECT_TRUE(IsDirectory(tmp / "p/q"));
  EXPECT_FALSE(Exists(tmp / "p/q/file"));
  EXPECT_TRUE(MakeDirectory(tmp / "b/c", 022, false));  // already there
}

// The private folder and its missing parents are 0700 whatever the umask of
// the process that makes them first, and the umask is left as it was.
TEST(DirsMakeDirectory, PrivateDirectoryIsOwnerOnlyUnderAnyUmask) {
  TempDir tmp;
  const mode_t kUmasks[] = {022, 0, 077, 0277};
  for (const mode_t mask : kUmasks) {
    const std::string dir = tmp / ("m" + std::to_string(mask) + "/home/.private");
    SetPrivateDirectory("private-dir-test", dir + "/");
    const mode_t old = umask(mask);
    std::string made;
    const bool ok = MakePrivateDirectory("private-dir-test", &made);
    EXPECT_EQ(umask(old), mask);
    EXPECT_TRUE(ok) << mask;
    EXPECT_EQ(made, dir + "/");
    for (const std::string& level : {dir, tmp / ("m" + std::to_string(mask) + "/home")}) {
      struct stat info;
      ASSERT_EQ(stat(level.c_str(), &info), 0) << level;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << level << " under umask " << std::oct << mask;
    }
    EXPECT_TRUE(MakePrivateDirectory("private-dir-test"));  // already there
  }
  // A folder that exists is left as it is; one that can't be made is reported.
  ASSERT_TRUE(MakeDirectory(tmp / "open", 022, false));
  ASSERT_EQ(chmod((tmp / "open").c_str(), 0755), 0);
  SetPrivateDirectory("private-dir-test", tmp / "open");
  EXPECT_TRUE(MakePrivateDirectory("private-dir-test"));
  struct stat info;
  ASSERT_EQ(stat((tmp / "open").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  std::ofstream(tmp / "file") << "x";
  SetPrivateDirectory("private-dir-test", tmp / "file/sub");
  EXPECT_FALSE(MakePrivateDirectory("private-dir-test"));
}

TEST(DirsMakeDirectory, ReportsPathsThatCannotBeExaminedOrCreated) {
  TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  // A component is a file: stat fails with ENOTDIR.
  EXPECT_FALSE(MakeDirectory(tmp / "file/sub", 022, false));
  EXPECT_FALSE(MakeDirectory(tmp / "file/sub/deeper", 022, false));
  EXPECT_FALSE(IsDirectory(tmp / "file/sub"));
  if (geteuid() != 0) {
    ASSERT_TRUE(MakeDirectory(tmp / "locked", 022, false));
    chmod((tmp / "locked").c_str(), 0500);
    errno = 0;
    EXPECT_FALSE(MakeDirectory(tmp / "locked/a/b", 022, false));
    EXPECT_EQ(errno, EACCES);
    chmod((tmp / "locked").c_str(), 0700);
  }
}

TEST(DirsMigratePath, MovesOnlyTheEntryItself) {
  TempDir tmp;
  ASSERT_TRUE(MakeDirectory(tmp / ".old/cache", 022, false));
  std::ofstream(tmp / ".old/cache/f") << "x";
  std::ofstream(tmp / ".old/mine") << "not the cache's";
  EXPECT_EQ(MigratePath(tmp / ".old/cache", tmp / ".new/sigs"), 0);
  EXPECT_TRUE(Exists(tmp / ".new/sigs/f"));
  EXPECT_FALSE(Exists(tmp / ".old/cache"));
  // The level above stays where it is, with what else it holds; the missing
  // level above the destination is made private.
  EXPECT_TRUE(Exists(tmp / ".old/mine"));
  EXPECT_FALSE(Exists(tmp / ".new/mine"));
  EXPECT_EQ(testsupport::FileMode(tmp / ".new"), 0700);

  EXPECT_EQ(MigratePath(tmp / "x/y", tmp / "x/y"), 0);
  EXPECT_EQ(MigratePath(tmp / "gone", tmp / "absent"), 0);  // nothing to migrate

  ASSERT_TRUE(MakeDirectory(tmp / "both1", 022, false));
  ASSERT_TRUE(MakeDirectory(tmp / "both2", 022, false));
  EXPECT_EQ(MigratePath(tmp / "both1", tmp / "both2"), EEXIST);
  // Destination already there and source gone: taken as done.
  EXPECT_EQ(MigratePath(tmp / "missing", tmp / "both2"), 0);
}

TEST(DirsMigratePath, NeverRenamesALevelAboveEitherPath) {
  // A user's folder "userdisk" holds no cache: migrating its would-be cache
  // to "newdisk" moves nothing and makes nothing, whether "newdisk" exists or
  // not; a cache that is there moves alone.
  for (const bool newThere : {false, true}) {
    SCOPED_TRACE(newThere ? "new parent exists" : "new parent absent");
    TempDir tmp;
    ASSERT_TRUE(MakeDirectory(tmp / "userdisk/photos", 022, false));
    std::ofstream(tmp / "userdisk/photos/p.jpg") << "photo";
    if (newThere) {
      ASSERT_TRUE(MakeDirectory(tmp / "newdisk", 022, false));
    }
    EXPECT_EQ(MigratePath(tmp / "userdisk/c/subfile", tmp / "newdisk/c/subfile"), 0);
    EXPECT_TRUE(Exists(tmp / "userdisk/photos/p.jpg"));
    EXPECT_FALSE(Exists(tmp / "newdisk/photos"));
    EXPECT_FALSE(Exists(tmp / "newdisk/c"));
    EXPECT_EQ(Exists(tmp / "newdisk"), newThere);

    ASSERT_TRUE(MakeDirectory(tmp / "userdisk/c/subfile/data", 022, false));
    std::ofstream(tmp / "userdisk/c/subfile/data/sig") << "sig";
    EXPECT_EQ(MigratePath(tmp / "userdisk/c/subfile", tmp / "newdisk/c/subfile"), 0);
    EXPECT_TRUE(Exists(tmp / "newdisk/c/subfile/data/sig"));
    EXPECT_TRUE(Exists(tmp / "userdisk/photos/p.jpg"));
    EXPECT_TRUE(IsDirectory(tmp / "userdisk/c"));
    EXPECT_EQ(testsupport::FileMode(tmp / "newdisk/c"), 0700);
  }
}

size_t Depth(const std::string& path) {
  size_t depth = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++depth;
  return depth;
}

TEST(DirsMigratePath, AFailedMoveLeavesNoLevelsBehind) {
  // A move across file systems fails (EXDEV): the entry stays, and the
  // levels made for its new place go again. The temporary file system in
  // /dev/shm serves as the other one.
  TempDir tmp;
  struct stat here, shm;
  if (stat("/dev/shm", &shm) != 0 || stat(tmp.Path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no writable /dev/shm on another file system";
  char other[] = "/dev/shm/dirs_test.XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  const std::string to = std::string(other) + "/new1/new2/file";
  // The old path has as many levels as the new one.
  std::string from = tmp.Path();
  while (Depth(from) + 1 < Depth(to)) from += "/d";
  ASSERT_TRUE(MakeDirectory(from, 022, false));
  from += "/file";
  std::ofstream(from) << "x";
  EXPECT_EQ(MigratePath(from, to), EXDEV);
  EXPECT_TRUE(Exists(from));
  EXPECT_FALSE(Exists(std::string(other) + "/new1"));
  rmdir(other);
}

TEST(DirsMigratePath, MovesAcrossDepths) {
  // A cache whose new place lies deeper, or shallower, than its old one:
  // the entry moves, the missing levels are made private, and nothing above
  // the old entry moves with it.
  struct Case {
    const char* from;
    const char* to;
  };
  const Case cases[] = {{"old/c/cache", "new/deeper/still/c/cache"}, {"old/deeper/c/cache", "top/cache"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    TempDir tmp;
    ASSERT_TRUE(MakeDirectory(tmp / c.from, 022, false));
    std::ofstream(tmp / c.from + "/f") << "x";
    std::ofstream(tmp / "old/mine") << "not the cache's";
    EXPECT_EQ(MigratePath(tmp / c.from, tmp / c.to), 0);
    EXPECT_TRUE(Exists(tmp / c.to + "/f"));
    EXPECT_FALSE(Exists(tmp / c.from));
    EXPECT_TRUE(Exists(tmp / "old/mine"));
    const std::string to = c.to;
    for (size_t slash = to.find('/'); slash != std::string::npos; slash = to.find('/', slash + 1))
      EXPECT_EQ(testsupport::FileMode(tmp / to.substr(0, slash)), 0700) << to.substr(0, slash);
  }
}

TEST(DirsMigratePath, RefusesPathsThatCannotMove) {
  struct Case {
    std::string from, to;
    int expected;
  };
  const std::vector<Case> cases = {
      {"", "/a", EINVAL},          {"/a", "", EINVAL},      {"/a/b", "/a/b/c", EINVAL},
      {"/a/b/c", "/a/b", EINVAL}, {"a/b", "/a/b", EINVAL}, {"/a/b/", "/a/b", 0},
      {"/a//b", "/a/b", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MigratePath(c.from, c.to), c.expected) << c.from << " -> " << c.to;
}

TEST(DirsProcess, WorkingDirectoryAndProcessId) {
  char* cwd = GetCWD();
  ASSERT_NE(cwd, nullptr);
  char expected[4096];
  ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
  EXPECT_STREQ(cwd, expected);
  delete[] cwd;
  EXPECT_EQ(ProcessId(), static_cast<int>(getpid()));
}

TEST(DirsOverrides, OverrideAppliesToItsNameOnly) {
  std::string out;
  EXPECT_FALSE(GetOverriddenPrivateDirectory("DirsTestApp", &out));
  SetPrivateDirectory("DirsTestApp", "/opt/x");
  EXPECT_TRUE(GetOverriddenPrivateDirectory("DirsTestApp", nullptr));
  GetPrivateDirectory("DirsTestApp", out);
  EXPECT_EQ(out, "/opt/x");
  bool system = true;
  GetLoggingDirectory("DirsTestApp", out, &system);
  EXPECT_EQ(out, "/opt/x");
  EXPECT_FALSE(system);
  GetCertsDirectory("DirsTestApp", out);
  EXPECT_EQ(out, "/opt/x");
  GetCacheDirectory("DirsTestApp", "", out);
  EXPECT_EQ(out, "/opt/x/cache");
  GetCacheDirectory("DirsTestApp", "/Volumes/c", out);
  EXPECT_EQ(out, "/Volumes/c/DirsTestApp/cache");
  GetCacheDirectory("", "/Volumes/c", out);
  EXPECT_EQ(out, "/Volumes/c/cache");
  GetPrivateDirectory("", out);
  EXPECT_NE(out, "/opt/x");
}
}  // namespace
