// The web-service call and its handlers where no network is involved: a
// missing server address, the override file (its size limits, the one path
// it answers), "LoadConfig" without an identity and with an override
// (job nodes built, local-only settings dropped), "RegisterClient" with an
// identity and with a call that fails, and what the decoder keeps of
// earlier pairs and writes to the debug log. (Calls over the network run
// against the Tev double in the shell tests.)
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/dirs/KDirectories.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"

namespace {

const int gUseShippedConfig = setenv("KAPPDIR", TOVRI_BIN_DIR, 0);

// Keeps a copy of each answer command it is given (and frees their nodes).
class AnswerRecorder : public KCommandModule {
 public:
  ~AnswerRecorder() override {
    for (auto& answer : mAnswers)
      for (auto& node : answer.mNodes) delete node.second;
  }
  bool Process(const KCommandObject& command) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mAnswers.push_back(command);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"ConfigLoaded", "Registration"}; }
  void Init() override {}
  void Destroy() override {}
  std::vector<KCommandObject> mAnswers;

 private:
  std::mutex mMutex;
};

class CallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)gUseShippedConfig;
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    for (const char* key : {"cmd_server", "system_id", "system_key", "configuration_override_path",
                            "configuration_stash_path", "proxy_server", "proxy_authscheme"})
      KConfigManager::_Remove(key);
    KCommandProcessor::_Init(false);
    mRecorder = new AnswerRecorder();
    KCommandProcessor::_RegisterCommandModule(mRecorder, false);
    mEvents.Take();
  }
  void TearDown() override { KCommandProcessor::_Destroy(); }

  void SetIdentity() {
    KConfigManager::_Set("system_id", std::string("S1"));
    KConfigManager::_Set("system_key", std::string("scrambled"));
  }
  // A WS call of "config/info_v3" (or `path`) into a fresh answer.
  bool Call(KCommandObject& out, const std::string& path = KNetworkCommand_v1::kConfigInfoPath) {
    return mModule.WS(out, "cmd_server", path, "", out, "", "", KNetworkCommand_v1::kTextPlain, -1, true);
  }

  testsupport::ScratchDir mHome{"netcalls"};
  testsupport::EventCapture mEvents;
  KNetworkCommand_v1 mModule;
  AnswerRecorder* mRecorder = nullptr;
};

TEST_F(CallsTest, NoServerAddressSendsNothing) {
  KCommandObject out("x");
  EXPECT_FALSE(Call(out, "register/system_v3"));
  EXPECT_EQ(out.mData, (KCommandObject::DataMap{{"code", "0"}, {"status", "5000"}}));
  EXPECT_TRUE(testsupport::EventCapture::Notices(mEvents.Take()).empty());
}

TEST_F(CallsTest, TheOverrideFileAnswersUpToItsLimit) {
  const std::string body = "status=7&a=1&pad=";
  const std::string fits = body + std::string(10240 - body.size(), 'x');
  KConfigManager::_Set("configuration_override_path", mHome.Write("override", fits));
  KCommandObject out("x");
  EXPECT_TRUE(Call(out));
  EXPECT_EQ(out.mData.find("status")->second, "7") << "taken as it stands";
  EXPECT_EQ(out.mData.count("tev_receive_ts"), 1u);

  struct Case {
    const char* what;
    std::string content;
    std::string path;
  } ignored[] = {
      {"one byte too many", fits + "x", KNetworkCommand_v1::kConfigInfoPath},
      {"empty", "", KNetworkCommand_v1::kConfigInfoPath},
      {"another path", body, "config/upgrade_v2"},
  };
  for (const Case& c : ignored) {
    KConfigManager::_Set("configuration_override_path", mHome.Write("override", c.content));
    KCommandObject failed("x");
    // Ignored: the call goes on and finds no server address.
    EXPECT_FALSE(Call(failed, c.path)) << c.what;
    EXPECT_EQ(failed.mData.find("code")->second, "0") << c.what;
  }
  ASSERT_EQ(0, mkfifo((mHome / "fifo").c_str(), 0600));
  KConfigManager::_Set("configuration_override_path", mHome / "fifo");
  KCommandObject fifo("x");
  EXPECT_FALSE(Call(fifo)) << "a pipe is not read (nor waited on)";
}

TEST_F(CallsTest, LoadConfigNeedsBothHalvesOfTheIdentity) {
  for (const char* present : {"", "system_id", "system_key"}) {
    KConfigManager::_Remove("system_id");
    KConfigManager::_Remove("system_key");
    if (*present) KConfigManager::_Set(present, std::string("v"));
    EXPECT_FALSE(mModule.HandleLoadConfigEvent(KCommandObject("LoadConfig"))) << present;
    const auto notices = testsupport::EventCapture::Notices(mEvents.Take());
    ASSERT_EQ(notices.size(), 1u) << present;
    EXPECT_EQ(notices[0].code, 71051);
    EXPECT_TRUE(notices[0].fields.empty());
  }
  EXPECT_TRUE(mRecorder->mAnswers.empty());
}

