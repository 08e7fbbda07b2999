// Files replaced together (KFileSet): a committed set shows every new file
// and leaves nothing else; an abandoned one leaves the old files alone; and
// Settle, from what a crash leaves on disk at each step (staged files
// without a journal, a journal with some or all staged files still there),
// gives the old set whole or the new set whole, ignoring a journal line that
// names anything outside its folder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/filetree/KFileSet.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

using KUtilities::KFileSet;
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

}  // namespace
