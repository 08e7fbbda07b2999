// File-tree utilities: tests, removal of trees, size of trees, and the
// failures they report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <tuple>

#include "platform/filetree/KFileUtilities.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

using Report = std::tuple<long long, int, std::string>;
std::vector<Report>* gReports = nullptr;

void Capture(long long base, int error, const std::string& path) {
  if (gReports) gReports->emplace_back(base, error, path);
}

class FileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    gReports = &mReports;
    mPrevious = KFileUtilities::_SetFailureReporter(&Capture);
  }
  void TearDown() override {
    KFileUtilities::_SetFailureReporter(mPrevious);
    gReports = nullptr;
  }

  std::string P(const std::string& relative) const { return mRoot + "/" + relative; }
  void MkDir(const std::string& relative) { ASSERT_EQ(mkdir(P(relative).c_str(), 0700), 0) << relative; }
  void File(const std::string& relative, size_t bytes) {
    std::ofstream(P(relative)) << std::string(bytes, 'x');
  }
  void Link(const std::string& target, const std::string& relative) {
    ASSERT_EQ(symlink(target.c_str(), P(relative).c_str()), 0) << relative;
  }
  bool Exists(const std::string& relative) const { return testsupport::PathExists(P(relative)); }

  testsupport::ScratchDir mScratch{"filetree"};
  std::string mRoot = mScratch.Path();
  std::vector<Report> mReports;
  KFileUtilities::FailureReporter mPrevious = nullptr;
};

}  // namespace

TEST_F(FileTree, TestsForDirectoriesAndLinks) {
  MkDir("dir");
  File("file", 1);
  Link(P("dir"), "dirlink");
  Link(P("missing"), "dangling");
  EXPECT_TRUE(KFileUtilities::IsDir(P("dir")));
  EXPECT_FALSE(KFileUtilities::IsSymlink(P("dir")));
  EXPECT_TRUE(KFileUtilities::IsDir(P("dirlink")));
  EXPECT_TRUE(KFileUtilities::IsSymlink(P("dirlink")));
  EXPECT_FALSE(KFileUtilities::IsDir(P("dangling")));
  EXPECT_TRUE(KFileUtilities::IsSymlink(P("dangling")));
  EXPECT_FALSE(KFileUtilities::IsDir(P("file")));
  EXPECT_FALSE(KFileUtilities::IsDir(P("nothing")));
  EXPECT_FALSE(KFileUtilities::IsSymlink(P("nothing")));
  EXPECT_EQ(KFileUtilities::DeleteFile(P("nothing")), ENOENT);
  EXPECT_EQ(KFileUtilities::DeleteFile(P("file")), 0);
  EXPECT_FALSE(Exists("file"));
}

TEST_F(FileTree, DeletesWholeTreesWithHiddenNames) {
  MkDir("empty");
  EXPECT_EQ(KFileUtilities::RecursiveDeleteDirectory(P("empty")), 0);
  EXPECT_FALSE(Exists("empty"));

  MkDir("tree");
  MkDir("tree/.hidden");
  MkDir("tree/a");
  MkDir("tree/a/b");
  File("tree/.dotfile", 3);
  File("tree/a/b/deep", 5);
  File("tree/.hidden/x", 1);
  EXPECT_EQ(KFileUtilities::RecursiveDeleteDirectory(P("tree")), 0);
  EXPECT_FALSE(Exists("tree"));
  EXPECT_TRUE(mReports.empty());
}

TEST_F(FileTree, MissingDirectoryIsReportedAndReturned) {
  EXPECT_EQ(KFileUtilities::RecursiveDeleteDirectory(P("absent")), ENOENT);
  ASSERT_EQ(mReports.size(), 1u);
  EXPECT_EQ(mReports[0], Report(165000, ENOENT, P("absent")));
  uint64_t total = 7;
  EXPECT_EQ(KFileUtilities::GetDirectorySize(P("absent"), total), ENOENT);
  EXPECT_EQ(total, 7u);
  EXPECT_EQ(mReports.size(), 2u);
  File("plain", 1);
  EXPECT_EQ(KFileUtilities::RecursiveDeleteDirectory(P("plain")), ENOTDIR);
  EXPECT_TRUE(Exists("plain"));
}

