// The customer log: its file "cust-<date>.log" (0600) takes customer-visible
// events in the default format, however often they fire, and nothing that is
// engineering-only or not customer-visible; "local_logs" false writes
// nothing. The output dictionary is the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/bucket/KCustomerLogger.h"
#include "platform/dirs/KDirectories.h"
#include "support/ScratchDir.h"

namespace {

const char kOutput[] = R"(schema_version: 1
dictionary_version: "out"
format_parse: "$EC"
format_parse_delimiter: "|"
---
{}
---
event_code: 258
severity: high
customer_visible: "true"
max_fire_count: "1"
format_default: "shown $1"
---
event_code: 259
severity: high
customer_visible: "false"
format_default: "hidden $1"
)";

KCommandObject EventCommand(long long code, const std::string& field, bool engineeringOnly) {
  KEvent event;
  event.Init(code, 0, KSessionManager::_GetActiveSessionId(), engineeringOnly, "CustomerLoggerTest.cpp", 1);
  event.mFields.push_back(KEvent::Field(field));
  KCommandObject command;
  event.ToCommand(command);
  return command;
}

class CustomerLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(KSimpleLogger::kProductName, mScratch.Path());
    std::ofstream(mScratch / "out.yaml") << kOutput;
    testing::internal::CaptureStdout();  // the first load of the event dictionary may talk
    KEventDictionary::_GetInstance();
    mOutput = std::make_unique<KOutputDictionary>(mScratch / "out.yaml", mScratch / "out.cache");
    testing::internal::GetCapturedStdout();
    mPrevious = KOutputDictionary::_SetInstanceForTesting(mOutput.get());
    mSession = KSessionManager::_PushContext({{"test", "customerlogger"}});
  }
  void TearDown() override {
    KConfigManager::_Remove("local_logs");
    KSessionManager::_PopContext();
    KOutputDictionary::_SetInstanceForTesting(mPrevious);
  }
  std::string LogFile() const {
    char name[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(name, sizeof name, "cust-%Y-%m-%d.log", std::localtime(&now));
    return mScratch / (std::string("Logs/") + name);
  }
  // The lines after the version line.
  std::vector<std::string> Logged() const {
    std::ifstream in(LogFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  testsupport::ScratchDir mScratch{"customerlogger"};
  std::unique_ptr<KOutputDictionary> mOutput;
  KOutputDictionary* mPrevious = nullptr;
  KSessionManager::SessionId mSession = 0;
};

TEST_F(CustomerLogger, OnlyCustomerVisibleEventsAreWrittenHoweverOftenTheyFire) {
  KCustomerLogger logger;
  EXPECT_EQ(logger.GetCommandTypes(), (std::list<std::string>{"KEvent", "DEBUG_ReloadLogSettings"}));
  logger.Init();
  for (int fired = 0; fired < 3; ++fired) {
    KSessionManager::_SetSessionDataForKey(mSession, "KEvent:count:258", std::to_string(fired));
    EXPECT_TRUE(logger.Process(EventCommand(258, std::to_string(fired), false)));
  }
  logger.Process(EventCommand(258, "engineering", true));
  logger.Process(EventCommand(259, "not visible", false));
  EXPECT_EQ(Logged(), (std::vector<std::string>{"shown 0", "shown 1", "shown 2"}));
  struct stat info = {};
  ASSERT_EQ(::stat(LogFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CustomerLogger, LocalLogsOffWritesNothing) {
  KConfigManager::_Set("local_logs", "false");
  KCustomerLogger logger;
  logger.Init();
  logger.Process(EventCommand(258, "x", false));
  EXPECT_TRUE(Logged().empty());
}

}  // namespace
