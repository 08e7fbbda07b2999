// The service's module table and start: which modules receive the shared
// command names and in what order, the test modules coming first only under
// the test framework, and the stored jobs coming into use only for a system
// with an identity, once its first configuration call failed. (The queues
// and the whole life cycle are exercised with the real daemon by the shell
// tests.)
#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "KCommandFramework/logging/KStdioModule.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/bucket/KCustomerLogger.h"
#include "ZarazOvevOridari/bucket/KLogListener.h"
#include "ZarazOvevOridari/command/KDebugModule.h"
#include "ZarazOvevOridari/command/KUIProxyModule.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/command/ZarazOvevOridariSetup.h"
#include "ZarazOvevOridari/handlers/KBucketHandOver.h"
#include "ZarazOvevOridari/handlers/KhypervCentral.h"
#include "ZarazOvevOridari/handlers/KvmwareCentral.h"
#include "ZarazOvevOridari/schedule/KchedulerModule.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "ZarazOvevOridari/testing/KTestUtilities.h"
#include "platform/dirs/KDirectories.h"
#include "support/CommandTimers.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"

namespace {

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    KCommandProcessor::_Init(false);
  }
  void TearDown() override { KCommandProcessor::_Destroy(); }

  // The dispatch list of a name, as type names.
  static std::vector<std::string> Receivers(const std::string& name) {
    std::vector<std::string> out;
    auto found = KCommandProcessor::_mInstance->mModules.find(name);
    if (found == KCommandProcessor::_mInstance->mModules.end()) return out;
    for (KCommandModule* module : found->second) {
      const std::string type = typeid(*module).name();
      // The test program's own event capture may listen too.
      if (type.find("testsupport") == std::string::npos) out.push_back(type);
    }
    return out;
  }
  template <class... Modules>
  static std::vector<std::string> Types() {
    return {typeid(Modules).name()...};
  }

  testsupport::ScratchDir mHome{"service_setup"};
};

TEST_F(SetupTest, SharedNamesReachTheModulesInTableOrder) {
  ZarazOvevOridariSetup::_RegisterServiceModules(false);
  EXPECT_EQ(Receivers("ConfigChanged"),
            (Types<KJobManager, KConfigCommand_v1, KNetworkCommand_v1, KUIProxyModule, KBucketManager>()));
  EXPECT_EQ(Receivers("KEvent"),
            (Types<KJobManager, KLoggerModule, KCustomerLogger, KStdioModule, KUIProxyModule>()));
  EXPECT_EQ(Receivers("UILoginResponse"), (Types<KchedulerModule, KConfigCommand_v1>()));
  EXPECT_EQ(Receivers("Startup"), (Types<KConfigCommand_v1, KUIProxyModule>()));
  EXPECT_EQ(Receivers("TaskState"), (Types<KJobManager, KvmwareCentral>()));
  EXPECT_EQ(Receivers("DEBUG_ReloadLogSettings"), (Types<KLoggerModule, KCustomerLogger>()));
  EXPECT_EQ(Receivers("DEBUG_ReloadReg"), (Types<KDebugModule>()));
  EXPECT_EQ(Receivers("LogV2"), (Types<KLogListener>()));
  EXPECT_EQ(Receivers("reserve_bucket_ids"), (Types<KBucketManager>()));
  EXPECT_TRUE(Receivers("*").empty());
  EXPECT_TRUE(Receivers("TestComponents").empty());
  // No module takes a user-interface name: the outbound queue module does.
  for (const char* name : {"UiRestart", "RequestCredentials", "UIRegistrationResp"})
    EXPECT_TRUE(Receivers(name).empty()) << name;
}

TEST_F(SetupTest, TestModulesComeFirstUnderTheTestFramework) {
  ZarazOvevOridariSetup::_RegisterServiceModules(true);
  EXPECT_EQ(Receivers("*"), (Types<KTestUtilities::KOutputModule>()));
  EXPECT_EQ(Receivers("TestComponents"), (Types<KTestUtilities::KCommand>()));
  EXPECT_EQ(Receivers("UILoginResponse"), (Types<KchedulerModule, KConfigCommand_v1>()));
}

TEST_F(SetupTest, TheHypervCentralModuleTakesDeliveriesFromItsRegistration) {
  ZarazOvevOridariSetup::_RegisterServiceModules(false);
  EXPECT_EQ(Receivers("hv_sinfo_delivery"), (Types<KhypervCentral>()));
  std::vector<std::string> published;
  _SetBucketPublisher([&published](const std::string& type, const KBucketRecord&) { published.push_back(type); });
  KCommandObject batch("hv_sinfo_delivery");
  batch.mData = {{"osname", "W"}, {"complete", ""}};
  EXPECT_TRUE(KCommandProcessor::_Process(batch));
  _SetBucketPublisher(KBucketPublisher());
  EXPECT_EQ(published, std::vector<std::string>{"hyperv_detail_v1"});
}

