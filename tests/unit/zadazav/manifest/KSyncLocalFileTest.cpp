// The local file helpers that rotate and lock manifest files: their result
// codes, the debug line of each failure, what a failed rename leaves behind,
// and who may hold the lock (also when the cache maintenance removes the lock
// file between a run's open and its lock).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/EventCapture.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "support/Files.h"
#include "support/ScratchDir.h"
#include "zadazav/manifest/KSyncLocalFile.h"

// What happens in this program before each lock is taken: the window between
// a run's open of its lock file and its flock(2).
std::function<void()> gBeforeFlock;

// This program's flock(2): the system call, after the step above (steps do
// not nest, so a step that locks a file itself gets the plain call).
extern "C" int flock(int fd, int operation) noexcept {
  static thread_local bool inStep = false;
  if (gBeforeFlock && !inStep) {
    inStep = true;
    gBeforeFlock();
    inStep = false;
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

class LocalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EventLog::_Get();
    SetLevelV(true);
    testsupport::EventLog::_Get().Take();
  }
  void TearDown() override {
    SetLevelV(false);
  }
  static void SetLevelV(bool on) {
    KEventPublisher* publisher = KEventPublisher::_GetInstance();
    const short id = KEventPublisher::_FindOrCreateComponent("localfile");
    KEventPublisher::_ShouldLog(0, id);  // the publisher initialises itself on the first query
    const bool levels[KDebugLevelCount] = {on, false, false};
    ASSERT_TRUE(publisher->SetComponentLevels(id, levels));
  }
  std::string Path(const std::string& name) const { return mScratch.File(name); }
  std::string Write(const std::string& name, const std::string& content) const { return mScratch.Write(name, content); }
  static std::string Content(const std::string& path) { return testsupport::ReadFile(path); }
  static std::vector<std::string> Lines() {
    return testsupport::EventLog::DebugLines(testsupport::EventLog::_Get().Take());
  }

  testsupport::ScratchDir mScratch{"localfiletest"};
  std::string mDir = mScratch.Path();
};

TEST_F(LocalFileTest, ExistsResults) {
  const std::string file = Write("f", "x");
  ASSERT_EQ(symlink(Path("missing").c_str(), Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", Path("loop").c_str()), 0);

  struct Case {
    std::string path;
    int32_t result;
  } cases[] = {
      {file, 1},
      {mDir, 1},
      {Path("missing"), 0},
      {file + "/below", 0},                     // a component is not a directory
      {Path("dangling"), 0},                    // links are followed
      {mDir + "/" + std::string(5000, 'n'), 0},  // too long to exist, and no line
  };
  for (const Case& c : cases) EXPECT_EQ(KSyncLocalFile::Exists(c.path, "ctx"), c.result) << c.path;
  EXPECT_TRUE(Lines().empty());

  // A test that fails: the path, a blank and the context, then the errno.
  EXPECT_EQ(KSyncLocalFile::Exists(Path("loop"), " manifest exists"), -1);
  EXPECT_EQ(errno, ELOOP) << "errno must survive the debug line";
  EXPECT_EQ(KSyncLocalFile::Exists(Path("loop"), ""), -1);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Path("loop") + "  manifest exists exists failed " + std::to_string(ELOOP));
  EXPECT_EQ(lines[1], Path("loop") + " exists failed " + std::to_string(ELOOP));

  // With level v off, nothing is written.
  SetLevelV(false);
  EXPECT_EQ(KSyncLocalFile::Exists(Path("loop"), "ctx"), -1);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(LocalFileTest, RemoveResults) {
  const std::string file = Write("f", "x");
  EXPECT_EQ(KSyncLocalFile::Remove(file, "ctx"), 0);
  EXPECT_EQ(access(file.c_str(), F_OK), -1);
  EXPECT_EQ(KSyncLocalFile::Remove(file, "ctx"), 0) << "nothing to remove is no error";
  EXPECT_EQ(KSyncLocalFile::RemoveIfExists(file, "ctx"), 0);

  // A symbolic link goes, its target stays.
  const std::string target = Write("target", "t");
  ASSERT_EQ(symlink(target.c_str(), Path("link").c_str()), 0);
  EXPECT_EQ(KSyncLocalFile::RemoveIfExists(Path("link"), "ctx"), 1);
  EXPECT_EQ(Content(target), "t");
  struct stat st;
  EXPECT_EQ(lstat(Path("link").c_str(), &st), -1);

  // An empty directory goes; a full one fails with the line.
  ASSERT_EQ(mkdir(Path("empty").c_str(), 0700), 0);
  EXPECT_EQ(KSyncLocalFile::Remove(Path("empty"), "ctx"), 0);
  EXPECT_TRUE(Lines().empty());
  ASSERT_EQ(mkdir(Path("full").c_str(), 0700), 0);
  Write("full/x", "x");
  EXPECT_EQ(KSyncLocalFile::Remove(Path("full"), " remove manifest"), -1);
  EXPECT_EQ(KSyncLocalFile::RemoveIfExists(Path("full"), ""), -1);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Path("full") + " remove manifest failed with remove " + std::strerror(ENOTEMPTY) + " " +
                          std::to_string(ENOTEMPTY));
  EXPECT_EQ(lines[1].rfind(Path("full") + " failed with remove ", 0), 0u) << lines[1];
}

TEST_F(LocalFileTest, RenameNeverRemovesTheTargetFirst) {
  const std::string current = Write("m_current.txt", "current");

  // A missing source fails, and the target is still there, unchanged.
  EXPECT_EQ(KSyncLocalFile::Rename(Path("m_new.txt"), current, " rename new to current"), -1);
  EXPECT_EQ(Content(current), "current");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Path("m_new.txt") + " rename new to current failed with rename " + std::to_string(ENOENT));

  // The conditional form does nothing for a missing source.
  EXPECT_EQ(KSyncLocalFile::RenameIfExists(Path("m_new.txt"), current, "ctx"), 0);
  EXPECT_EQ(Content(current), "current");
  EXPECT_TRUE(Lines().empty());

  // Onto an existing target: replaced.
  Write("m_new.txt", "new");
  EXPECT_EQ(KSyncLocalFile::Rename(Path("m_new.txt"), current, "ctx"), 0);
  EXPECT_EQ(Content(current), "new");
  EXPECT_EQ(access(Path("m_new.txt").c_str(), F_OK), -1);

  // The conditional form with a source: 1; onto a missing target as well.
  Write("m_merge.txt", "merged");
  EXPECT_EQ(KSyncLocalFile::RenameIfExists(Path("m_merge.txt"), current, "ctx"), 1);
  EXPECT_EQ(Content(current), "merged");
  EXPECT_EQ(KSyncLocalFile::RenameIfExists(current, Path("m_previous.txt"), "ctx"), 1);
  EXPECT_EQ(Content(Path("m_previous.txt")), "merged");

  // A rename that the system refuses (a file onto a non-empty directory)
  // leaves both in place.
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
  Write("dir/keep", "k");
  EXPECT_EQ(KSyncLocalFile::RenameIfExists(Path("m_previous.txt"), Path("dir"), "ctx"), -1);
  EXPECT_EQ(Content(Path("dir/keep")), "k");
  EXPECT_EQ(Content(Path("m_previous.txt")), "merged");
}

