// The console output module: which events reach the console and how their
// lines look when standard output is not a terminal (the terminal form is
// checked by the shell test console_tty.sh under `script`).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/logging/KStdioModule.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/filetree/KFileUtilities.h"
#include "support/ScratchDir.h"

namespace {

const char kEvents[] = R"(schema_version: 1
dictionary_version: "ev"
---
event_code: 0
"1": [string]
---
event_code: 1
"1": [string]
---
event_code: 400
"1": [string]
---
event_code: 500
"1": [string]
---
event_code: 600
"1": [string]
---
event_code: 700
"1": [string]
---
event_code: 800
"1": [string]
)";

const char kOutput[] = R"(schema_version: 1
dictionary_version: "out"
format_parse: "$EC"
format_parse_delimiter: "\t"
---
{}
---
event_code: 0
severity: low
customer_visible: "false"
max_fire_count: "2"
format_stdio: "v:$1"
---
event_code: 1
severity: low
customer_visible: "false"
format_stdio: "vv:$1"
---
event_code: 400
severity: low
customer_visible: "true"
format_stdio: "low:$1"
---
event_code: 500
severity: medium
customer_visible: "true"
format_stdio: "medium:$1"
---
event_code: 600
severity: high
customer_visible: "true"
format_stdio: "high:$1"
---
event_code: 700
severity: medium
customer_visible: "true"
fire_once: "true"
format_stdio: "once:$1"
---
event_code: 800
severity: low
customer_visible: "true"
max_fire_count: "2"
format_stdio: "limited:$1"
)";

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(mDir + "/events.yaml") << kEvents;
    std::ofstream(mDir + "/out.yaml") << kOutput;
    mEvents = std::make_unique<KEventDictionary>(mDir + "/events.yaml", mDir + "/events.cache");
    mOutput = std::make_unique<KOutputDictionary>(mDir + "/out.yaml", mDir + "/out.cache");
    mOutput->SetEventDictionary(mEvents.get());
    mPrevious = KOutputDictionary::_SetInstanceForTesting(mOutput.get());
    mSession = KSessionManager::_PushContext({{"test", "console"}});
    mStdoutLog = KEventPublisher::_GetStdoutLog();
    mVerbose = KEventPublisher::_GetVerbose();
  }
  void TearDown() override {
    KEventPublisher::_SetStdoutLog(mStdoutLog);
    KEventPublisher::_SetVerbose(mVerbose);
    KSessionManager::_PopContext();
    KOutputDictionary::_SetInstanceForTesting(mPrevious);
  }

  static KEvent Event(long long code, bool engineeringOnly = false, KCommandScope scope = kScopeGlobal) {
    KEvent event;
    event.mValid = true;
    event.mEventCode = code;
    event.mTimestamp = 1425564429;
    event.mSourceFile = "KZadAzav";
    event.mSourceLine = 120;
    event.mSeverity = "low";
    event.mEngineeringOnly = engineeringOnly;
    event.mCommandScope = scope;
    event.mFields.push_back(KEvent::Field("T"));
    return event;
  }

  // What SendStdioMsg of `module` (a plain one by default) writes to a pipe
  // (never a terminal).
  std::string Send(const KEvent& event) {
    KStdioModule plain;
    return Send(plain, event);
  }
  std::string Send(KStdioModule& module, const KEvent& event) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    module.SendStdioMsg(fds[1], event);
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    return out;
  }

  void SetFired(long long action, int count) {
    KSessionManager::_SetSessionDataForKey(mSession, "KEvent:" + std::to_string(action), "true");
    KSessionManager::_SetSessionDataForKey(mSession, "KEvent:count:" + std::to_string(action),
                                           std::to_string(count));
  }

  testsupport::ScratchDir mScratch{"console"};
  std::string mDir = mScratch.Path();
  std::unique_ptr<KEventDictionary> mEvents;
  std::unique_ptr<KOutputDictionary> mOutput;
  KOutputDictionary* mPrevious = nullptr;
  KSessionManager::SessionId mSession = 0;
  bool mStdoutLog = false;
  bool mVerbose = false;
};

namespace {

// An event sent to the console, in a verbose run or not, and the line it
// prints ("" for none).
struct ConsoleCase {
  const char* what;
  KEvent event;
  bool verbose;
  const char* line;
};

}  // namespace

