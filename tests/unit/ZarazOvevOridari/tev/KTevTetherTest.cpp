// The Tev tether without a server: the poll's address (the key unscrambled
// and escaped, event 79902 with what is missing), the poll's time-out from
// "tether_sec", the table of pushed values and the commands they become
// (name only, the whole answer, the dictionary's path, the debounced
// "LoadConfig"), answers that push nothing or are no valid message, the
// logged answer with its secrets masked, the thread's pause after each kind
// of poll (a scripted poll; an exception logged), and the front ends (one
// thread for two starts, a stop that ends a tether waiting out a failure at
// once). The polls themselves run against the Tev double in
// tests/shell/daemon_tether.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "ZarazOvevOridari/network/Zuravazid.h"
#include "ZarazOvevOridari/tev/KTevTether.h"
#include "ZarazOvevOridari/tev/KTevTetherDebounce.h"
#include "platform/dirs/KDirectories.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"
#include "unit/ZarazOvevOridari/tev/TetherTestSupport.h"

namespace {

using std::chrono::milliseconds;

const std::list<std::string> kPushedNames = {"LoadConfig", "LoadUpgradeConfig", "UpgradeClient", "UpgradeClientUi",
                                             "hv_sinfo_request", "vmw_sinfo_attempt", "SyncNow", "SyncLogsNow",
                                             "SyncStop_Service", "UITEVDialogPing", "RemoveCache", "dictionary_load"};

class TetherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    for (const char* key : {"ping_server", "system_id", "system_key", "tether_sec"}) KConfigManager::_Remove(key);
    KCommandProcessor::_Init(false);
    mRecorder = new tethertest::Recorder(kPushedNames);
    KCommandProcessor::_RegisterCommandModule(mRecorder, false);
    Zuravazid::_BorrowConnection(&mConnection);
  }
  void TearDown() override {
    Zuravazid::_ReturnConnection(mConnection);
    KTevTether::_Stop();
    KCommandProcessor::_Destroy();
    for (const char* key : {"ping_server", "system_id", "system_key", "tether_sec"}) KConfigManager::_Remove(key);
  }
  static void SetIdentity(const std::string& id, const std::string& key) {
    std::string scrambled;
    KConfigManager::_Encode("system_key", key, scrambled);
    KConfigManager::_Set("system_id", id);
    KConfigManager::_Set("system_key", scrambled);
  }
  // What one answer made of the commands (the debouncer, when given, holds
  // the debounced ones).
  std::vector<tethertest::Seen> Handle(const std::string& answer,
                                       const std::shared_ptr<KTevTetherDebounce>& debounce = nullptr) {
    KTevTether::_HandleAnswer(answer, debounce);
    return mRecorder->Take();
  }

  testsupport::ScratchDir mHome{"tether"};
  tethertest::Recorder* mRecorder = nullptr;
  Zuravazid::RemoteConnection* mConnection = nullptr;
};

TEST_F(TetherTest, ThePollAddressCarriesTheIdentityEscapedAndTheProcessId) {
  KConfigManager::_Set("ping_server", std::string("tev.example:8443/ping/"));
  SetIdentity("S 1", "a+b/c=");
  std::string url;
  ASSERT_EQ(KTevTether::_BuildUrl(*mConnection, url), 0);
  EXPECT_EQ(url, "https://tev.example:8443/ping/ping/subscribe_v2?system_id=S%201&auth_key=a%2Bb%2Fc%3D&pid=" +
                     std::to_string(KUtilities::ProcessId()));
}

TEST_F(TetherTest, AnAddressThatCannotBeBuiltRaisesItsEvent) {
  struct Case {
    bool server, id, key;
    const char* field;
  };
  const Case cases[] = {
      {false, true, true, "ping URL"},
      {true, false, true, "query field value(s)"},
      {true, true, false, "query field value(s)"},
  };
  for (const Case& c : cases) {
    for (const char* key : {"ping_server", "system_id", "system_key"}) KConfigManager::_Remove(key);
    if (c.server) KConfigManager::_Set("ping_server", std::string("tev.example/ping/"));
    if (c.id) KConfigManager::_Set("system_id", std::string("S1"));
    if (c.key) KConfigManager::_Set("system_key", std::string("k"));
    testsupport::EventCapture events;
    std::string url;
    EXPECT_EQ(KTevTether::_BuildUrl(*mConnection, url), Zuravazid::kBadUrl) << c.field;
    const auto fired = testsupport::EventCapture::WithCode(events.Take(), 79902);
    ASSERT_EQ(fired.size(), 1u) << c.field;
    EXPECT_EQ(fired[0].fields, std::vector<std::string>{c.field});
  }
}

