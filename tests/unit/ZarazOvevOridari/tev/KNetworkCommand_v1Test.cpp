// The web-service module itself: its names, its start-up default, the
// transport preferences and tether hooks of "ConfigChanged", commands handed
// to workers (Process returns before the call), and Destroy, which
// interrupts a hanging call and waits for its worker, after which nothing is
// published.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/network/CurlOperations.h"
#include "ZarazOvevOridari/network/Zuravazid.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/dirs/KDirectories.h"
#include "support/OneShotServer.h"
#include "support/ScratchDir.h"

namespace {

std::atomic<int> gTetherStarts{0};
std::atomic<int> gTetherResets{0};

// Records the names of the commands it is given.
class Recorder : public KCommandModule {
 public:
  explicit Recorder(std::list<std::string> names) : mNames(std::move(names)) {}
  bool Process(const KCommandObject& command) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mSeen.push_back(command.mCommandName);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return mNames; }
  void Init() override {}
  void Destroy() override {}
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSeen;
  }

 private:
  std::list<std::string> mNames;
  std::mutex mMutex;
  std::vector<std::string> mSeen;
};

class NetworkModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    for (const char* key : {"cmd_server", "ping_server", "ipc_progress", "ssl_verify_peer", "proxy_server",
                            "proxy_authscheme", "system_id", "system_key"})
      KConfigManager::_Remove(key);
    KNetworkCommand_v1::TetherHooks hooks;
    hooks.start = [] { ++gTetherStarts; };
    hooks.resetConnection = [] { ++gTetherResets; };
    KNetworkCommand_v1::_SetTetherHooks(hooks);
    gTetherStarts = 0;
    gTetherResets = 0;
  }
  void TearDown() override {
    KNetworkCommand_v1::_SetTetherHooks({});
    Zuravazid::_SetPreferences("", "", false, true);
  }

  // "ConfigChanged" on the module: whether the tether was told to renew.
  bool ConfigChangedResets() {
    const int before = gTetherResets;
    EXPECT_TRUE(mModule.Process(KCommandObject("ConfigChanged")));
    return gTetherResets > before;
  }

  testsupport::ScratchDir mHome{"netmodule"};
  KNetworkCommand_v1 mModule;
};

TEST_F(NetworkModuleTest, TakesItsTwelveNamesInOrder) {
  EXPECT_EQ(mModule.GetCommandTypes(),
            (std::list<std::string>{"LoadConfig", "LoadUpgradeConfig", "SendSettingsToTEV", "restorecomplete",
                                    "UITEVDialogResponse", "SysInfo", "RegisterClient", "ConfigChanged",
                                    "dictionary_load", "snapshot_postsync", "snap_tev_tasks_network",
                                    "tev_reserve_bucket_ids"}));
}

TEST_F(NetworkModuleTest, InitKeepsAConfiguredCommandServer) {
  mModule.Init();
  std::string server;
  EXPECT_TRUE(KConfigManager::_Get("cmd_server", server));
  EXPECT_EQ(server, KNetworkCommand_v1::kDefaultCmdServer);
  KConfigManager::_Set("cmd_server", std::string("stage.example/cmd/"));
  mModule.Init();
  KConfigManager::_Get("cmd_server", server);
  EXPECT_EQ(server, "stage.example/cmd/");
}

TEST_F(NetworkModuleTest, ConfigChangedRenewsTheTetherOnlyWhenTheTransportChanged) {
  Zuravazid::_SetPreferences("", "", false, true);
  EXPECT_FALSE(ConfigChangedResets()) << "nothing set: the defaults";
  EXPECT_EQ(gTetherStarts, 0) << "no ping_server, no tether";

  KConfigManager::_Set("ping_server", std::string("127.0.0.1:1/ping/"));
  EXPECT_FALSE(ConfigChangedResets());
  EXPECT_EQ(gTetherStarts, 1);

  struct Case {
    const char* key;
    const char* value;  // null: removed
    bool resets;
  } cases[] = {
      {"ssl_verify_peer", "false", false},  // only "0" turns verification off
      {"ssl_verify_peer", "0", true},
      {"ssl_verify_peer", "0", false},
      {"ssl_verify_peer", nullptr, true},
      {"ipc_progress", "0", true},  // its presence counts, not its value
      {"ipc_progress", "1", false},
      {"proxy_server", "http://127.0.0.1:3128", true},
      {"proxy_authscheme", "none", true},
      {"proxy_authscheme", "none", false},
  };
  for (const Case& c : cases) {
    if (c.value) KConfigManager::_Set(c.key, std::string(c.value));
    else KConfigManager::_Remove(c.key);
    EXPECT_EQ(ConfigChangedResets(), c.resets) << c.key << "=" << (c.value ? c.value : "(removed)");
  }
}

TEST_F(NetworkModuleTest, DestroyInterruptsHangingCallsAndPublishesNothingAfter) {
  // A readable CA bundle, so the calls get as far as the handshake.
  const std::string bundle = CurlEasyOperation::_CertFileLocation();
  ASSERT_EQ(bundle, mHome / "ca-bundle.crt");
  std::ifstream system("/etc/ssl/certs/ca-certificates.crt");
  ASSERT_TRUE(system) << "no system CA bundle to copy";
  mHome.Write("ca-bundle.crt", std::string(std::istreambuf_iterator<char>(system), {}));
  testsupport::SilentServer tev;  // a TLS handshake waits on it for ever
  KConfigManager::_Set("cmd_server", "127.0.0.1:" + std::to_string(tev.Port()) + "/cmd/");
  KConfigManager::_Set("system_id", std::string("S1"));
  KConfigManager::_Set("system_key", std::string("key"));
  KCommandProcessor::_Init(false);
  auto* recorder = new Recorder({"ConfigLoaded", "Registration"});
  auto* module = new KNetworkCommand_v1();
  KCommandProcessor::_RegisterCommandModule(recorder, false);
  KCommandProcessor::_RegisterCommandModule(module, true);

  // The calls hang on the silent server: had Process waited for them, it
  // would not return.
  EXPECT_TRUE(KCommandProcessor::_Process(KCommandObject("LoadConfig")));
  EXPECT_TRUE(KCommandProcessor::_Process(KCommandObject("LoadConfig")));
  EXPECT_FALSE(module->WaitForWorkers(std::chrono::milliseconds(300))) << "the calls hang on the silent server";

  module->Destroy();
  EXPECT_TRUE(module->WaitForWorkers(std::chrono::milliseconds(0))) << "Destroy returned before its workers ended";
  EXPECT_TRUE(recorder->Seen().empty());
  KCommandProcessor::_Destroy();
}

TEST_F(NetworkModuleTest, NamesWithoutAHandlerAreAcceptedAndIgnored) {
  EXPECT_TRUE(mModule.Process(KCommandObject("NoSuchCommand")));
  EXPECT_TRUE(mModule.WaitForWorkers(std::chrono::milliseconds(0)));
  EXPECT_TRUE(mModule.AsyncProcess(KCommandObject("NoSuchCommand")));
}

}  // namespace
