// The log module: queued events before Init, the two settings and their
// reload, the fire-limit filter, the header notice of a new file, and events
// of several threads while the writer is created. Events use the codes of
// the shipped event dictionary (222, 258, 259); the output dictionary is the
// test's own, with short formats.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/dirs/KDirectories.h"
#include "platform/filetree/KFileUtilities.h"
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
format_default: "error $1"
---
event_code: 259
severity: medium
customer_visible: "true"
max_fire_count: "2"
)";

time_t gNow = 0;
time_t FakeClock() { return gNow; }

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

KCommandObject EventCommand(long long code, const std::string& field) {
  KEvent event;
  event.Init(code, 0, KSessionManager::_GetActiveSessionId(), false, "LogModuleTest.cpp", 1);
  event.mFields.push_back(KEvent::Field(field));
  KCommandObject command;
  event.ToCommand(command);
  return command;
}

// A log module in the subclass form: its own log name and format key.
class DefaultFormatLogger : public KLoggerModule {
 public:
  DefaultFormatLogger() {
    mName = "cust";
    mFormat = KOutputDictionary::kFormatDefault;
  }
};

class LogModule : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(KSimpleLogger::kProductName, mDir);
    std::ofstream(mDir + "/out.yaml") << kOutput;
    testing::internal::CaptureStdout();  // the first load of the event dictionary may talk
    KEventDictionary::_GetInstance();
    mOutput = std::make_unique<KOutputDictionary>(mDir + "/out.yaml", mDir + "/out.cache");
    testing::internal::GetCapturedStdout();
    mPrevious = KOutputDictionary::_SetInstanceForTesting(mOutput.get());
    mSession = KSessionManager::_PushContext({{"test", "logmodule"}});
    struct tm local = {};
    local.tm_year = 115;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    gNow = mktime(&local);
    KSimpleLogger::_SetClockForTesting(FakeClock);
  }
  void TearDown() override {
    for (const char* key : {"local_logs", "log_age", "config_change_ts", "tev_utc"}) KConfigManager::_Remove(key);
    KSimpleLogger::_SetClockForTesting(nullptr);
    KSessionManager::_PopContext();
    KOutputDictionary::_SetInstanceForTesting(mPrevious);
  }
  std::string File(const std::string& name) const { return mDir + "/Logs/" + name; }
  // The lines after the version line.
  std::vector<std::string> Logged(const std::string& name = "raw-2015-03-05.log") const {
    std::vector<std::string> lines = Lines(File(name));
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  testsupport::ScratchDir mScratch{"logmodule"};
  std::string mDir = mScratch.Path();
  std::unique_ptr<KOutputDictionary> mOutput;
  KOutputDictionary* mPrevious = nullptr;
  KSessionManager::SessionId mSession = 0;
};

TEST_F(LogModule, EventsBeforeInitAreWrittenFirstInOrder) {
  KLoggerModule module;
  EXPECT_EQ(module.GetCommandTypes(), (std::list<std::string>{"KEvent", "DEBUG_ReloadLogSettings"}));
  EXPECT_TRUE(module.Process(EventCommand(258, "one")));
  EXPECT_TRUE(module.Process(EventCommand(259, "two")));
  EXPECT_TRUE(module.Process(KCommandObject("DEBUG_ReloadLogSettings")));  // no writer: nothing happens
  EXPECT_TRUE(module.Process(KCommandObject("anything")));
  EXPECT_EQ(module.GetPendingCount(), 2u);
  module.Init();
  EXPECT_EQ(Lines(File("raw-2015-03-05.log")).size(), 1u);  // only the version line so far
  module.Process(EventCommand(258, "three"));
  EXPECT_EQ(module.GetPendingCount(), 0u);
  EXPECT_EQ(Logged(), (std::vector<std::string>{"258|one", "259|two", "258|three"}));

  // Invalid events are dropped.
  KCommandObject broken = EventCommand(258, "x");
  broken.mData.erase("source_line");
  module.Process(broken);
  module.Process(EventCommand(106, "unknown code"));
  EXPECT_EQ(Logged().size(), 3u);

  std::string dir;
  KLoggerModule::_GetLocalLogDir(dir);
  EXPECT_FALSE(dir.empty());
  module.Destroy();
  module.Process(EventCommand(258, "after destroy"));
  EXPECT_EQ(module.GetPendingCount(), 1u);
  EXPECT_EQ(Logged().size(), 3u);
}

// Fired events reach a log module without their pairs when no module reads
// them; those that arrive before Init are queued with their pairs all the
// same and written first.
TEST_F(LogModule, FiredEventsBeforeInitKeepTheirContent) {
  // A processor of an earlier test of the program (with an event capture's
  // module, which reads the pairs) would answer for modules not made here.
  KCommandProcessor::_Destroy();
  KCommandProcessor::_Init(false);
  KLoggerModule* module = new KLoggerModule;
  KCommandProcessor::_RegisterCommandModule(module, false);
  EXPECT_FALSE(KCommandProcessor::_EventPairsWanted());
  const auto fire = [](long long code, const std::string& text) {
    KEvent event;
    event.Init(code, 0, KSessionManager::_GetActiveSessionId(), false, "LogModuleTest.cpp", 1);
    event.mFields.push_back(KEvent::Field(text));
    event.Fire();
  };
  fire(258, "one");
  fire(259, "two");
  EXPECT_EQ(module->GetPendingCount(), 2u);
  module->Init();
  fire(258, "three");
  KCommandProcessor::_Destroy();
  EXPECT_EQ(Logged(), (std::vector<std::string>{"258|one", "259|two", "258|three"}));
}