TEST_F(CallsTest, LoadConfigPublishesTheOverrideWithoutLocalSettings) {
  SetIdentity();
  KConfigManager::_Set("configuration_override_path",
                       mHome.Write("override",
                                   "{\"status\":\"0\",\"sync_schedule_id\":\"J1\",\"sync_src_path\":\"/a\","
                                   "\"ssl_verify_peer\":\"0\",\"configuration_stash_path\":\"/tmp/x\","
                                   "\"configuration_override_path\":\"/tmp/y\","
                                   "\"mount_program\":\"/tmp/m\",\"unmount_program\":\"/tmp/u\"}"));
  EXPECT_TRUE(mModule.HandleLoadConfigEvent(KCommandObject("LoadConfig")));
  ASSERT_EQ(mRecorder->mAnswers.size(), 1u);
  const KCommandObject& loaded = mRecorder->mAnswers[0];
  EXPECT_EQ(loaded.mCommandName, "ConfigLoaded");
  for (const char* key : {"ssl_verify_peer", "configuration_stash_path", "configuration_override_path",
                          "mount_program", "unmount_program"})
    EXPECT_EQ(loaded.mData.count(key), 0u) << key;
  EXPECT_EQ(loaded.mData.find("status")->second, "0");
  ASSERT_EQ(loaded.mNodes.size(), 1u);
  EXPECT_EQ(loaded.mNodes.begin()->second->mId, "J1");
}

TEST_F(CallsTest, RegistrationAnswersAtOnceWithAnIdentity) {
  SetIdentity();
  KCommandObject request("RegisterClient");
  request.mData.emplace("user", "u");
  EXPECT_TRUE(mModule.HandleRegistrationEvent(request));
  ASSERT_EQ(mRecorder->mAnswers.size(), 1u);
  EXPECT_EQ(mRecorder->mAnswers[0].mCommandName, "Registration");
  EXPECT_EQ(mRecorder->mAnswers[0].mData, (KCommandObject::DataMap{{"status", "-1"}}));
}

TEST_F(CallsTest, AFailedRegistrationIsPublishedAndTheProxyKept) {
  KConfigManager::_Set("proxy_server", std::string("old:3128"));
  KCommandObject request("RegisterClient");
  request.mData.emplace("user", "u");
  request.mData.emplace("pass", "p");
  request.mData.emplace("proxy_server", "");
  request.mData.emplace("proxy_authscheme", "basic");
  EXPECT_TRUE(mModule.HandleRegistrationEvent(request));
  ASSERT_EQ(mRecorder->mAnswers.size(), 1u);
  EXPECT_EQ(mRecorder->mAnswers[0].mData, (KCommandObject::DataMap{{"code", "0"}, {"status", "5000"}}));
  EXPECT_FALSE(KConfigManager::_Have("proxy_server")) << "an empty value removes it";
  std::string scheme;
  EXPECT_TRUE(KConfigManager::_Get("proxy_authscheme", scheme));
  EXPECT_EQ(scheme, "basic");
}

TEST_F(CallsTest, TheDecoderKeepsEarlierPairsUnlessNoReaderTakesTheBody) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    KCommandObject::DataMap expected;
  } cases[] = {
      {"{\"a\":\"1\"}", {{"a", "1"}, {"earlier", "e"}}},
      {"status: \"0\"\npayload:\n  a: \"1\"\n", {{"a", "1"}, {"earlier", "e"}, {"status", "0"}}},
      {"a=1&b=2\0c=3"s, {{"a", "1"}, {"b", "2"}}},  // a NUL ends the pairs
  };
  for (const Case& c : cases) {
    KCommandObject answer;
    answer.mData.emplace("earlier", "e");
    KNetworkCommand_v1::Parse(c.body.data(), static_cast<int32_t>(c.body.size()), answer);
    EXPECT_EQ(answer.mData, c.expected) << c.body;
  }
}

TEST_F(CallsTest, TheDecoderLogsNoAnswerText) {
  const bool all[KDebugLevelCount] = {true, true, true};
  KEventPublisher::_GetInstance()->SetComponentLevels(knetwork::Component(), all);
  const std::string body = "auth_key=sekrit&status=0";
  KCommandObject answer;
  KNetworkCommand_v1::Parse(body.data(), static_cast<int32_t>(body.size()), answer);
  EXPECT_EQ(answer.mData.find("auth_key")->second, "sekrit");
  const auto lines = testsupport::EventCapture::DebugLines(mEvents.Take());
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.find("sekrit"), std::string::npos) << line;
}

}  // namespace