TEST_F(LocalFileTest, LockIsExclusiveUntilItsDescriptorCloses) {
  // Made 0600 on first use; a second holder, in this process too, is busy.
  const int held = KSyncLocalFile::Lock(Path("m_lock"), " source lock");
  ASSERT_GE(held, 0);
  struct stat st;
  ASSERT_EQ(stat(Path("m_lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(KSyncLocalFile::Lock(Path("m_lock"), " source lock"), KSyncLocalFile::kLockBusy);
  // Another process finds it busy as well.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(KSyncLocalFile::Lock(Path("m_lock"), "") == KSyncLocalFile::kLockBusy ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the lock";
  EXPECT_TRUE(Lines().empty()) << "a busy lock is no failure of the file";
  close(held);
  const int again = KSyncLocalFile::Lock(Path("m_lock"), " source lock");
  EXPECT_GE(again, 0) << "the lock went with its descriptor";
  close(again);

  // A lock file that cannot be made: -1 with errno and the line.
  EXPECT_EQ(KSyncLocalFile::Lock(Path("missing/m_lock"), " source lock"), -1);
  EXPECT_EQ(errno, ENOENT);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Path("missing/m_lock") + " source lock failed with open " + std::to_string(ENOENT));
}

// The cache maintenance removes an idle lock file while it holds it.  A run
// that opened the file just before must not keep a lock won on it afterwards:
// that file is gone, and the next run makes and locks a new one.
TEST_F(LocalFileTest, ALockFileRemovedBeforeItsLockIsOpenedAgain) {
  const std::string path = Path("m_lock");
  int removals = 0;
  auto maintenance = [&] {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0) ++removals;
    ::close(fd);
  };
  auto openDescriptors = [] {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dir && ::readdir(dir)) ++count;
    if (dir) ::closedir(dir);
    return count;
  };

  // Once: the run locks the file that now stands at the path, so the next
  // run finds it busy.
  Write("m_lock", "");
  int once = 0;
  gBeforeFlock = [&] {
    if (once++ == 0) maintenance();
  };
  const int held = KSyncLocalFile::Lock(path, " source lock");
  gBeforeFlock = nullptr;
  ASSERT_EQ(removals, 1);
  ASSERT_GE(held, 0);
  struct stat locked, named;
  ASSERT_EQ(fstat(held, &locked), 0);
  ASSERT_EQ(lstat(path.c_str(), &named), 0) << "the lock is held on a removed file";
  EXPECT_EQ(locked.st_ino, named.st_ino) << "the lock is held on a removed file";
  EXPECT_EQ(KSyncLocalFile::Lock(path, " source lock"), KSyncLocalFile::kLockBusy) << "two runs hold the lock";
  close(held);

  // Every time: after a few files the lock counts as busy, and no
  // descriptor stays open.
  removals = 0;
  const int before = openDescriptors();
  gBeforeFlock = maintenance;
  EXPECT_EQ(KSyncLocalFile::Lock(path, " source lock"), KSyncLocalFile::kLockBusy);
  gBeforeFlock = nullptr;
  EXPECT_EQ(removals, KSyncLocalFile::kLockAttempts);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(Lines().empty()) << "a busy lock is no failure of the file";
}

}  // namespace