TEST_F(Console, LinesThroughAPipe) {
  const ConsoleCase cases[] = {
      {"high", Event(600), false, "Error: KZadAzav:120 high:T\n"},
      {"medium", Event(500), false, "Warning: KZadAzav:120 medium:T\n"},
      {"low", Event(400), false, "KZadAzav:120 low:T\n"},
      {"engineering-only low", Event(400, true), false, ""},
      {"engineering-only low, verbose", Event(400, true), true, "KZadAzav:120 low:T\n"},
      {"engineering-only high", Event(600, true), false, ""},  // its severity is then low
      {"debug v", Event(0, true, kScopeLocal), false, "KZadAzav:120 v:T\n"},
      {"debug vv", Event(1, true, kScopeLocal), false, ""},
      {"debug vv, verbose", Event(1, true, kScopeLocal), true, "KZadAzav:120 vv:T\n"},
      {"local low", Event(400, false, kScopeLocal), false, ""},
      {"local medium", Event(500, false, kScopeLocal), false, "Warning: KZadAzav:120 medium:T\n"},
      {"local low, verbose", Event(400, false, kScopeLocal), true, "KZadAzav:120 low:T\n"},
  };
  for (const auto& c : cases) {
    KEventPublisher::_SetVerbose(c.verbose);
    EXPECT_EQ(Send(c.event), c.line) << c.what;
  }
}

TEST_F(Console, CodesListedElsewhereOnlyInVerboseMode) {
  // A code that has a log of its own (one line each there) stays off the
  // console, whatever its severity; the other codes are as ever.
  KStdioModule module({500, 400});
  const ConsoleCase cases[] = {
      {"listed, medium", Event(500), false, ""},
      {"listed, low", Event(400), false, ""},
      {"listed, verbose", Event(500), true, "Warning: KZadAzav:120 medium:T\n"},
      {"not listed", Event(600), false, "Error: KZadAzav:120 high:T\n"},
      {"debug v", Event(0, true, kScopeLocal), false, "KZadAzav:120 v:T\n"},
  };
  for (const auto& c : cases) {
    KEventPublisher::_SetVerbose(c.verbose);
    EXPECT_EQ(Send(module, c.event), c.line) << c.what;
  }
}

TEST_F(Console, FireLimits) {
  SetFired(800, 1);
  EXPECT_EQ(Send(Event(800)), "KZadAzav:120 limited:T\n");
  SetFired(800, 2);
  EXPECT_EQ(Send(Event(800)), "");
  SetFired(0, 2);  // also debug level v is held back at its limit
  EXPECT_EQ(Send(Event(0, true, kScopeLocal)), "");
  KEventPublisher::_SetVerbose(true);
  EXPECT_EQ(Send(Event(800)), "KZadAzav:120 limited:T\n");
  KEventPublisher::_SetVerbose(false);

  // A fire-once event already shown in the session loses its emphasis.
  EXPECT_EQ(Send(Event(700)), "Warning: KZadAzav:120 once:T\n");
  SetFired(700, 1);
  EXPECT_EQ(Send(Event(700)), "KZadAzav:120 once:T\n");
}

TEST_F(Console, StandardOutputFollowsTheStdoutLogFlag) {
  KEventPublisher::_SetStdoutLog(false);
  testing::internal::CaptureStdout();
  KStdioModule().SendStdioMsg(1, Event(600));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  KEventPublisher::_SetStdoutLog(true);
  testing::internal::CaptureStdout();
  KStdioModule().SendStdioMsg(1, Event(600));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: KZadAzav:120 high:T\n");
  // Other descriptors don't depend on the flag.
  KEventPublisher::_SetStdoutLog(false);
  EXPECT_EQ(Send(Event(600)), "Error: KZadAzav:120 high:T\n");
}

TEST_F(Console, ProcessAcceptsEveryCommand) {
  KStdioModule module;
  EXPECT_EQ(module.GetCommandTypes(), std::list<std::string>{"KEvent"});
  KEventPublisher::_SetStdoutLog(true);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(module.Process(KCommandObject("other")));
  KCommandObject incomplete("KEvent");
  incomplete.mData.emplace("event_code", "600");
  EXPECT_TRUE(module.Process(incomplete));  // not a valid event: ignored
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
