// Files replaced together (KFileSet): a committed set shows every new file
// and leaves nothing else; an abandoned one leaves the old files alone; a
// commit whose staged file went away or changed fails and changes nothing;
// and Settle, from what a crash leaves on disk at each step (staged files
// without a journal, a journal with some or all staged files still there),
// gives the old set whole or the new set whole, ignoring a journal line that
// names anything outside its folder, and discards whole a set whose journal
// or staged files were cut short or damaged after the crash. Settle in a
// second process waits for a set being written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/filetree/KFileSet.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

using KUtilities::KFileSet;
using KUtilities::KSettleResult;
using Outcome = KUtilities::KSettleResult::Outcome;
using testsupport::DirectoryNames;
using testsupport::FileMode;

// The staged names the sets of these tests use: ".g.yaml.next", ".g_job.yaml.next".
bool IsStaged(const std::string& name) { return name == ".g.yaml.next" || name == ".g_job.yaml.next"; }

class FileSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir.Write("g.yaml", "keys: old\n", 0600);
    mDir.Write("g_job.yaml", "- old\n", 0600);
  }
  std::string Journal() const { return mDir / ".g.yaml.set"; }
  // "old", "new", or what the pair holds otherwise.
  std::string Pair() const {
    const std::string keys = mDir.Read("g.yaml"), jobs = mDir.Read("g_job.yaml");
    if (keys == "keys: old\n" && jobs == "- old\n") return "old";
    if (keys == "keys: new\n" && jobs == "- new\n") return "new";
    return "keys [" + keys + "], jobs [" + jobs + "]";
  }
  testsupport::ScratchDir mDir{"fileset"};
};

TEST_F(FileSetTest, ACommittedSetShowsEveryNewFileAndLeavesNothingElse) {
  {
    KFileSet set(Journal(), 0600);
    ASSERT_EQ(set.Stage(mDir / "g.yaml", "keys: new\n"), 0);
    ASSERT_EQ(set.Stage(mDir / "g_job.yaml", "- new\n"), 0);
    EXPECT_EQ(Pair(), "old") << "staged files are not visible";
    ASSERT_EQ(set.Commit(), 0);
  }
  EXPECT_EQ(Pair(), "new");
  EXPECT_EQ(FileMode(mDir / "g.yaml"), 0600);
  EXPECT_EQ(FileMode(mDir / "g_job.yaml"), 0600);
  EXPECT_EQ(DirectoryNames(mDir.Path()), (std::set<std::string>{"g.yaml", "g_job.yaml"}));
}

TEST_F(FileSetTest, AnAbandonedSetLeavesTheOldFiles) {
  for (bool byDestructor : {false, true}) {
    KFileSet set(Journal(), 0600);
    ASSERT_EQ(set.Stage(mDir / "g.yaml", "keys: new\n"), 0);
    if (!byDestructor) {
      set.Abandon();
      EXPECT_EQ(set.Commit(), 0) << "nothing left to commit";
    }
  }
  EXPECT_EQ(Pair(), "old");
  EXPECT_EQ(DirectoryNames(mDir.Path()), (std::set<std::string>{"g.yaml", "g_job.yaml"}));
  // A file that cannot be staged is said; the caller abandons the set.
  KFileSet set(Journal(), 0600);
  EXPECT_NE(set.Stage(mDir / "nowhere/g.yaml", "x"), 0);
}

