// Executable launch and parameter preparation: the argument file (lines,
// prefixes, mode, one file per launch), the argument vector and environment
// of the three modes, launch failures as failed tasks with their events, URI
// passwords moved into parameters (scrambled, encrypted, embedded), data
// location notices and the log directory parameters.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KPasswordEncryption.h"
#include "RunnerHarness.h"
#include "platform/TovriException.h"
#include "platform/crypto/KScramble.h"
#include "platform/dirs/KDirectories.h"
#include "platform/uri/KUriEscaping.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace runnertest {
namespace {

using testsupport::EventCapture;
using testsupport::EventLog;
using Lines = std::vector<std::string>;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Lines Entries(const KUtilities::TaskParameters& parameters) {
  Lines out;
  for (int i = 0; i < parameters.count; ++i) out.push_back(parameters.Vector()[i]);
  return out;
}

class LaunchTest : public RunnerTest {
 protected:
  JobRunner& Plain() {
    if (!mPlain) mPlain = std::make_unique<JobRunner>(mMonitor, mJob, 1);
    return *mPlain;
  }
  KPiecemealCommand Command(const std::string& program) {
    KPiecemealCommand command;
    command.Append("", program, false);
    command.Append("master", "/path with blank", true);
    command.Append("v", "3", false);
    command.Append("verbose", "", false);
    return command;
  }
  testsupport::ScratchDir mDir{"jobrun_launch"};
  std::unique_ptr<JobRunner> mPlain;
};

TEST_F(LaunchTest, ArgumentFileHoldsOnePieceALine) {
  std::string path, other;
  KPiecemealCommand replacement;
  const std::string directory = mDir / "private";
  Plain().ConvertCommandToConfigFile(Command("/bin/engine"), directory, path, replacement);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(ReadFile(path), "--master=/path with blank\n-v 3\n--verbose\n");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  Lines words;
  replacement.AsList(words, false);
  EXPECT_EQ(words, (Lines{"/bin/engine", "--config_file", path}));
  EXPECT_EQ(path.substr(directory.size() + 1, 8), "zadazav_");

  Plain().ConvertCommandToConfigFile(Command("/bin/engine"), directory, other, replacement);
  EXPECT_NE(other, path);

  // PowerShell's single-dash flags, and a command with nothing after the program.
  KPiecemealCommand powershell = Command("C:/x/PowerShell.exe");
  powershell.SetPrefixes("-", "-");
  Plain().ConvertCommandToConfigFile(powershell, directory, path, replacement);
  EXPECT_EQ(ReadFile(path), "-master=/path with blank\n-v 3\n-verbose\n");
  KPiecemealCommand bare;
  bare.Append("", "/bin/engine", false);
  Plain().ConvertCommandToConfigFile(bare, directory, path, replacement);
  EXPECT_TRUE(path.empty());
}

TEST_F(LaunchTest, ALineBreakInAValueIsRefused) {
  KPiecemealCommand command = Command("/bin/engine");
  command.Append("slave", "/x\n--delete_everything", false);
  std::string path;
  KPiecemealCommand replacement;
  EXPECT_THROW(Plain().ConvertCommandToConfigFile(command, mDir / "p", path, replacement), Tovri::LoggableException);
  EXPECT_TRUE(path.empty());
}

TEST_F(LaunchTest, LineAndEnvironmentModes) {
  KUtilities::TaskParameters argv, env;
  std::string file;
  Plain().ParametersForExecutableTask(Command("/bin/engine"), {{"param", "line"}}, argv, env, file);
  EXPECT_EQ(Entries(argv), (Lines{"/bin/engine", "--master", "/path with blank", "-v", "3", "--verbose"}));
  EXPECT_TRUE(file.empty());

  KUtilities::TaskParameters argv2, env2;
  Plain().ParametersForExecutableTask(Command("/bin/engine"), {{"param", "env"}}, argv2, env2, file);
  EXPECT_EQ(Entries(argv2), Lines{"/bin/engine"});
  Lines entries = Entries(env2);
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(Lines(entries.end() - 3, entries.end()), (Lines{"--master=/path with blank", "-v 3", "--verbose"}));

  KUtilities::TaskParameters argv3, env3;
  EXPECT_THROW(Plain().ParametersForExecutableTask(KPiecemealCommand(), {{"param", "line"}}, argv3, env3, file),
               Tovri::LoggableException);
}

TEST_F(LaunchTest, LaunchFailuresFailTheTask) {
  KUtilities::SetPrivateDirectory(JobRunner::kApplicationName, "/dev/null/private");
  auto task = TaskProcessAttributes::Factory("exe", JobRunner::_Component(), "jobhash", 1, "t", "t", "T", 1, true,
                                             mNow);
  EventLog::_Get().Take();
  Plain().ExecuteCommand(Command("/bin/true"), {}, task);
  auto* exe = dynamic_cast<ExecutableTaskProcessAttributes*>(task.get());
  EXPECT_EQ(exe->mState, KTaskState::KTASK_FAILED);
  EXPECT_EQ(exe->mErrorState, KErrorState::KERROR_ERRORS);
  EXPECT_EQ(exe->mErrorNumber, -1);
  EXPECT_EQ(exe->mErrorText, "Unable to open configuration file");
  EXPECT_EQ(exe->ProcessId(), 0);
  auto fired = EventCapture::WithCode(EventLog::_Get().Take(), 189025);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].fields, Lines{"Unable to open configuration file"});

  // The identity pieces, and a masked action, on a launch that works.
  KUtilities::SetPrivateDirectory(JobRunner::kApplicationName, mDir / "private");
  auto ok = TaskProcessAttributes::Factory("exe", JobRunner::_Component(), "jobhash", 1, "t", "t", "T", 9, true, mNow);
  KPiecemealCommand command = Command("/bin/true");
  command.Append("jobid", "old", true);
  command.Append("master_password", "s3cret", true);
  Plain().ExecuteCommand(command, {}, ok);
  auto* started = dynamic_cast<ExecutableTaskProcessAttributes*>(ok.get());
  ASSERT_EQ(started->mState, KTaskState::KTASK_IN_PROGRESS);
  EXPECT_GT(started->ProcessId(), 0);
  std::string action;
  started->Action(action);
  EXPECT_EQ(action,
            "/bin/true --master=\"/path with blank\" -v 3 --verbose --jobid=\"1\" --master_password=XXX --sessionid=9 "
            "--log_stdout=no");
  EXPECT_FALSE(started->mArgumentFile.empty());
  waitpid(started->ProcessId(), nullptr, 0);
}