TEST_F(FileTree, LinksInsideATreeAreRemovedNotFollowed) {
  MkDir("outside");
  File("outside/keep", 4);
  MkDir("outside/sub");
  File("outside/sub/keep2", 4);
  MkDir("tree");
  Link(P("outside"), "tree/to-outside");
  Link(P("outside/keep"), "tree/to-file");
  Link(P("nowhere"), "tree/dangling");
  EXPECT_EQ(KFileUtilities::RecursiveDeleteDirectory(P("tree")), 0);
  EXPECT_FALSE(Exists("tree"));
  EXPECT_TRUE(Exists("outside/keep"));
  EXPECT_TRUE(Exists("outside/sub/keep2"));
}

TEST_F(FileTree, TopLevelLinkIsOpenedAsItsDirectory) {
  MkDir("real");
  File("real/f", 1);
  Link(P("real"), "top");
  // The contents go; the link itself is no directory and stays.
  EXPECT_EQ(KFileUtilities::RecursiveDeleteDirectory(P("top")), ENOTDIR);
  EXPECT_FALSE(Exists("real/f"));
  EXPECT_TRUE(Exists("real"));
}

// Root removes anything, so the refusal is shown by an unprivileged child.
TEST_F(FileTree, EntryThatCannotBeRemovedStopsTheDeletion) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    char pattern[] = "/tmp/filetree-user.XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string locked = root + "/locked";
    if (mkdir(locked.c_str(), 0700) != 0) _exit(11);
    std::ofstream(locked + "/stuck") << "x";
    if (chmod(locked.c_str(), 0500) != 0) _exit(12);
    const int result = KFileUtilities::RecursiveDeleteDirectory(root);
    struct stat info;
    const bool kept = stat(locked.c_str(), &info) == 0 && stat(root.c_str(), &info) == 0;
    chmod(locked.c_str(), 0700);
    KFileUtilities::RecursiveDeleteDirectory(root);
    _exit(result == EACCES && kept ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileTree, SizeAddsFileLengthsToTheCounter) {
  MkDir("tree");
  File("tree/ten", 10);
  File("tree/.twenty", 20);
  MkDir("tree/sub");
  File("tree/sub/five", 5);
  uint64_t total = 0;
  EXPECT_EQ(KFileUtilities::GetDirectorySize(P("tree"), total), 0);
  EXPECT_EQ(total, 35u);
  EXPECT_EQ(KFileUtilities::GetDirectorySize(P("tree"), total), 0);
  EXPECT_EQ(total, 70u);
  EXPECT_TRUE(mReports.empty());
}

TEST_F(FileTree, SizeFollowsLinksOnlyWithinTheTreeAndNeverLoops) {
  MkDir("outside");
  File("outside/big", 1000);
  MkDir("tree");
  MkDir("tree/sub");
  File("tree/sub/five", 5);
  Link(P("tree"), "tree/sub/loop");          // back to an ancestor
  Link(P("tree/sub/five"), "tree/again");    // a file inside: counted by its target
  Link(P("outside"), "tree/out-dir");        // out of the tree: not walked
  Link(P("outside/big"), "tree/out-file");   // out of the tree: not counted
  Link(P("tree/gone"), "tree/dangling");     // cannot be examined: reported
  uint64_t total = 0;
  EXPECT_EQ(KFileUtilities::GetDirectorySize(P("tree"), total), 0);
  EXPECT_EQ(total, 10u);
  ASSERT_EQ(mReports.size(), 1u);
  EXPECT_EQ(mReports[0], Report(95000, ENOENT, P("tree/dangling")));
}

TEST_F(FileTree, SizeOfATreeReachedThroughALink) {
  MkDir("real");
  MkDir("real/sub");
  File("real/sub/a", 7);
  Link(P("real"), "top");
  Link("sub", "real/rel");  // relative link to a sibling directory inside the tree
  uint64_t total = 0;
  EXPECT_EQ(KFileUtilities::GetDirectorySize(P("top"), total), 0);
  EXPECT_EQ(total, 14u);  // the linked directory is walked like the directory
}