TEST_F(SetupTest, TheVmwareCentralModuleTakesDeliveriesFromItsRegistration) {
  ZarazOvevOridariSetup::_RegisterServiceModules(false);
  EXPECT_EQ(Receivers("vmw_sinfo_delivery"), (Types<KvmwareCentral>()));
  EXPECT_EQ(Receivers("vmw_disk_delivery"), (Types<KvmwareCentral>()));
  std::vector<std::string> published;
  _SetBucketPublisher([&published](const std::string& type, const KBucketRecord&) { published.push_back(type); });
  KCommandObject piece("vmw_sinfo_delivery");
  piece.mData = {{"apiversion", "7.0"}, {"complete", ""}};
  EXPECT_TRUE(KCommandProcessor::_Process(piece));
  _SetBucketPublisher(KBucketPublisher());
  EXPECT_EQ(published, std::vector<std::string>{"vmware_detail_v1"});
}

// Writes down "ConfigReady" with what the store then holds, and
// "RequestCredentials".
class ReadyRecorder : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (command.mCommandName == "RequestCredentials") {
      mSeen.push_back(command.mCommandName);
      return true;
    }
    KConfigManager::StringList jobs;
    KConfigManager::_GetAllNodes("job", jobs);
    std::string marker = "(absent)";
    KConfigManager::_Get("system_marker", marker);
    mSeen.push_back(command.mCommandName + " jobs=" + std::to_string(jobs.size()) + " system=" + marker);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"ConfigReady", "RequestCredentials"}; }
  void Init() override {}
  void Destroy() override {}
  std::mutex mMutex;
  std::vector<std::string> mSeen;
};

class StoredJobsTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    mHome.Write("Config.yaml", "job:\n  - j1\n");
    mHome.Write("Config_job.yaml", "- node_id: j1\n  node_type: job\n  name: nightly\n");
  }
  void TearDown() override {
    SetupTest::TearDown();
    for (const char* key : {"system_id", "system_key", "syshello_delay", "system_marker"}) KConfigManager::_Remove(key);
    KConfigManager::_ResetNodes("job");
  }
  ReadyRecorder* Start() {
    ZarazOvevOridariSetup::_RegisterServiceModules(false);
    auto* recorder = new ReadyRecorder();
    KCommandProcessor::_RegisterCommandModule(recorder, true);
    mSetup.Start();
    return recorder;
  }
  ZarazOvevOridariSetup mSetup;
};

TEST_F(StoredJobsTest, WithoutAnIdentityTheStartOnlyAsksForOne) {
  mHome.Write("System.yaml", "system_marker: recalled\n");
  testsupport::EventCapture events;
  ReadyRecorder* recorder = Start();
  EXPECT_EQ(recorder->mSeen, (std::vector<std::string>{"RequestCredentials"}));
  EXPECT_FALSE(testsupport::CommandTimerPending("PublishSystemHello"));
  std::string marker;
  EXPECT_TRUE(KConfigManager::_Get("system_marker", marker));
  EXPECT_EQ(testsupport::EventCapture::WithCode(events.Take(), ZarazOvevOridariSetup::kStartNotice).size(), 1u);
}

TEST_F(StoredJobsTest, TheFirstFailedDeliveryBringsTheStoredJobsIntoUse) {
  mHome.Write("System.yaml", "system_id: S1\nsystem_key: k\nsyshello_delay: \"0-0\"\nsystem_marker: recalled\n");
  ReadyRecorder* recorder = Start();
  EXPECT_TRUE(recorder->mSeen.empty());
  EXPECT_TRUE(testsupport::CommandTimerPending("PublishSystemHello"));
  // The web-service client's answer to a call that failed on the way.
  KCommandObject failed("ConfigLoaded");
  failed.mData = {{"status", "5000"}, {"code", "2001"}};
  KCommandProcessor::_Process(failed);
  KCommandProcessor::_Process(failed);
  EXPECT_EQ(recorder->mSeen, (std::vector<std::string>{"ConfigReady jobs=1 system=recalled"}));
  EXPECT_TRUE(testsupport::CommandTimerPending("LoadConfig"));
}

}  // namespace

namespace {

// Writes down the commands the completion of an upgrade sends, with their
// pairs.
class UpgradeRecorder : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    std::lock_guard<std::mutex> lock(mMutex);
    std::string line = command.mCommandName;
    for (const auto& pair : command.mData) line += " " + pair.first + "=" + pair.second;
    mSeen.push_back(line);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"UiRestart", "UpgradeClientUi"}; }
  void Init() override {}
  void Destroy() override {}
  std::mutex mMutex;
  std::vector<std::string> mSeen;
};

