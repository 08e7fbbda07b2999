// The Tev service handlers where no network is involved: each one without
// an identity (what it logs or raises, that nothing is sent or retried, and
// that the restore-point request is answered all the same, with its ids),
// the retry timer a failed call arms under the command's name, the manual
// upgrade check, the proxy as Tev is told it, and the customer dictionary
// commands that download nothing (not allowed, no address, not https, the
// loaded version), which write no file. (The calls themselves run against
// the Tev double in the shell tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/dirs/KDirectories.h"
#include "support/CommandTimers.h"
#include "support/EventCapture.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

const int gUseShippedConfig = setenv("KAPPDIR", TOVRI_BIN_DIR, 0);

using Data = KCommandObject::DataMap;

// Keeps a copy of every command but events (and frees their nodes).
class Published : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    if (command.mCommandName == KEvent::kCommandName) return true;
    std::lock_guard<std::mutex> lock(mMutex);
    mCommands.push_back(command);
    for (auto& node : command.mNodes) delete node.second;
    mCommands.back().mNodes.clear();
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"*"}; }
  void Init() override {}
  void Destroy() override {}
  bool ReadsEventPairs() const override { return false; }
  std::vector<KCommandObject> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::move(mCommands);
  }

 private:
  std::mutex mMutex;
  std::vector<KCommandObject> mCommands;
};

const char* const kRetried[] = {"SendSettingsToTEV", "SysInfo", "restorecomplete"};

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)gUseShippedConfig;
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    for (const char* key : {"cmd_server", "wsapi_server", "system_id", "system_key", "manual_upgrade_check",
                            "dictionary_update_allowed", "proxy_server"})
      KConfigManager::_Remove(key);
    KCommandProcessor::_Init(false);
    mPublished = new Published();
    KCommandProcessor::_RegisterCommandModule(mPublished, false);
    SetDebugLevels(true);
    mEvents.Take();
  }
  void TearDown() override {
    SetDebugLevels(false);
    for (const char* name : kRetried) KCommandProcessor::_DeleteCommandTimer(name);
    KCommandProcessor::_Destroy();
  }

  static void SetDebugLevels(bool on) {
    const bool levels[KDebugLevelCount] = {on, on, on};
    KEventPublisher::_GetInstance()->SetComponentLevels(knetwork::Component(), levels);
  }
  static void SetIdentity() {
    KConfigManager::_Set("system_id", std::string("S1"));
    KConfigManager::_Set("system_key", std::string("scrambled"));
  }
  static KCommandObject Command(const std::string& name, const Data& data = {}) {
    KCommandObject command(name);
    command.mData = data;
    return command;
  }

  testsupport::ScratchDir mHome{"netservices"};
  testsupport::EventCapture mEvents;
  KNetworkCommand_v1 mModule;
  Published* mPublished = nullptr;
};

