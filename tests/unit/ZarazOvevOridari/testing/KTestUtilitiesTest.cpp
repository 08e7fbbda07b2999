// The test-framework modules: the enabled-component rules of "TestComponents"
// (a "*" that empties the set acts before the other pairs), publishing as
// "TestDebug" only for enabled components, the masking of secrets in the text
// forms handed to the harness, and the "ktest" log that --testlog selects.
#include <gtest/gtest.h>

#include <glob.h>

#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/testing/KTestUtilities.h"
#include "platform/dirs/KDirectories.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

using KTestUtilities::KCommand;

void Components(std::initializer_list<std::pair<const std::string, std::string>> pairs) {
  KCommandObject command(KTestUtilities::kTestComponents);
  command.mData = KCommandObject::DataMap(pairs);
  KCommand::HandleTestComponents(command);
}

TEST(TestComponents, EnablingRules) {
  KCommand::_Reset();
  Components({{"a", "true"}, {"b", "TRUE"}, {"c", "1"}});
  EXPECT_TRUE(KCommand::IsComponentEnabled("a"));
  EXPECT_FALSE(KCommand::IsComponentEnabled("b"));
  EXPECT_FALSE(KCommand::IsComponentEnabled("c"));
  EXPECT_FALSE(KCommand::IsComponentEnabled("unknown"));

  Components({{"a", "false"}});  // an enabled one stays enabled
  EXPECT_TRUE(KCommand::IsComponentEnabled("a"));

  Components({{"*", "true"}});  // all, without touching the set
  EXPECT_TRUE(KCommand::IsComponentEnabled("unknown"));

  Components({{"*", "false"}, {"d", "true"}});  // emptied first, then d
  EXPECT_FALSE(KCommand::IsComponentEnabled("a"));
  EXPECT_FALSE(KCommand::IsComponentEnabled("unknown"));
  EXPECT_TRUE(KCommand::IsComponentEnabled("d"));
}

// Keeps the "TestDebug" commands.
class Harness : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mSeen.push_back(command);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {KTestUtilities::kTestDebug}; }
  void Init() override {}
  void Destroy() override {}
  std::mutex mMutex;
  std::vector<KCommandObject> mSeen;
};

TEST(TestComponents, PublishingOnlyForEnabledComponents) {
  KCommand::_Reset();
  KCommandProcessor::_Init(false);
  auto* harness = new Harness();
  KCommandProcessor::_RegisterCommandModule(harness, false);
  KConfigManager::_Set("test_enable_components", KConfigManager::StringList{"on", "also"});
  KCommandProcessor::_RegisterCommandModule(new KCommand(), true);  // Init enables the listed ones

  KCommand::_PublishStr("hidden", "off");
  KCommand::_PublishStr("hello", "on");
  KCommandObject original("Original");
  original.mData.emplace("k", "v");
  KCommand::_PublishCmd(original, "also");
  // The processor owns the harness: what it saw is taken before it goes.
  std::vector<KCommandObject> seen;
  {
    std::lock_guard<std::mutex> lock(harness->mMutex);
    seen = harness->mSeen;
  }
  KCommandProcessor::_Destroy();

  ASSERT_EQ(seen.size(), 2u);
  const KCommandObject& first = seen[0];
  EXPECT_EQ(first.mData.count("message"), 1u);
  EXPECT_EQ(first.mData.find("message")->second, "hello");
  EXPECT_EQ(first.mData.find("KTEST_COMPONENT")->second, "on");
  EXPECT_EQ(first.mData.count("KTEST_ORIG_CMD"), 0u);
  EXPECT_FALSE(first.mData.find("KTEST_TIMESTAMP")->second.empty());
  const KCommandObject& second = seen[1];
  EXPECT_EQ(second.mData.find("KTEST_ORIG_CMD")->second, "Original");
  EXPECT_EQ(second.mData.find("k")->second, "v");
}

TEST(TestOutput, SecretsAreMaskedInTheTextForm) {
  KCommandObject command("Login");
  const std::pair<const char*, const char*> pairs[] = {
      {"pass", "p1"},         {"sync_password", "p2"},          {"system_key", "p3"},
      {"auth_key", "p4"},     {"vsphereupass", "p5"},           {"trustpass", "p6"},
      {"Password", "p7"},     {"url", "https://u:p8@host/dav"}, {"cmd", "TovriHarbor_Sync --slave_password=p9 -x"},
      {"auth_header", "Authorization: Basic pA"}, {"dataapi_token", "pB"}, {"user", "visible"}};
  for (const auto& pair : pairs) command.mData.emplace(pair.first, pair.second);
  const std::string text = KTestUtilities::MaskedTextForm(command);
  for (const char* secret : {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "pA", "pB"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  EXPECT_NE(text.find("user=visible\n"), std::string::npos);
  EXPECT_NE(text.find("pass=XXX\n"), std::string::npos);
  EXPECT_EQ(text.rfind("1.0\nLogin\n", 0), 0u);
}

TEST(TestOutput, TheTestLogTakesEveryCommandInsteadOfTheQueue) {
  testsupport::ScratchDir home("ktest");
  KUtilities::SetPrivateDirectory("TovriHarbor", home.Path());
  KUtilities::SetPrivateDirectory(std::string(), home.Path());
  KConfigManager::_Set("test_log", std::string("true"));
  KTestUtilities::KOutputModule module;
  module.Init();
  KCommandObject command("UILoginResponse");
  command.mData.emplace("pass", "Sup3rSecret");
  command.mData.emplace("user", "me");
  EXPECT_TRUE(module.Process(command));
  module.Destroy();

  glob_t found;
  ASSERT_EQ(::glob((home / "Logs/ktest-*.log").c_str(), 0, nullptr, &found), 0);
  ASSERT_EQ(found.gl_pathc, 1u);
  const std::string log = testsupport::ReadFile(found.gl_pathv[0]);
  ::globfree(&found);
  EXPECT_NE(log.find("\n1.0\nUILoginResponse\npass=XXX\nuser=me\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sup3rSecret"), std::string::npos);
}

}  // namespace