TEST_F(LaunchTest, PasswordsLeaveTheirUris) {
  const std::string uri = "https://alice:p%40ss@host.example:8443/dir";
  auto prepared = [&](bool onArgv, KPiecemealCommand command) {
    JobRunner::EncryptParameters(command, {{"encrypt_uri", "master,,master_password"}, {"encrypt_uri", "rawmaster,,"}},
                                 onArgv);
    return command;
  };
  KPiecemealCommand command;
  command.Append("", "/bin/engine", false);
  command.Append("master", uri, false);
  command.Append("master", "https://bob:second@other/x", false);
  command.Append("rawmaster", "/plain/path", false);

  std::string scrambled, escaped;
  KUtilities::Obfuscate("p@ss", scrambled);
  KUtilities::PathComponentEscape(scrambled, escaped);
  KPiecemealCommand out = prepared(false, command);
  std::list<std::string> masters;
  out.ValueOfParameter("master", masters);
  EXPECT_EQ(masters, (std::list<std::string>{"https://alice@host.example:8443/dir", "https://bob@other/x"}));
  std::string password, raw;
  out.ValueOfParameter("master_password", password);
  EXPECT_EQ(password, escaped);
  out.ValueOfParameter("rawmaster", raw);
  EXPECT_EQ(raw, "/plain/path");

  // Encrypted with the URI as it now stands as key phrase.
  KConfigManager::_Set(JobRunner::kEncryptPasswordKey, "true");
  out = prepared(false, command);
  out.ValueOfParameter("master_password", password);
  std::string encrypted, clear;
  ASSERT_EQ(KUtilities::PathUnescape(password, encrypted), 0);
  KUtilities::Cryptaliser reader;
  reader.SetHumanKey("https://alice@host.example:8443/dir", "");
  reader.SetSaltLength(13, 3);
  ASSERT_TRUE(reader.DecryptString(encrypted, clear));
  EXPECT_EQ(clear.c_str(), std::string("p@ss"));
  KConfigManager::_Remove(JobRunner::kEncryptPasswordKey);

  // Embedding keeps them, except where they would stand on the child's argv.
  KConfigManager::_Set(JobRunner::kEmbedPasswordKey, "true");
  EXPECT_EQ(prepared(false, command), command);
  out = prepared(true, command);
  out.ValueOfParameter("master", masters);
  EXPECT_EQ(masters.front(), "https://alice@host.example:8443/dir");
  KConfigManager::_Remove(JobRunner::kEmbedPasswordKey);
}