TEST_F(ServicesTest, WithoutAnIdentityNothingIsSentOrRetried) {
  struct Case {
    const char* name;
    const char* debugLine;  // the line that says why, or null
    long long notice;       // the event that says why, or 0
  } cases[] = {
      {"SendSettingsToTEV", "Missing id and auth key for settings publish", 0},
      {"SysInfo", "Missing id and auth key for sysinfo publish", 0},
      {"snapshot_postsync", "Missing id and auth key for sysinfo publish", 0},
      {"restorecomplete", nullptr, 71051},
      {"LoadUpgradeConfig", nullptr, 72051},
      {"UITEVDialogResponse", nullptr, 78051},
      {"snap_tev_tasks_network", "Missing id and auth key for TEV snapshot", 0},
  };
  // Neither half of the identity is enough.
  for (const char* present : {"", "system_id", "system_key"}) {
    KConfigManager::_Remove("system_id");
    KConfigManager::_Remove("system_key");
    if (*present) KConfigManager::_Set(present, std::string("v"));
    for (const Case& c : cases) {
      const std::string what = std::string(c.name) + " with [" + present + "]";
      EXPECT_FALSE(mModule.AsyncProcess(Command(c.name, {{"job_hashid", "J"}, {"task_hashid", "T"}}))) << what;
      const auto fired = mEvents.Take();
      const auto lines = testsupport::EventCapture::DebugLines(fired);
      const auto notices = testsupport::EventCapture::Notices(fired);
      if (c.debugLine) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.debugLine), lines.end()) << what;
        EXPECT_TRUE(notices.empty()) << what;
      } else {
        ASSERT_EQ(notices.size(), 1u) << what;
        EXPECT_EQ(notices[0].code, c.notice) << what;
        EXPECT_TRUE(notices[0].fields.empty()) << what;
      }
      EXPECT_FALSE(testsupport::CommandTimerPending(c.name)) << what << ": a retry was armed";
      const auto published = mPublished->Take();
      if (std::string(c.name) != "snap_tev_tasks_network") {
        EXPECT_TRUE(published.empty()) << what;
        continue;
      }
      // The job manager hears why, under the ids it waits for.
      ASSERT_EQ(published.size(), 1u) << what;
      EXPECT_EQ(published[0].mCommandName, "snap_tev_tasks_response");
      EXPECT_EQ(published[0].mData,
                (Data{{"code", "0"}, {"job_hashid", "J"}, {"status", "5000"}, {"task_hashid", "T"}}));
    }
  }
  // The dialog's trace line comes before its refusal.
  mModule.HandleTEVDialogResponseEvent(Command("UITEVDialogResponse"));
  const auto fired = mEvents.Take();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(testsupport::EventCapture::DebugLines(fired), std::vector<std::string>{"Create an upgrade prompt..."});
  EXPECT_EQ(fired[1].code, 78051);
}

TEST_F(ServicesTest, AFailedCallIsRetriedUnderTheCommandsNameAndNothingFollows) {
  SetIdentity();  // no server address: every call fails without a request
  for (const char* name : kRetried) {
    EXPECT_TRUE(mModule.AsyncProcess(Command(name, {{"runasu", "u"}}))) << name;
    EXPECT_TRUE(testsupport::CommandTimerPending(name)) << name << ": no retry armed";
  }
  // Neither "LoadUpgradeConfig" (after SysInfo) nor "LoadConfig" (after
  // restorecomplete) follows a failure.
  EXPECT_TRUE(mPublished->Take().empty());

  // Sent once: the dialog answer and the post-sync notice.
  EXPECT_TRUE(mModule.AsyncProcess(Command("UITEVDialogResponse", {{"btnreply", "OK"}})));
  EXPECT_FALSE(mModule.AsyncProcess(Command("snapshot_postsync", {{"type", "t"}, {"volume", "v"}})));
  for (const char* name : {"UITEVDialogResponse", "snapshot_postsync"})
    EXPECT_FALSE(testsupport::CommandTimerPending(name)) << name;
  EXPECT_TRUE(mPublished->Take().empty());
}

TEST_F(ServicesTest, TheManualCheckIsSentOnlyForExactlyTrue) {
  SetIdentity();
  struct Case {
    const char* setting;  // null: absent
    bool manual;
  } cases[] = {{"true", true}, {"TRUE", false}, {"yes", false}, {"1", false}, {nullptr, false}};
  for (const Case& c : cases) {
    const std::string what = c.setting ? c.setting : "(absent)";
    if (c.setting)
      KConfigManager::_Set("manual_upgrade_check", std::string(c.setting));
    else
      KConfigManager::_Remove("manual_upgrade_check");
    EXPECT_TRUE(mModule.AsyncProcess(Command("LoadUpgradeConfig", {{"ignored", "x"}}))) << what;
    const auto published = mPublished->Take();
    ASSERT_EQ(published.size(), 1u) << what;
    EXPECT_EQ(published[0].mCommandName, "UpgradeConfigLoaded");
    // The call fails (no server address) and is published all the same.
    Data expected{{"code", "0"}, {"status", "5000"}};
    if (c.manual) expected.emplace("manual_upgrade_check", "1");
    EXPECT_EQ(published[0].mData, expected) << what;
  }
}