TEST_F(SetupTest, StartFinishesAnInterruptedUpgrade) {
  struct Case {
    const char* upgrading;
    const char* wanted;   // "upgrade_version"
    const char* uiPath;   // "client_download_ui_path"
    bool pauseEnds;       // what the pause answers
    bool failed;          // notices 218 and 70001
    std::vector<std::string> commands;
    bool paused;
    bool cleared;         // the markers afterwards
  };
  const Case cases[] = {
      {"true", "6.0.1609", "", true, false, {"UiRestart"}, true, true},
      {"true", "6.0.1610", "", true, true, {"UiRestart"}, true, true},
      {"true", "6.0.1700", "", true, true, {"UiRestart"}, true, true},
      {"true", "", "", true, false, {"UiRestart"}, true, true},
      {"true", "6.0.1609", "", false, false, {"UiRestart"}, true, false},
      {"true", "6.0.1609", "/x/ui.pkg", true, false,
       {"UpgradeClientUi client_download_ui_url=file:///x/ui.pkg"}, false, true},
      {"TRUE", "6.0.1609", "", true, false, {}, false, false},
      {"yes", "6.0.1609", "", true, false, {}, false, false},
      {"false", "6.0.1609", "/x/ui.pkg", true, false,
       {"UpgradeClientUi client_download_ui_url=file:///x/ui.pkg"}, false, false},
  };
  auto* recorder = new UpgradeRecorder();
  KCommandProcessor::_RegisterCommandModule(recorder, true);
  for (const Case& c : cases) {
    const std::string label = std::string(c.upgrading) + "/" + c.wanted + "/" + c.uiPath + (c.pauseEnds ? "" : "/stopped");
    for (const char* key : {"upgrading", "upgrade_version", "client_download_ui_path", "client_ui_version"})
      KConfigManager::_Remove(key);
    mHome.Write("System.yaml", std::string("upgrading: \"") + c.upgrading + "\"\n");
    std::string config = "client_ui_version: \"5.9\"\n";
    if (*c.wanted) config += std::string("upgrade_version: \"") + c.wanted + "\"\n";
    if (*c.uiPath) config += std::string("client_download_ui_path: \"") + c.uiPath + "\"\n";
    mHome.Write("Config.yaml", config);
    const std::string systemBefore = mHome.Read("System.yaml");

    std::vector<int> pauses;
    ZarazOvevOridariSetup setup;
    setup.SetUpgradePause([&](int seconds) {
      pauses.push_back(seconds);
      return c.pauseEnds;
    });
    {
      std::lock_guard<std::mutex> lock(recorder->mMutex);
      recorder->mSeen.clear();
    }
    testsupport::EventCapture events;
    setup.Start();
    const auto fired = events.Take();

    EXPECT_EQ(recorder->mSeen, c.commands) << label;
    EXPECT_EQ(pauses, c.paused ? std::vector<int>{1000} : std::vector<int>{}) << label;
    EXPECT_EQ(testsupport::EventCapture::WithCode(fired, ZarazOvevOridariSetup::kUpgradeFailedNotice).size(),
              c.failed ? 1u : 0u)
        << label;
    const auto versions = testsupport::EventCapture::WithCode(fired, 70001);
    ASSERT_EQ(versions.size(), c.failed ? 1u : 0u) << label;
    if (c.failed) {
      EXPECT_EQ(versions[0].fields, (std::vector<std::string>{c.wanted, "6.0.1610"})) << label;
    }

    std::string upgrading, wanted, uiVersion;
    KConfigManager::_Get("upgrading", upgrading);
    KConfigManager::_Get("upgrade_version", wanted);
    KConfigManager::_Get("client_ui_version", uiVersion);
    if (c.cleared) {
      EXPECT_EQ(upgrading, "false") << label;
      EXPECT_EQ(wanted, "") << label;
      EXPECT_EQ(uiVersion, "") << label;
      EXPECT_EQ(mHome.Read("System.yaml").find("upgrading: \"true\""), std::string::npos) << label;
    } else {
      EXPECT_EQ(upgrading, c.upgrading) << label;
      EXPECT_EQ(wanted, c.wanted) << label;
      if (std::string(c.upgrading) != "true") {
        EXPECT_EQ(mHome.Read("System.yaml"), systemBefore) << label << ": nothing written";
        EXPECT_EQ(uiVersion, "5.9") << label;
      }
    }
  }
}

}  // namespace
