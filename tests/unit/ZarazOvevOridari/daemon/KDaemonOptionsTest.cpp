// The daemon's command line: what each command line asks for (usage,
// version, foreground, core size, environment, test switches), and the
// settings applied from it (Tev environment in the group "Debug", the test
// framework keys).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <list>
#include <string>
#include <vector>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/daemon/KDaemonOptions.h"
#include "platform/dirs/KDirectories.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

KDaemonOptions Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "TovriHarbor");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  KDaemonOptions options;
  kdaemon::ParseDaemonOptions(static_cast<int>(words.size()), argv.data(), options);
  return options;
}

struct Case {
  std::vector<std::string> words;
  bool usage, version, foreground, closeStdIo, test, testLog;
  KDaemonOptions::CoreMode core;
  uint64_t coreLimit;
};

TEST(DaemonOptions, CommandLines) {
  const auto none = KDaemonOptions::kCoreNone;
  const auto size = KDaemonOptions::kCoreSize;
  const auto hard = KDaemonOptions::kCoreHardMaximum;
  const Case cases[] = {
      {{}, false, false, false, false, false, false, none, 0},
      {{"-d"}, false, false, true, false, false, false, none, 0},
      {{"--debug", "--closestd"}, false, false, true, true, false, false, none, 0},
      {{"-dc"}, false, false, true, true, false, false, none, 0},
      {{"-v"}, false, false, false, false, false, false, none, 0},
      {{"-V"}, false, true, false, false, false, false, none, 0},
      {{"--version", "-h"}, true, true, false, false, false, false, none, 0},
      {{"-V", "-x"}, true, true, false, false, false, false, none, 0},
      {{"stray"}, true, false, false, false, false, false, none, 0},
      {{"-d", "stray"}, true, false, true, false, false, false, none, 0},
      {{"-e"}, true, false, false, false, false, false, none, 0},
      {{"--core"}, false, false, false, false, false, false, hard, 0},
      {{"--core=0"}, false, false, false, false, false, false, size, 0},
      {{"--core=100"}, false, false, false, false, false, false, size, 100ull << 20},
      {{"--core=-1"}, false, false, false, false, false, false, hard, 0},
      {{"--core=12abc"}, false, false, false, false, false, false, size, 12ull << 20},
      {{"--core", "100"}, true, false, false, false, false, false, hard, 0},
      {{"-t"}, false, false, false, false, true, false, none, 0},
      {{"--testlog"}, false, false, false, false, true, true, none, 0},
      {{"--testcomponents=a,b"}, false, false, false, false, true, false, none, 0},
      {{"--testcomponents"}, true, false, false, false, false, false, none, 0},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    const KDaemonOptions o = Parse(c.words);
    EXPECT_EQ(o.usage, c.usage) << line;
    EXPECT_EQ(o.version, c.version) << line;
    EXPECT_EQ(o.foreground, c.foreground) << line;
    EXPECT_EQ(o.closeStdIo, c.closeStdIo) << line;
    EXPECT_EQ(o.test, c.test) << line;
    EXPECT_EQ(o.testLog, c.testLog) << line;
    EXPECT_EQ(o.coreMode, c.core) << line;
    EXPECT_EQ(o.coreLimit, c.coreLimit) << line;
  }
  const KDaemonOptions e = Parse({"-e", "stage", "--testcomponents=x,,y"});
  EXPECT_TRUE(e.environmentGiven);
  EXPECT_EQ(e.environment, "stage");
  EXPECT_EQ(e.components, "x,,y");
}

TEST(DaemonOptions, CoreLimitFollowsTheHardLimit) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
  struct rlimit lowered = saved;
  lowered.rlim_cur = 0;
  lowered.rlim_max = saved.rlim_max == RLIM_INFINITY ? (64ull << 20) : saved.rlim_max;
  if (lowered.rlim_max < (2ull << 20)) GTEST_SKIP() << "hard core limit too small to test with";
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &lowered), 0);

  struct Expect {
    std::string option;
    rlim_t soft;
  } expects[] = {{"--core", lowered.rlim_max}, {"--core=1", 1ull << 20}, {"--core=0", 0},
                 {"--core=100000", lowered.rlim_max}, {"--core=-1", lowered.rlim_max}};
  for (const Expect& x : expects) {
    kdaemon::ApplyCoreLimit(Parse({x.option}));
    struct rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &now), 0);
    EXPECT_EQ(now.rlim_cur, x.soft) << x.option;
    EXPECT_EQ(now.rlim_max, lowered.rlim_max) << x.option;
  }
  // Without --core nothing changes.
  kdaemon::ApplyCoreLimit(Parse({"--core=0"}));
  kdaemon::ApplyCoreLimit(Parse({}));
  struct rlimit now;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &now), 0);
  EXPECT_EQ(now.rlim_cur, 0u);
}

class DaemonSettings : public ::testing::Test {
 protected:
  void SetUp() override { KUtilities::SetPrivateDirectory(std::string(), mHome.Path()); }
  static std::string Get(const std::string& key) {
    std::string value = "(absent)";
    KConfigManager::_Get(key, value);
    return value;
  }
  testsupport::ScratchDir mHome{"daemon_options"};
};

TEST_F(DaemonSettings, EnvironmentIsRecordedInTheDebugGroupUntilProdErasesIt) {
  struct Step {
    std::vector<std::string> words;
    std::string server;  // in memory afterwards
    bool inFile;
  } steps[] = {
      {{"-e", "stage"}, kdaemon::kStagingServer, true},
      {{}, kdaemon::kStagingServer, true},
      {{"-e", "Stage"}, kdaemon::kStagingServer, true},
      {{"-e", "test"}, kdaemon::kTestServer, true},
      {{"-e", "prod"}, "(absent)", false},
  };
  for (const Step& step : steps) {
    kdaemon::ApplyEnvironment(Parse(step.words));
    EXPECT_EQ(Get(kdaemon::kServerKey), step.server) << step.words.size();
    const std::string file = testsupport::ReadFile(mHome / "Debug.yaml");
    EXPECT_EQ(file.find(kdaemon::kServerKey) != std::string::npos, step.inFile) << file;
  }
}

TEST_F(DaemonSettings, TestSwitchesAreSetInMemoryWithComponentsBeforeStoredOnes) {
  KConfigManager::_Remove("test_framework");
  KConfigManager::_Remove("test_log");
  KConfigManager::_Set("test_enable_components", std::list<std::string>{"stored"});
  kdaemon::ApplyTestSwitches(Parse({"--testcomponents=a,,b,"}));
  EXPECT_EQ(Get("test_framework"), "true");
  EXPECT_EQ(Get("test_log"), "(absent)");
  std::list<std::string> components;
  KConfigManager::_Get("test_enable_components", components);
  EXPECT_EQ(components, (std::list<std::string>{"a", "b", "stored"}));

  kdaemon::ApplyTestSwitches(Parse({"--testlog"}));
  EXPECT_EQ(Get("test_log"), "true");
  EXPECT_FALSE(testsupport::PathExists(mHome / "Debug.yaml"));  // memory only
}

}  // namespace
