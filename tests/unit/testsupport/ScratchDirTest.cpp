// The scratch directory: made under $TMPDIR, a failure to make one fails the
// test, and removal takes everything the test put there (read-only folders
// included) but nothing else: not what links point to, not a folder that
// replaced it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

using testsupport::PathExists;
using testsupport::ScratchDir;

// Points $TMPDIR elsewhere while it lives.
class TmpDirAt {
 public:
  explicit TmpDirAt(const std::string& dir) {
    const char* old = std::getenv("TMPDIR");
    mHad = old != nullptr;
    if (old) mOld = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpDirAt() {
    if (mHad) {
      setenv("TMPDIR", mOld.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  bool mHad = false;
  std::string mOld;
};

TEST(ScratchDir, IsMadeUnderTmpdirAndRemovedWithWhatTheTestLeft) {
  ScratchDir outer("outer");
  std::string inner;
  {
    TmpDirAt tmp(outer.Path() + "/");
    ScratchDir dir("inner");
    inner = dir.Path();
    EXPECT_EQ(inner.rfind(outer.Path() + "/inner.", 0), 0u) << inner;
    EXPECT_TRUE(testsupport::IsDirectory(inner));
    EXPECT_EQ(dir.Read(dir.Write("file", "content", 0600).substr(inner.size() + 1)), "content");
    EXPECT_EQ(testsupport::FileMode(dir / "file"), 0600);
    // Folders the test made unreadable or read-only, one inside the other.
    dir.MakeDir("locked");
    dir.MakeDir("locked/deeper");
    dir.Write("locked/deeper/stuck", "x");
    ASSERT_EQ(chmod(dir.File("locked/deeper").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.File("locked").c_str(), 0500), 0);
    ASSERT_EQ(chmod(inner.c_str(), 0500), 0);
  }
  EXPECT_FALSE(PathExists(inner));
}

TEST(ScratchDir, LinksAreRemovedNotFollowed) {
  ScratchDir keep("keep");
  const std::string precious = keep.Write("precious", "mine");
  keep.MakeDir("folder");
  keep.Write("folder/inside", "also mine");
  {
    ScratchDir dir("links");
    ASSERT_EQ(symlink(precious.c_str(), dir.File("to-file").c_str()), 0);
    ASSERT_EQ(symlink(keep.File("folder").c_str(), dir.File("to-folder").c_str()), 0);
  }
  EXPECT_EQ(testsupport::ReadFile(precious), "mine");
  EXPECT_EQ(testsupport::ReadFile(keep.File("folder/inside")), "also mine");
}

// A folder that took the scratch directory's place is not the one it made.
TEST(ScratchDir, LeavesAFolderThatReplacedIt) {
  ScratchDir outer("outer");
  std::string path;
  {
    ScratchDir dir("replaced");
    path = dir.Path();
    ASSERT_EQ(rename(path.c_str(), outer.File("moved").c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    testsupport::WriteFile(path + "/someone-elses", "x");
  }
  EXPECT_TRUE(PathExists(path + "/someone-elses"));
  unlink((path + "/someone-elses").c_str());
  rmdir(path.c_str());
}

TEST(ScratchDir, FailsTheTestWhenItCannotBeMade) {
  ScratchDir outer("outer");
  TmpDirAt tmp(outer.File("missing"));
  EXPECT_NONFATAL_FAILURE(
      {
        try {
          ScratchDir dir("never");
        } catch (const std::runtime_error&) {
        }
      },
      "cannot make a scratch directory");
}

TEST(Files, ReadWriteAndKinds) {
  ScratchDir dir("files");
  const std::string path = dir.File("f");
  std::string content = "stale";
  EXPECT_FALSE(testsupport::ReadFile(path, content));
  EXPECT_EQ(testsupport::FileMode(path), -1);
  ASSERT_TRUE(testsupport::WriteFile(path, std::string("a\0b", 3), 0640));
  EXPECT_EQ(testsupport::ReadFile(path), std::string("a\0b", 3));
  EXPECT_EQ(testsupport::FileMode(path), 0640);
  ASSERT_TRUE(testsupport::WriteFile(path, "shorter"));
  EXPECT_EQ(testsupport::ReadFile(path), "shorter");
  EXPECT_EQ(testsupport::FileMode(path), 0640);  // an existing file keeps its mode
  ASSERT_EQ(symlink("f", dir.File("link").c_str()), 0);
  EXPECT_TRUE(testsupport::IsSymlink(dir.File("link")));
  EXPECT_TRUE(testsupport::IsRegularFile(dir.File("link")));
  EXPECT_FALSE(testsupport::IsDirectory(path));
  EXPECT_TRUE(testsupport::IsDirectory(dir.Path()));
  EXPECT_FALSE(testsupport::WriteFile(dir.File("no/such/folder"), "x"));
}

}  // namespace