TEST_F(LogModule, SubclassNameAndFormat) {
  DefaultFormatLogger module;
  module.Init();
  module.Process(EventCommand(258, "shown"));
  module.Process(EventCommand(259, "no format of its own"));
  EXPECT_EQ(Logged("cust-2015-03-05.log"), (std::vector<std::string>{"error shown", "259|no format of its own"}));
}

TEST_F(LogModule, LocalLogsSetting) {
  KConfigManager::_Set("local_logs", "false");
  KLoggerModule module;
  module.Init();
  module.Process(EventCommand(258, "hidden"));
  EXPECT_EQ(Lines(File("raw-2015-03-05.log")).size(), 1u);  // the file and its version line exist

  for (const char* value : {"FALSE", "true"}) {
    KConfigManager::_Set("local_logs", value);
    module.Process(KCommandObject("DEBUG_ReloadLogSettings"));
    module.Process(EventCommand(258, value));
  }
  KConfigManager::_Remove("local_logs");
  module.Process(KCommandObject("DEBUG_ReloadLogSettings"));
  module.Process(EventCommand(258, "removed"));
  EXPECT_EQ(Logged(), (std::vector<std::string>{"258|FALSE", "258|true", "258|removed"}));
}

TEST_F(LogModule, LogAgeSetting) {
  const struct {
    const char* value;
    int days;
  } cases[] = {{nullptr, 7}, {"30", 30}, {"-5", 1}, {"abc", 0}, {"12days", 12}};
  for (const auto& c : cases) {
    if (c.value) {
      KConfigManager::_Set("log_age", c.value);
    } else {
      KConfigManager::_Remove("log_age");
    }
    KLoggerModule module;
    module.Init();
    EXPECT_EQ(module.GetLogger()->GetRolloffDays(), c.days) << (c.value ? c.value : "absent");
    KConfigManager::_Set("log_age", "99");
    module.Process(KCommandObject("DEBUG_ReloadLogSettings"));
    EXPECT_EQ(module.GetLogger()->GetRolloffDays(), 99);
    module.Destroy();
  }
}

TEST_F(LogModule, EventsPastTheirFireLimitAreNotWritten) {
  KLoggerModule module;
  module.Init();
  for (int fired = 0; fired < 4; ++fired) {
    KSessionManager::_SetSessionDataForKey(mSession, "KEvent:count:259", std::to_string(fired));
    module.Process(EventCommand(259, std::to_string(fired)));
  }
  EXPECT_EQ(Logged(), (std::vector<std::string>{"259|0", "259|1"}));
  EXPECT_TRUE(KEventPublisher::_GetFireCounterEnabled());
}

// A new day's file: the version line, the header notice, then the line that
// opened it. Today's file that already holds lines gets no notice from Log.
TEST_F(LogModule, HeaderNoticeOfANewFile) {
  ASSERT_TRUE(KEventDictionary::_GetInstance()->IsNotice(222));
  KConfigManager::_Set("config_change_ts", "1000");
  KConfigManager::_Set("tev_utc", "1250");
  KCommandProcessor::_Init(false);
  KLoggerModule* module = new KLoggerModule;
  KCommandProcessor::_RegisterCommandModule(module, false);
  module->Init();  // raises the notice, which the registered module writes
  module->Process(EventCommand(258, "same day"));
  gNow += 24 * 3600;
  module->Process(EventCommand(258, "next day"));
  KCommandProcessor::_Destroy();

  EXPECT_EQ(Logged(), (std::vector<std::string>{"222|250", "258|same day"}));
  const std::vector<std::string> next = Lines(File("raw-2015-03-06.log"));
  ASSERT_EQ(next.size(), 3u);
  EXPECT_EQ(next[0].substr(next[0].find('\t')), "\t-1\t" + std::string(KConfigManager::kClientVersion));
  EXPECT_EQ(next[1], "222|250");
  EXPECT_EQ(next[2], "258|next day");
}

TEST_F(LogModule, PendingListIsBounded) {
  KLoggerModule module;
  for (size_t i = 0; i < KLoggerModule::kMaxPending + 5; ++i) module.Process(EventCommand(258, std::to_string(i)));
  EXPECT_EQ(module.GetPendingCount(), KLoggerModule::kMaxPending);
  module.Init();
  module.Process(EventCommand(258, "last"));
  const std::vector<std::string> lines = Logged();
  ASSERT_EQ(lines.size(), KLoggerModule::kMaxPending + 1);
  EXPECT_EQ(lines.front(), "258|5");  // the oldest were dropped
  EXPECT_EQ(lines.back(), "258|last");
}

// Events of several threads while the writer is created: none is lost or
// written twice, and each thread's events keep their order.
TEST_F(LogModule, ThreadsDuringInit) {
  KLoggerModule module;
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      ++started;
      for (int i = 0; i < 300; ++i) module.Process(EventCommand(258, std::to_string(t) + "." + std::to_string(i)));
    });
  while (started < 4) std::this_thread::yield();
  module.Init();
  for (std::thread& thread : threads) thread.join();
  module.Process(EventCommand(258, "end"));

  const std::vector<std::string> lines = Logged();
  ASSERT_EQ(lines.size(), 4u * 300 + 1);
  std::vector<int> next(4, 0);
  for (const std::string& line : lines) {
    if (line == "258|end") continue;
    const int t = line[4] - '0';
    EXPECT_EQ(line, "258|" + std::to_string(t) + "." + std::to_string(next[t])) << "thread " << t;
    ++next[t];
  }
}

}  // namespace
