// The debug module: the configuration reload reads the groups back from their
// files (missing ones included) and only then announces "ConfigChanged" and
// "DEBUG_ReloadLogSettings", in that order; the jobs become those of the node
// file (none twice, none the file lost), and a request that names its reply
// queue is answered with where the files are and how many jobs they hold;
// the key phrase follows the reloaded setting; the ping fires notice 201;
// other names are ignored.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KPasswordEncryption.h"
#include "ZarazOvevOridari/command/KDebugModule.h"
#include "platform/dirs/KDirectories.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"

namespace {

// Writes down the names it receives and, at "ConfigChanged", a key's value.
class Recorder : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    std::string value = "(absent)";
    if (command.mCommandName == "ConfigChanged") KConfigManager::_Get("reload_marker", value);
    if (command.mCommandName == "UIRequestResp") {
      value.clear();
      for (const char* key : {"request", "status", "message", "reply_queue"}) {
        auto it = command.mData.find(key);
        value += " " + (it == command.mData.end() ? std::string("-") : it->second);
      }
    } else if (command.mCommandName == "ConfigChanged") {
      value = " " + value;
    } else {
      value.clear();
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mSeen.push_back(command.mCommandName + value);
    return true;
  }
  std::list<std::string> GetCommandTypes() override {
    return {"ConfigChanged", "DEBUG_ReloadLogSettings", "UIRequestResp"};
  }
  void Init() override {}
  void Destroy() override {}
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSeen;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mSeen;
};

class DebugModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KCommandProcessor::_Init(false);
    KCommandProcessor::_RegisterCommandModule(new KDebugModule(), true);
    mRecorder = new Recorder();
    KCommandProcessor::_RegisterCommandModule(mRecorder, true);
  }
  void TearDown() override { KCommandProcessor::_Destroy(); }

  testsupport::ScratchDir mHome{"debug_module"};
  Recorder* mRecorder = nullptr;  // owned by the processor
};

TEST_F(DebugModuleTest, ReloadReadsTheFilesThenAnnouncesTheChangeInOrder) {
  // No group file at all: the reload still announces both.
  EXPECT_TRUE(KCommandProcessor::_Process(std::string(KDebugModule::kReloadReg)));
  EXPECT_EQ(mRecorder->Seen(), (std::vector<std::string>{"ConfigChanged (absent)", "DEBUG_ReloadLogSettings"}));

  const std::string phraseBefore = KUtilities::GetInstallationKeyPhrase();
  mHome.Write("Recover.yaml", "reload_marker: from-file\n");
  mHome.Write("Debug.yaml", std::string(KUtilities::kPasswordKeyPhraseSetting) + ": new phrase of this site\n");
  KCommandProcessor::_Process(std::string(KDebugModule::kReloadReg));
  const auto seen = mRecorder->Seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], "ConfigChanged from-file");
  EXPECT_EQ(seen[3], "DEBUG_ReloadLogSettings");
  EXPECT_EQ(KUtilities::GetInstallationKeyPhrase(), "new phrase of this site");
  KUtilities::SetInstallationKeyPhrase(phraseBefore);
}

TEST_F(DebugModuleTest, ReloadMakesTheJobsThoseOfTheFileAndAnswersTheAsker) {
  KConfigManager::_ResetNodes("job");
  auto jobs = [] {
    KConfigManager::StringList ids;
    KConfigManager::_GetAllNodes("job", ids);
    ids.sort();
    return std::vector<std::string>(ids.begin(), ids.end());
  };
  KCommandObject request(KDebugModule::kReloadReg);
  request.mData.emplace("reply_queue", "tovri_client_queue.77");
  mHome.Write("Config_job.yaml", "- node_id: J1\n  node_type: job\n- node_id: J2\n  node_type: job\n");
  KCommandProcessor::_Process(request);
  KCommandProcessor::_Process(request);
  EXPECT_EQ(jobs(), (std::vector<std::string>{"J1", "J2"})) << "a second reload added the jobs again";
  mHome.Write("Config_job.yaml", "- node_id: J2\n  node_type: job\n");
  KCommandProcessor::_Process(request);
  EXPECT_EQ(jobs(), (std::vector<std::string>{"J2"})) << "a job the file lost stayed";
  // The SIGHUP form names no reply queue: no answer.
  KCommandProcessor::_Process(std::string(KDebugModule::kReloadReg));

  std::vector<std::string> answers;
  for (const std::string& seen : mRecorder->Seen())
    if (seen.compare(0, 13, "UIRequestResp") == 0) answers.push_back(seen);
  const std::string head = "UIRequestResp DEBUG_ReloadReg 0 Reloaded the configuration files in " + mHome.Path() + ": ";
  EXPECT_EQ(answers, (std::vector<std::string>{head + "2 jobs. tovri_client_queue.77",
                                               head + "2 jobs. tovri_client_queue.77",
                                               head + "1 job. tovri_client_queue.77"}));
  KConfigManager::_ResetNodes("job");
}

TEST_F(DebugModuleTest, PingFiresItsNoticeAndOtherNamesAreIgnored) {
  testsupport::EventCapture events;
  EXPECT_TRUE(KCommandProcessor::_Process(std::string(KDebugModule::kMQPing)));
  EXPECT_EQ(testsupport::EventCapture::WithCode(events.Take(), KDebugModule::kPingNotice).size(), 1u);
  KDebugModule module;
  EXPECT_TRUE(module.Process(KCommandObject("SomethingElse")));
  EXPECT_TRUE(mRecorder->Seen().empty());
}

}  // namespace