// What a crash leaves at each step of a commit, and what Settle makes of it.
TEST_F(FileSetTest, SettleGivesTheOldSetOrTheNewOneWhole) {
  struct Case {
    const char* step;
    bool stagedKeys, stagedJobs, journal, keysRenamed;
    const char* settled;
  } cases[] = {
      {"while staging", true, false, false, false, "old"},
      {"staged, before the journal", true, true, false, false, "old"},
      {"journal written, before the renames", true, true, true, false, "new"},
      {"between the renames", false, true, true, true, "new"},
      {"renamed, journal not yet removed", false, false, true, true, "new"},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.stagedKeys) mDir.Write(".g.yaml.next", "keys: new\n", 0600);
    if (c.stagedJobs) mDir.Write(".g_job.yaml.next", "- new\n", 0600);
    if (c.keysRenamed) mDir.Write("g.yaml", "keys: new\n", 0600);
    if (c.keysRenamed && !c.stagedJobs) mDir.Write("g_job.yaml", "- new\n", 0600);
    if (c.journal) mDir.Write(".g.yaml.set", "g.yaml\ng_job.yaml\n", 0600);
    KFileSet::Settle(Journal(), &IsStaged);
    EXPECT_EQ(Pair(), c.settled) << c.step;
    EXPECT_EQ(DirectoryNames(mDir.Path()), (std::set<std::string>{"g.yaml", "g_job.yaml"})) << c.step;
  }
  // Settled twice, or with nothing to settle: nothing changes.
  KFileSet::Settle(Journal(), &IsStaged);
  EXPECT_EQ(Pair(), "new");
}

TEST_F(FileSetTest, AJournalNamesOnlyFilesOfItsFolder) {
  mDir.MakeDir("sub");
  mDir.Write("sub/.x.next", "planted\n", 0600);
  mDir.Write(".g.yaml.next", "keys: new\n", 0600);
  mDir.Write(".g.yaml.set", "../outside\nsub/x\n..\n\ng.yaml\n", 0600);
  KFileSet::Settle(Journal(), nullptr);
  EXPECT_EQ(mDir.Read("g.yaml"), "keys: new\n");
  EXPECT_EQ(mDir.Read("sub/.x.next"), "planted\n");
  EXPECT_FALSE(testsupport::PathExists(mDir / "sub/x"));
  EXPECT_EQ(DirectoryNames(mDir.Path()), (std::set<std::string>{"g.yaml", "g_job.yaml", "sub"}));
}

// The journal a commit of `files` (name, new content) writes: the names,
// each with the size and SHA-1 of its staged content, framed by "/set N"
// and "/end SHA1" of everything before it.
std::string JournalOf(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string journal = "/set " + std::to_string(files.size()) + "\n";
  for (const auto& file : files)
    journal += file.first + "\n/" + std::to_string(file.second.size()) + " " + testsupport::Sha1Hex(file.second) + "\n";
  return journal + "/end " + testsupport::Sha1Hex(journal) + "\n";
}

const std::string kNewJournal = JournalOf({{"g.yaml", "keys: new\n"}, {"g_job.yaml", "- new\n"}});

// A commit that finds a staged file gone or changed, or a folder where a
// staged file goes, fails before its journal: nothing visible changes and
// nothing of the set is left.
TEST_F(FileSetTest, ACommitWhoseStagedFilesChangedFailsAndChangesNothing) {
  struct Case {
    const char* what;
    void (*spoil)(const testsupport::ScratchDir& dir);
  } cases[] = {
      {"a staged file removed", [](const testsupport::ScratchDir& dir) { ::unlink((dir / ".g_job.yaml.next").c_str()); }},
      {"a staged file cut short", [](const testsupport::ScratchDir& dir) { ::truncate((dir / ".g.yaml.next").c_str(), 3); }},
      {"a folder where a file goes",
       [](const testsupport::ScratchDir& dir) {
         ::unlink((dir / "g_job.yaml").c_str());
         dir.MakeDir("g_job.yaml");
         dir.Write("g_job.yaml/in-the-way", "x");
       }},
  };
  for (const Case& c : cases) {
    SetUp();
    KFileSet set(Journal(), 0600);
    ASSERT_EQ(set.Stage(mDir / "g.yaml", "keys: new\n"), 0);
    ASSERT_EQ(set.Stage(mDir / "g_job.yaml", "- new\n"), 0);
    c.spoil(mDir);
    const int error = set.Commit();
    EXPECT_NE(error, 0) << c.what;
    EXPECT_EQ(set.Error(), error) << c.what;
    EXPECT_EQ(mDir.Read("g.yaml"), "keys: old\n") << c.what;
    EXPECT_FALSE(testsupport::PathExists(Journal())) << c.what;
    EXPECT_FALSE(testsupport::PathExists(mDir / ".g.yaml.next")) << c.what;
    EXPECT_FALSE(testsupport::PathExists(mDir / ".g_job.yaml.next")) << c.what;
    ::unlink((mDir / "g_job.yaml/in-the-way").c_str());
    ::rmdir((mDir / "g_job.yaml").c_str());
  }
}

