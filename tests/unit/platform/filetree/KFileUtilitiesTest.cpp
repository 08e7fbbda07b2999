// File-tree utilities: tests, removal of trees (also of one a stranger left),
// size of trees, and the failures they report.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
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

// ---- removing what a stranger left ----

namespace {

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (struct dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

}  // namespace

// Every kind of entry, links to what lies outside, and a chain of folders far
// deeper than the process has descriptors: all of it goes, nothing outside
// is touched, no descriptor stays open, and nothing is reported.
TEST_F(FileTree, ForeignTreeOfAnyDepthIsRemovedWithoutFollowingLinks) {
  MkDir("outside");
  File("outside/keep", 4);
  MkDir("outside/sub");
  File("outside/sub/keep2", 4);
  MkDir("top");
  File("top/file", 3);
  File("top/.hidden", 3);
  ASSERT_EQ(mkfifo(P("top/fifo").c_str(), 0600), 0);
  Link(P("outside"), "top/to-outside");
  Link(P("outside/keep"), "top/to-file");
  Link(P("nowhere"), "top/dangling");
  std::string deep = "top";
  for (int i = 0; i < 300; ++i) {
    deep += "/d";
    MkDir(deep);
  }
  Link(P("outside"), deep + "/deep-link");
  File(deep + "/.removed-1", 1);  // the name the first entry handed up would get

  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit few = before;
  few.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  const int open = OpenDescriptors();
  const int dirFd = ::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  std::string failed = "unset";
  const int result = KFileUtilities::RemoveForeignEntry(dirFd, "top", P("top"), failed);
  ::close(dirFd);
  const int after = OpenDescriptors();
  setrlimit(RLIMIT_NOFILE, &before);

  EXPECT_EQ(result, 0) << failed;
  EXPECT_EQ(failed, "");
  EXPECT_FALSE(Exists("top"));
  EXPECT_EQ(after, open);
  EXPECT_TRUE(Exists("outside/keep"));
  EXPECT_TRUE(Exists("outside/sub/keep2"));
  EXPECT_TRUE(mReports.empty());
}

// The entry itself is never followed either: a link, a file and a FIFO go as
// they are; a missing name is no failure.
TEST_F(FileTree, ForeignEntryThatIsNoFolderIsRemovedAsItIs) {
  MkDir("real");
  File("real/f", 1);
  Link(P("real"), "link");
  File("file", 1);
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  const int dirFd = ::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  for (const char* name : {"link", "file", "fifo", "missing"}) {
    std::string failed;
    EXPECT_EQ(KFileUtilities::RemoveForeignEntry(dirFd, name, P(name), failed), 0) << name << ": " << failed;
    EXPECT_FALSE(Exists(name)) << name;
  }
  ::close(dirFd);
  EXPECT_TRUE(Exists("real/f"));
}

// What cannot be removed is named by its path below the entry, and the entry
// stays (root removes anything, so an unprivileged child shows it).
TEST_F(FileTree, ForeignEntryThatCannotBeRemovedIsNamed) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    char pattern[] = "/tmp/filetree-user.XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string top = root + "/top";
    if (mkdir(top.c_str(), 0700) != 0 || mkdir((top + "/open").c_str(), 0700) != 0 ||
        mkdir((top + "/open/locked").c_str(), 0700) != 0)
      _exit(11);
    std::ofstream(top + "/open/locked/stuck") << "x";
    if (chmod((top + "/open/locked").c_str(), 0500) != 0) _exit(12);
    const int dirFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string failed;
    const int result = KFileUtilities::RemoveForeignEntry(dirFd, "top", top, failed);
    struct stat info;
    const bool kept = stat(top.c_str(), &info) == 0;
    // A folder moves to another parent only with write access to it.
    const bool named = failed == top + "/open/locked";
    ::close(dirFd);
    system(("chmod -R u+w " + root + " && rm -rf " + root).c_str());
    _exit(result == EACCES && kept && named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