TEST_F(TetherTest, TheTimeoutIsTheLeadingNumberOfTetherSecWithinItsRange) {
  struct Case {
    const char* value;  // null: absent
    int seconds;
  };
  const Case cases[] = {{nullptr, 720}, {"abc", 720},     {"-1", 720}, {"86401", 720}, {"86400", 86400},
                        {"0", 0},       {"2", 2},         {"45s", 45}, {" 30", 30},    {"99999999999999999999", 720}};
  for (const Case& c : cases) {
    if (c.value)
      KConfigManager::_Set("tether_sec", std::string(c.value));
    else
      KConfigManager::_Remove("tether_sec");
    EXPECT_EQ(KTevTether::_TimeoutSeconds(), c.seconds) << (c.value ? c.value : "(absent)");
  }
}

TEST_F(TetherTest, EachPushedValueBecomesItsCommand) {
  struct Case {
    const char* ping;
    const char* command;
    bool withData;  // the answer's pairs travel along
  };
  const Case cases[] = {
      {"upgrade", "LoadUpgradeConfig", false},
      {"upgrade_now", "UpgradeClient", true},
      {"upgrade_ui_now", "UpgradeClientUi", true},
      {"hyperv_serverinfo", "hv_sinfo_request", false},
      {"vmware_serverinfo", "vmw_sinfo_attempt", true},
      {"sync_now", "SyncNow", false},
      {"sync_logs_now", "SyncLogsNow", true},
      {"stop_current_sync", "SyncStop_Service", false},
      {"stop_current_restore", "SyncStop_Service", false},
      {"show_dialog", "UITEVDialogPing", true},
      {"delete_manifest", "RemoveCache", true},
      {"delete_cache", "RemoveCache", true},
      {"delete_subfile_manifest", "RemoveCache", true},
      {"config", "LoadConfig", false},  // no debouncer: at once
  };
  for (const Case& c : cases) {
    const auto seen =
        Handle(std::string("status: \"0\"\nping: ") + c.ping + "\npayload:\n  job_id: J1\n  title: \"Hi\"\n");
    ASSERT_EQ(seen.size(), 1u) << c.ping;
    EXPECT_EQ(seen[0].name, c.command) << c.ping;
    const KCommandObject::DataMap expected =
        c.withData ? KCommandObject::DataMap{{"job_id", "J1"}, {"ping", c.ping}, {"status", "0"}, {"title", "Hi"}}
                   : KCommandObject::DataMap{};
    EXPECT_EQ(seen[0].data, expected) << c.ping;
  }
}

TEST_F(TetherTest, TheAnswersNodesTravelWithItAndNeverOutliveIt) {
  const long before = KNode::_LiveCount();
  const auto seen = Handle("status: \"0\"\nping: show_dialog\npayload:\n  menu:\n    - node_id: m1\n      text: One\n");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].nodes, 1u);
  EXPECT_GT(seen[0].liveNodes, before) << "the nodes were freed before the handler had them";
  EXPECT_EQ(KNode::_LiveCount(), before) << "the answer's nodes outlived it";
  // An answer that pushes nothing frees its nodes as well.
  EXPECT_TRUE(Handle("status: \"0\"\nping: no_such_ping\npayload:\n  menu:\n    - node_id: m1\n").empty());
  EXPECT_EQ(KNode::_LiveCount(), before) << "the nodes of an answer that pushes nothing outlived it";
}

TEST_F(TetherTest, ADictionaryPushNeedsItsAddressAndGetsTheLocalPath) {
  EXPECT_TRUE(Handle("status: \"0\"\nping: dictionary\n").empty());
  const auto seen = Handle("status: \"0\"\nping: dictionary\npayload:\n  customer_dictionary_url: https://d.example/x\n");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "dictionary_load");
  auto path = seen[0].data.find("customer_dictionary_path");
  ASSERT_NE(path, seen[0].data.end());
  EXPECT_EQ(path->second, KOutputDictionary::_GetTmpPath());
  EXPECT_EQ(seen[0].data.count("customer_dictionary_url"), 1u);
}

TEST_F(TetherTest, AnswersThatPushNothingSendNothing) {
  const char* const answers[] = {
      "status: \"0\"\nping: Config\n",      // another case
      "status: \"0\"\nping: no_such_ping\n",  // unknown
      "status: \"0\"\n",                     // no ping
      "status: \"5\"\nping: sync_now\n",     // a refusal
      "ping: sync_now\n",                    // no status
      "not: [valid",                         // not YAML
      "",
  };
  for (const char* answer : answers) EXPECT_TRUE(Handle(answer).empty()) << answer;
}