TEST_F(LaunchTest, DataLocationNotices) {
  KPiecemealCommand command;
  command.Append("", "/bin/engine", false);
  command.Append("slave", "https://u:pw@h/dest%20dir", false);
  command.Append("rawmaster", "https://u:pw@h/raw", false);
  EventLog::_Get().Take();
  Plain().NotifyDataLocation(command);
  auto fired = EventCapture::Notices(EventLog::_Get().Take());
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].code, 267);
  EXPECT_EQ(fired[0].fields, Lines{"/dest dir"});
  EXPECT_EQ(fired[1].code, 271);
  EXPECT_EQ(fired[1].fields, Lines{"https://u@h/raw"});

  KPiecemealCommand local;
  local.Append("slave", "/local/path", false);
  Plain().NotifyDataLocation(local);
  EXPECT_TRUE(EventCapture::Notices(EventLog::_Get().Take()).empty());
}

TEST_F(LaunchTest, VmwareChangeIdsOfTheMachinesDisks) {
  KConfigManager::_ResetNodes("VMwareDisk");
  struct Disk {
    const char* id;
    const char* name;
    const char* key;
    const char* change;
  } disks[] = {{"d1", "vm-a", "2000", "52 aa/7"}, {"d2", "vm-b", "2001", "x"}, {"d3", "vm-a", "2002", "52 bb/9"},
               {"d4", "vm-a", "2003", ""}};
  KConfigManager::NodesByType nodes;
  for (const auto& disk : disks) {
    auto* node = new KNode(disk.id);
    node->mType = "VMwareDisk";
    node->Add(KNode::ScalarValues{{"vm_name", disk.name}, {"disk_key", disk.key}, {"change_id", disk.change}});
    nodes.emplace("VMwareDisk", node);
  }
  KConfigManager::_AddNodes(nodes);
  KPiecemealCommand command;
  command.Append("", "/bin/helper", false);
  command.Append("vmuuid", "", false);
  command.Append("vmname", "vm-a", false);
  JobRunner::SubstituteVmwareParameters({{"vmware_changeid", "changeid"}}, command);
  std::list<std::string> values;
  command.ValueOfParameter("changeid", values);
  EXPECT_EQ(values, (std::list<std::string>{"2000,0,52 aa/7", "2002,0,52 bb/9"}));
  KConfigManager::_ResetNodes("VMwareDisk");
}

TEST_F(LaunchTest, PassdownEntriesNeedBothNameAndValue) {
  auto task = TaskProcessAttributes::Factory("dummy", 0, "j", 1, "t", "t", "T", 1, true, mNow);
  Plain().ConstructPassdown({{"taskmod_id", "b"}, {"taskmod_fpr", "x"}, {"taskmod_spo", "y"}}, task);
  EXPECT_EQ(task->mPassdownTarget, "b");
  ASSERT_EQ(task->mPassdownParameters.size(), 1u);
  const auto& entry = task->mPassdownParameters.front();
  EXPECT_TRUE(bool(entry.condition));
  EXPECT_EQ(entry.change, KParameterOverride("y", "", kFlagRemove, kValueAsIs, false));
}

}  // namespace
}  // namespace runnertest
