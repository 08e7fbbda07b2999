// Counting processes by executable name over a small process table of our own
// making (the kernel's layout: PID/exe, PID/cmdline, PID/comm, PID/stat):
// which processes match, the 15-character command name used only when nothing
// better can be read, exited processes not counted, the notice when the
// count is not the expected one, and the narrowing to instances of one
// daemon (same user, same executable file) that the single-instance check
// uses.
// One check runs against the real table with this very process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/daemon/ExamineProcesses.h"
#include "platform/dirs/KDirectories.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"

namespace {

const char kDaemon[] = "TovriHarbor";
const char kEngine[] = "TovriHarbor_Sync";  // 16 characters: comm keeps 15

class ProcessTable : public ::testing::Test {
 protected:
  // One process; an empty text leaves that entry out.
  void Add(int pid, const std::string& exe, const std::string& argv0, const std::string& comm) {
    const std::string dir = mRoot.MakeDir(std::to_string(pid), 0755);
    if (!exe.empty()) {
      ASSERT_EQ(::symlink(exe.c_str(), (dir + "/exe").c_str()), 0);
    }
    std::string cmdline = argv0;
    if (!argv0.empty()) cmdline += std::string("\0--flag\0", 8);
    mRoot.Write(std::to_string(pid) + "/cmdline", cmdline);
    if (!comm.empty()) mRoot.Write(std::to_string(pid) + "/comm", comm + "\n");
  }
  std::vector<int> Find(const std::string& name) {
    std::vector<int> pids;
    EXPECT_TRUE(Tovri::FindProcesses(mRoot.Path(), name, pids));
    return pids;
  }
  testsupport::ScratchDir mRoot{"proc_table"};
};

TEST_F(ProcessTable, WhichProcessesMatch) {
  Add(10, "/opt/th/TovriHarbor", "/opt/th/TovriHarbor", "TovriHarbor");   // the usual daemon
  Add(11, "/opt/th/TovriHarbor (deleted)", "TovriHarbor", "TovriHarbor");  // replaced on disk
  Add(12, "", "/usr/bin/TovriHarbor", "TovriHarbor");                   // another user's: argv[0] only
  Add(13, "/usr/bin/bash", "TovriHarbor", "bash");                      // started under that argv[0]
  Add(14, "/opt/th/tovriharbor", "tovriharbor", "tovriharbor");         // case differs
  Add(15, "/opt/th/TovriHarbor2", "TovriHarbor2", "TovriHarbor2");      // longer name
  Add(16, "", "", "TovriHarbor");                                       // unreadable: comm only
  Add(17, "", "", "TovriHarbor");                                       // exited, not yet reaped
  mRoot.Write("17/stat", "17 (TovriHarbor) Z 1 17 17 0 -1\n");
  mRoot.Write("16/stat", "16 (TovriHarbor) S 1 16 16 0 -1\n");
  Add(20, "/opt/th/TovriHarbor_Sync", "TovriHarbor_Sync", "TovriHarbor_Syn");
  Add(21, "/opt/th/TovriHarbor_Syncer", "TovriHarbor_Syncer", "TovriHarbor_Syn");  // same comm
  Add(22, "", "", "TovriHarbor_Syn");                                   // unreadable engine
  mRoot.MakeDir("self", 0755);
  mRoot.MakeDir("sys", 0755);
  EXPECT_EQ(Find(kDaemon), (std::vector<int>{10, 11, 12, 13, 16}));
  EXPECT_EQ(Find(kEngine), (std::vector<int>{20, 22}));
  EXPECT_EQ(Find("bash"), (std::vector<int>{13}));  // its executable's name counts too
}

TEST_F(ProcessTable, AProcessWhoseFilesFailToReadIsNotCounted) {
  // As when a process goes away between the opening of its files and the
  // read: here every read fails (the files are folders), and the entry is
  // passed over instead of ending the program.
  mRoot.MakeDir("30", 0755);
  for (const char* file : {"30/stat", "30/cmdline", "30/comm"}) mRoot.MakeDir(file, 0755);
  Add(31, "/opt/th/TovriHarbor", "/opt/th/TovriHarbor", "TovriHarbor");
  EXPECT_EQ(Find(kDaemon), (std::vector<int>{31}));
}

TEST_F(ProcessTable, NoticeOnlyWhenTheCountIsNotTheExpectedOne) {
  Add(30, "/x/TovriHarbor_Sync", "TovriHarbor_Sync", "TovriHarbor_Syn");
  Add(31, "/x/TovriHarbor_Sync", "TovriHarbor_Sync", "TovriHarbor_Syn");
  const short component = KEventPublisher::_FindOrCreateComponent("ProcessTableTest");
  testsupport::EventCapture events;
  EXPECT_EQ(Tovri::ExamineProcessesIn(mRoot.Path(), component, kEngine, 2), 2);
  EXPECT_TRUE(testsupport::EventCapture::Notices(events.Take()).empty());

  EXPECT_EQ(Tovri::ExamineProcessesIn(mRoot.Path(), component, kEngine, 0), 2);
  auto fired = testsupport::EventCapture::WithCode(events.Take(), 207070);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].fields, (std::vector<std::string>{kEngine, "2", "30, 31"}));
  EXPECT_EQ(fired[0].Value("component"), "ProcessTableTest");

  // An unreadable table counts nothing, and says so when more were expected.
  EXPECT_EQ(Tovri::ExamineProcessesIn(mRoot / "missing", component, kDaemon, 1), 0);
  fired = testsupport::EventCapture::WithCode(events.Take(), 207070);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].fields, (std::vector<std::string>{kDaemon, "0", ""}));
}