// What each answer was, for the tether thread's pause after it: only a
// valid server message with status "0" is an answer; one with a "ping"
// pushed something, whatever its value.
TEST_F(TetherTest, AnswersAreToldApart) {
  using Answer = KTevTether::Answer;
  const std::pair<const char*, Answer> cases[] = {
      {"status: \"0\"\nping: no_such_ping\n", Answer::kPinged},
      {"status: \"0\"\n", Answer::kQuiet},
      {"status: \"5\"\nping: sync_now\n", Answer::kInvalid},
      {"ping: sync_now\n", Answer::kInvalid},
      {"not: [valid", Answer::kInvalid},
      {"<html>502 Bad Gateway</html>", Answer::kInvalid},
      {"", Answer::kInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(KTevTether::_HandleAnswer(c.first, nullptr), c.second) << c.first;
}

// The tether thread after each kind of poll, with a scripted poll and the
// pauses written down instead of slept: an exception out of a poll (a
// handler of a pushed command that throws) is logged with what it was and
// followed by the pause of a minor problem, as is an answer that is no
// valid message; an answer that pushes nothing waits out the spacing only.
TEST_F(TetherTest, TheThreadPausesAfterAFailedPollAndSaysWhy) {
  using milliseconds = boost::chrono::milliseconds;
  struct Case {
    const char* name;
    std::function<int()> poll;  // the first poll; the second stops the thread
    long long maxPause_ms;      // the pause that follows it, at most
    long long minPause_ms;      // and at least (0: there may be none)
    const char* logged;         // a debug line holding this, or null
  };
  const long long minor = KTevTether::kMinorProblemTimeout_sec * 1000;
  const Case cases[] = {
      {"a handler threw", [] () -> int { throw std::runtime_error("handler broke"); }, minor, minor,
       "Tether poll failed: C++ exception handler broke; the next poll in 30 s"},
      {"something else was thrown", [] () -> int { throw 42; }, minor, minor,
       "Tether poll failed: Unknown exception"},
      {"an invalid answer", [] { return KTevTether::kInvalidAnswer; }, minor, minor,
       "the ping server's answer is no valid message"},
      {"a server error", [] { return int(Zuravazid::kRemoteServerError); }, minor, minor, nullptr},
      {"a quiet answer", [] { return int(Zuravazid::kAllIsWell); }, KTevTether::kQuietPollSpacing_ms, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::EventCapture events;
    int polls = 0;
    std::vector<long long> pauses;
    KTevTetherThread thread(
        std::make_shared<KTevTether>(),
        [&](Zuravazid::RemoteConnection*) { return polls++ == 0 ? c.poll() : int(Zuravazid::kEarlyTermination); },
        [&](milliseconds pause) { pauses.push_back(pause.count()); });
    thread();
    EXPECT_EQ(polls, 2);
    ASSERT_EQ(pauses.size(), c.minPause_ms > 0 ? 1u : pauses.size());
    ASSERT_LE(pauses.size(), 1u);
    for (long long pause : pauses) {
      EXPECT_LE(pause, c.maxPause_ms);
      EXPECT_GE(pause, c.minPause_ms);
    }
    if (c.logged) {
      const auto lines = testsupport::EventCapture::DebugLines(events.Take());
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& line) { return line.find(c.logged) != std::string::npos; }))
          << "no line with: " << c.logged;
    }
  }
}

TEST_F(TetherTest, AConfigPushWaitsInTheDebouncer) {
  auto debounce = std::make_shared<KTevTetherDebounce>();
  EXPECT_TRUE(Handle("status: \"0\"\nping: config\n", debounce).empty());
  EXPECT_TRUE(Handle("status: \"0\"\nping: config\n", debounce).empty());
  EXPECT_EQ(debounce->Waiting(), 1u);
  debounce->FlushCommands();
  const auto seen = mRecorder->Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "LoadConfig");
}

TEST_F(TetherTest, TheLoggedAnswerMasksSecrets) {
  KCommandObject answer;
  answer.mData = {{"ping", "x"}, {"auth_key", "k1"}, {"system_key", "k2"}, {"proxy_pass", "p"}};
  answer.mNodes.emplace("menu", nullptr);
  EXPECT_EQ(KTevTether::_AnswerForLog(answer), "auth_key=XXX, ping=x, proxy_pass=XXX, system_key=XXX, (menu)");
}

TEST_F(TetherTest, StartTwiceRunsOneTetherAndStopEndsItAtOnce) {
  KTevTether::_Stop();  // nothing runs: nothing happens
  EXPECT_FALSE(KTevTether::_Running());
  // No ping server: each tether thread's first poll raises the address
  // event once, then the thread waits 300 s. Two starts: one event.
  testsupport::EventCapture events;
  auto polls = [&events] { return testsupport::EventCapture::WithCode(events.Peek(), 79902).size(); };
  KTevTether::_Start();
  KTevTether::_Start();
  EXPECT_TRUE(KTevTether::_Running());
  for (int i = 0; i < 6000 && polls() == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(polls(), 1u) << "no tether polled";
  // A second thread would poll as promptly as the first did.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(polls(), 1u) << "two starts ran two tethers";
  KTevTether::_ResetConnection();
  const auto start = std::chrono::steady_clock::now();
  KTevTether::_Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
  EXPECT_FALSE(KTevTether::_Running());
}

}  // namespace