// A crash between the commit's journal and its last rename, with the
// journal as the commit wrote it: Settle finishes the set at every step.
TEST_F(FileSetTest, SettleFinishesASetItsJournalTellsWhole) {
  struct Case {
    const char* step;
    bool keysRenamed, jobsRenamed;
  } cases[] = {
      {"before the renames", false, false},
      {"between the renames", true, false},
      {"renamed, journal not yet removed", true, true},
  };
  for (const Case& c : cases) {
    SetUp();
    mDir.Write(c.keysRenamed ? "g.yaml" : ".g.yaml.next", "keys: new\n", 0600);
    mDir.Write(c.jobsRenamed ? "g_job.yaml" : ".g_job.yaml.next", "- new\n", 0600);
    mDir.Write(".g.yaml.set", kNewJournal, 0600);
    const KSettleResult settled = KFileSet::Settle(Journal(), &IsStaged);
    EXPECT_NE(settled.outcome, Outcome::kDiscarded) << c.step << ": " << settled.why;
    EXPECT_EQ(Pair(), "new") << c.step;
    EXPECT_EQ(DirectoryNames(mDir.Path()), (std::set<std::string>{"g.yaml", "g_job.yaml"})) << c.step;
  }
}

// What a disk or a hand may do to a set between a crash (after its journal,
// before its renames) and the next start: the set is discarded whole, the
// old files stand, nothing of the set is left, and Settle says why.
TEST_F(FileSetTest, SettleDiscardsWholeASetThatDoesNotMatchItsJournal) {
  const size_t keysLine = kNewJournal.find("g.yaml\n") + std::string("g.yaml\n").size();
  const std::string flipped = kNewJournal.substr(0, 20) + "X" + kNewJournal.substr(21);
  struct Case {
    const char* what;
    std::string journal, stagedKeys, stagedJobs;  // "-": not there
  } cases[] = {
      {"journal empty", "", "keys: new\n", "- new\n"},
      {"journal cut after its first line", kNewJournal.substr(0, kNewJournal.find('\n') + 1), "keys: new\n", "- new\n"},
      {"journal cut after the keys file", kNewJournal.substr(0, keysLine), "keys: new\n", "- new\n"},
      {"journal cut inside a check", kNewJournal.substr(0, keysLine + 10), "keys: new\n", "- new\n"},
      {"journal without its last line",
       kNewJournal.substr(0, kNewJournal.rfind('\n', kNewJournal.size() - 2) + 1), "keys: new\n", "- new\n"},
      {"journal without its last byte", kNewJournal.substr(0, kNewJournal.size() - 1), "keys: new\n", "- new\n"},
      {"journal with a byte changed", flipped, "keys: new\n", "- new\n"},
      {"journal of names cut short", "g.yaml\ng_jo", "keys: new\n", "- new\n"},
      {"journal larger than a journal can be", kNewJournal + std::string(70000, '/'), "keys: new\n", "- new\n"},
      {"staged keys cut short", kNewJournal, "keys: n", "- new\n"},
      {"staged jobs of the same size, other bytes", kNewJournal, "keys: new\n", "- wen\n"},
      {"staged jobs grown", kNewJournal, "keys: new\n", "- new\n- more\n"},
      {"staged jobs removed", kNewJournal, "keys: new\n", "-"},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.stagedKeys != "-") mDir.Write(".g.yaml.next", c.stagedKeys, 0600);
    if (c.stagedJobs != "-") mDir.Write(".g_job.yaml.next", c.stagedJobs, 0600);
    mDir.Write(".g.yaml.set", c.journal, 0600);
    const KSettleResult settled = KFileSet::Settle(Journal(), &IsStaged);
    EXPECT_EQ(settled.outcome, Outcome::kDiscarded) << c.what;
    EXPECT_FALSE(settled.why.empty()) << c.what;
    EXPECT_TRUE(settled.replaced.empty()) << c.what;
    EXPECT_EQ(Pair(), "old") << c.what;
    EXPECT_EQ(DirectoryNames(mDir.Path()), (std::set<std::string>{"g.yaml", "g_job.yaml"})) << c.what;
  }
  // Damage found after a file was replaced cannot be undone: that file keeps
  // its new content, and the result names it.
  SetUp();
  mDir.Write("g.yaml", "keys: new\n", 0600);
  mDir.Write(".g_job.yaml.next", "- ne", 0600);
  mDir.Write(".g.yaml.set", kNewJournal, 0600);
  const KSettleResult settled = KFileSet::Settle(Journal(), &IsStaged);
  EXPECT_EQ(settled.outcome, Outcome::kDiscarded);
  EXPECT_EQ(settled.replaced, std::vector<std::string>{"g.yaml"});
  EXPECT_EQ(mDir.Read("g_job.yaml"), "- old\n");
  EXPECT_EQ(DirectoryNames(mDir.Path()), (std::set<std::string>{"g.yaml", "g_job.yaml"}));
}