TEST_F(ProcessTable, OnlyInstancesOfTheSameUserAndExecutableCount) {
  testsupport::ScratchDir files("proc_exe");
  const std::string daemon = files.Write("TovriHarbor", "the daemon");
  const std::string other = files.MakeDir("other", 0755) + "/TovriHarbor";
  files.Write("other/TovriHarbor", "another program of that name");
  auto status = [this](const std::string& dir, unsigned uid) {
    mRoot.Write(dir + "/status",
                "Name:\tTovriHarbor\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + std::to_string(uid) + "\t" +
                    std::to_string(uid) + "\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\nGid:\t0\t0\t0\t0\n");
  };
  Add(10, daemon, daemon, "TovriHarbor");            // this daemon, root
  status("10", 0);
  Add(11, daemon, daemon, "TovriHarbor");            // another instance of it
  status("11", 0);
  Add(12, other, other, "TovriHarbor");              // root, another file of that name
  status("12", 0);
  Add(13, daemon, daemon, "TovriHarbor");            // the same file, run by another user
  status("13", 65534);
  Add(14, "", "TovriHarbor", "TovriHarbor");         // another user's, executable unreadable
  status("14", 65534);
  Add(15, daemon + " (deleted)", daemon, "TovriHarbor");  // replaced since it started
  status("15", 0);
  Add(16, daemon, daemon, "TovriHarbor");            // no status: gone meanwhile
  mRoot.MakeDir("self", 0755);
  ASSERT_EQ(::symlink(daemon.c_str(), (mRoot / "self/exe").c_str()), 0);
  status("self", 0);

  Tovri::ProcessIdentity self;
  ASSERT_TRUE(Tovri::ReadProcessIdentity(mRoot.Path(), "self", self));
  EXPECT_EQ(self.uid, 0u);
  EXPECT_EQ(self.path, daemon);
  std::vector<int> pids;
  ASSERT_TRUE(Tovri::FindProcesses(mRoot.Path(), kDaemon, pids, &self));
  EXPECT_EQ(pids, (std::vector<int>{10, 11, 15}));
  EXPECT_EQ(Find(kDaemon), (std::vector<int>{10, 11, 12, 13, 14, 15, 16}));  // by name alone

  // The same file under another path (a hard link) is the same executable.
  ASSERT_EQ(::link(daemon.c_str(), (files / "linked").c_str()), 0);
  Add(17, files / "linked", "TovriHarbor", "TovriHarbor");
  status("17", 0);
  ASSERT_TRUE(Tovri::FindProcesses(mRoot.Path(), kDaemon, pids, &self));
  EXPECT_EQ(pids, (std::vector<int>{10, 11, 15, 17}));
}

TEST(ProcessExamination, FindsThisProcessInTheRealTable) {
  std::string self;
  KUtilities::GetExecutableName(self);
  std::vector<int> pids;
  ASSERT_TRUE(Tovri::FindProcesses("/proc", self, pids));
  EXPECT_NE(std::find(pids.begin(), pids.end(), static_cast<int>(::getpid())), pids.end());
  // As one instance of itself, too.
  Tovri::ProcessIdentity identity;
  ASSERT_TRUE(Tovri::ReadProcessIdentity("/proc", "self", identity));
  EXPECT_EQ(identity.uid, ::geteuid());
  ASSERT_TRUE(Tovri::FindProcesses("/proc", self, pids, &identity));
  EXPECT_NE(std::find(pids.begin(), pids.end(), static_cast<int>(::getpid())), pids.end());
}

}  // namespace