TEST_F(ServicesTest, EveryRestorePointRequestIsAnsweredWithItsIds) {
  SetIdentity();
  struct Case {
    const char* what;
    Data request;
    Data answer;
  } cases[] = {
      {"no document",
       {{"job_hashid", "J"}, {"task_hashid", "T"}},
       {{"code", "0"}, {"job_hashid", "J"}, {"status", "5000"}, {"task_hashid", "T"}}},
      {"no server address",
       {{"job_hashid", "J"}, {"task_hashid", "T"}, {"postsync_snapshot_volumes", "{}"}},
       {{"code", "0"}, {"job_hashid", "J"}, {"status", "5000"}, {"task_hashid", "T"}}},
      {"one id only", {{"job_hashid", "J"}}, {{"code", "0"}, {"job_hashid", "J"}, {"status", "5000"}}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(mModule.HandleTEVSnapshotEvent(Command("snap_tev_tasks_network", c.request))) << c.what;
    const auto published = mPublished->Take();
    ASSERT_EQ(published.size(), 1u) << c.what;
    EXPECT_EQ(published[0].mCommandName, "snap_tev_tasks_response") << c.what;
    EXPECT_EQ(published[0].mData, c.answer) << c.what;
  }
}

TEST_F(ServicesTest, TevIsToldTheProxyWithoutItsUserInformation) {
  struct Case {
    const char* proxy;
    const char* sent;
  } cases[] = {
      {"http://user:pw@proxy.example:3128", "http://proxy.example:3128"},
      {"http://user:pw@proxy.example:3128/", "http://proxy.example:3128"},
      {"socks5://u@10.0.0.1:1080", "socks5://10.0.0.1:1080"},
      {"user:pw@proxy.example:8080", "proxy.example:8080"},
      // A password with an unescaped "@" or "/" is dropped whole.
      {"http://user:p@ss/w@proxy.example:3128", "http://proxy.example:3128"},
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"proxy.example:3128", "proxy.example:3128"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KNetworkCommand_v1::_ProxyWithoutUserInfo(c.proxy), c.sent) << c.proxy;
}

TEST_F(ServicesTest, DictionaryOffersThatDownloadNothingWriteNothing) {
  const std::string target = KOutputDictionary::_GetTmpPath();
  const std::string asked = mHome / "asked-for";
  const std::string loaded = KOutputDictionary::_GetInstance()->GetDictionaryVersion();
  const std::string plain = "http://127.0.0.1:1/dict.yaml";
  struct Case {
    const char* what;
    const char* allowed;  // "dictionary_update_allowed", null: absent
    Data command;
    bool refusedAsBadAddress;
  } cases[] = {
      {"not allowed", "no", {{"customer_dictionary_url", "https://127.0.0.1:1/d"}}, false},
      {"no address", nullptr, {{"customer_dictionary_version", "9"}}, false},
      {"the loaded version", nullptr, {{"customer_dictionary_url", plain}, {"customer_dictionary_version", loaded}},
       false},
      {"not https", nullptr, {{"customer_dictionary_url", plain}}, true},
      {"allowed unless exactly no", "No", {{"customer_dictionary_url", plain}}, true},
  };
  for (const Case& c : cases) {
    if (c.allowed)
      KConfigManager::_Set("dictionary_update_allowed", std::string(c.allowed));
    else
      KConfigManager::_Remove("dictionary_update_allowed");
    Data data = c.command;
    data.emplace("customer_dictionary_path", asked);
    EXPECT_TRUE(mModule.HandleDictionaryLoadEvent(Command("dictionary_load", data))) << c.what;
    const auto notices = testsupport::EventCapture::Notices(mEvents.Take());
    if (c.refusedAsBadAddress) {
      ASSERT_EQ(notices.size(), 1u) << c.what;
      EXPECT_EQ(notices[0].code, 20001) << c.what;
      EXPECT_EQ(notices[0].fields,
                (std::vector<std::string>{"http", "2102", "Download Customer Dictionary failed", target}))
          << c.what;
    } else {
      EXPECT_TRUE(notices.empty()) << c.what;
    }
    EXPECT_TRUE(mPublished->Take().empty()) << c.what;
    EXPECT_FALSE(testsupport::PathExists(target)) << c.what;
    EXPECT_FALSE(testsupport::PathExists(asked)) << c.what;
  }
}

}  // namespace