// A journal that cannot be read (a folder at its name) is left, and so are
// the staged files it may name: nothing of the set is taken for a leftover.
TEST_F(FileSetTest, AJournalThatCannotBeReadLeavesTheSetAsItIs) {
  mDir.MakeDir(".g.yaml.set");
  mDir.Write(".g.yaml.next", "keys: new\n", 0600);
  const KSettleResult settled = KFileSet::Settle(Journal(), &IsStaged);
  EXPECT_EQ(settled.outcome, Outcome::kLeft);
  EXPECT_FALSE(settled.why.empty());
  EXPECT_EQ(mDir.Read(".g.yaml.next"), "keys: new\n");
  EXPECT_EQ(Pair(), "old");
}

// The folder's lock keeps other processes and threads out, not the thread
// that writes the set: a Settle there (a first use of another group of the
// folder) still leaves the set's staged files alone.
TEST_F(FileSetTest, SettleOnTheThreadWritingASetLeavesItsStagedFiles) {
  KFileSet set(Journal(), 0600);
  ASSERT_EQ(set.Stage(mDir / "g.yaml", "keys: new\n"), 0);
  ASSERT_EQ(set.Stage(mDir / "g_job.yaml", "- new\n"), 0);
  KFileSet::Settle(mDir / ".other.yaml.set", &IsStaged);
  EXPECT_EQ(set.Commit(), 0);
  EXPECT_EQ(Pair(), "new");
}

// Whether process `pid` waits for a flock (a "->" line of /proc/locks).
bool WaitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string of = " " + std::to_string(pid) + " ";
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(of) != std::string::npos)
      return true;
  return false;
}

// A second process that settles the folder while a set is being written
// (staged, before its journal) waits for the set's commit, so it never takes
// the staged files for leftovers of a set cut short: the commit succeeds
// and the new set stands whole. The child is forked before the set takes
// its lock and settles once told to; the commit comes once the child waits
// for the lock (or has ended, as it does when nothing makes it wait).
TEST_F(FileSetTest, ASecondProcessSettlingWaitsForASetBeingWritten) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see a process wait for a lock";
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char byte;
    if (::read(go[0], &byte, 1) != 1) _exit(10);
    KFileSet::Settle(Journal(), &IsStaged);
    _exit(0);
  }
  ::close(go[0]);
  KFileSet set(Journal(), 0600);
  ASSERT_EQ(set.Stage(mDir / "g.yaml", "keys: new\n"), 0);
  ASSERT_EQ(set.Stage(mDir / "g_job.yaml", "- new\n"), 0);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!WaitsForALock(child)) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    ASSERT_GE(done, 0);
    if (done == child) {
      ended = true;
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child neither waited nor ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(ended) << "the second process settled while the set was being written";
  EXPECT_EQ(set.Commit(), 0);
  if (!ended) {
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Pair(), "new");
  EXPECT_EQ(DirectoryNames(mDir.Path()), (std::set<std::string>{"g.yaml", "g_job.yaml"}));
}

}  // namespace
