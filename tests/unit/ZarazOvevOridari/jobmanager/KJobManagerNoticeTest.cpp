// Events of a running task: customer-visible ones become "LogV2" lines (at
// most 100 per event code, secrets masked, none for a task's "INFO"), its
// errors and warnings are counted into its status keys and error state,
// events of another session change nothing, and the data-location event sets
// the task's attribute even though customers never see it; the log
// listener gets each line's bucket back from the job manager while the
// event's handling holds the job manager's lock and other threads change
// states and release buckets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "JobManagerHome.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"
#include "ZarazOvevOridari/bucket/KLogListener.h"

namespace {

using jobmanagertest::JobManagerTest;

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
format_default: "failed $1"
---
event_code: 259
severity: medium
customer_visible: "true"
format_default: "warned $1"
---
event_code: 260
severity: low
customer_visible: "true"
format_default: "note $1"
)";

class Recorder : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    mSeen.push_back(command);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"LogV2"}; }
  void Init() override {}
  void Destroy() override {}
  std::vector<KCommandObject> mSeen;
};

class Notices : public JobManagerTest {
 protected:
  void SetUp() override {
    JobManagerTest::SetUp();
    KCommandProcessor::_Init(false);
    mLines = new Recorder;
    KCommandProcessor::_RegisterCommandModule(mLines, false);
    std::ofstream(mHome.Path() + "/out.yaml") << kOutput;
    testing::internal::CaptureStdout();
    KEventDictionary::_GetInstance();
    mOutput = std::make_unique<KOutputDictionary>(mHome.Path() + "/out.yaml", mHome.Path() + "/out.cache");
    testing::internal::GetCapturedStdout();
    mPrevious = KOutputDictionary::_SetInstanceForTesting(mOutput.get());
    mSession = KSessionManager::_PushContext({{"task_hashid", "hA"}, {"job_hashid", "J_1"}});
    StageJob();
    EXPECT_TRUE(Notice("", 1));
    EXPECT_TRUE(Notice("hA", 1, 0, 100, std::to_string(mSession)));
  }
  void TearDown() override {
    KSessionManager::_PopContext();
    KOutputDictionary::_SetInstanceForTesting(mPrevious);
    delete KBucketManager::_GetInstance();
    KCommandProcessor::_Destroy();
    JobManagerTest::TearDown();
  }
  bool Fire(long long code, const std::string& field) {
    KEvent event;
    event.Init(code, 0, KSessionManager::_GetActiveSessionId(), false, "NoticeTest.cpp", 1);
    event.mFields.push_back(KEvent::Field(field));
    KCommandObject command;
    event.ToCommand(command);
    return mManager->HandleNotice(command);
  }
  std::string Key(const std::string& key) {
    const auto& keys = mManager->Find("hA")->mStatus.mKStats;
    auto found = keys.find(key);
    return found == keys.end() ? "<absent>" : found->second;
  }

  Recorder* mLines = nullptr;
  std::unique_ptr<KOutputDictionary> mOutput;
  KOutputDictionary* mPrevious = nullptr;
  KSessionManager::SessionId mSession = 0;
};

std::string Value(const KCommandObject& command, const std::string& key) {
  auto found = command.mData.find(key);
  return found == command.mData.end() ? "<absent>" : found->second;
}

TEST_F(Notices, ErrorsAreCountedAndTheirLinesCapped) {
  for (int error = 0; error < 150; ++error) ASSERT_TRUE(Fire(258, "disk " + std::to_string(error)));
  ASSERT_EQ(mLines->mSeen.size(), 100u);
  const KCommandObject& first = mLines->mSeen.front();
  EXPECT_EQ(Value(first, "task_hashid"), "hA");
  EXPECT_EQ(Value(first, "job_hashid"), "J_1");
  EXPECT_EQ(Value(first, "event_code"), "258");
  EXPECT_EQ(Value(first, "severity"), "ERROR");
  EXPECT_EQ(Value(first, "session_id"), std::to_string(mSession));
  EXPECT_EQ(Value(first, "log"), "failed disk 0");
  EXPECT_EQ(Key("error_count"), "150");
  EXPECT_EQ(Key("error_msg"), "failed disk 149");
  EXPECT_EQ(mManager->Find("hA")->mStatus.mErrorState, 2);
  EXPECT_EQ(mManager->Find("J_1")->mStatus.mErrorState, 2);

  // A warning of another code still has lines left; an "INFO" of the task
  // sends none and counts nothing.
  ASSERT_TRUE(Fire(259, "slow"));
  ASSERT_TRUE(Fire(260, "hello"));
  ASSERT_EQ(mLines->mSeen.size(), 101u);
  EXPECT_EQ(Value(mLines->mSeen.back(), "severity"), "WARNING");
  EXPECT_EQ(Key("warning_count"), "1");
}

TEST_F(Notices, SecretsAreMaskedInLines) {
  ASSERT_TRUE(Fire(258, "https://user:s3cret@host/path"));
  ASSERT_EQ(mLines->mSeen.size(), 1u);
  EXPECT_EQ(Value(mLines->mSeen.back(), "log").find("s3cret"), std::string::npos);
  EXPECT_EQ(Key("error_msg").find("s3cret"), std::string::npos);
}

TEST_F(Notices, OnlyTheRunningSessionChangesTheTask) {
  EXPECT_TRUE(Fire(267, "/data/"));
  EXPECT_EQ(mManager->Find("hA")->mCacheInfo["data_location"], "/data/");
  EXPECT_TRUE(mLines->mSeen.empty());

  // The task ended: a late event of its session is still logged, but counted
  // no more.
  ASSERT_TRUE(Notice("hA", 2, 0, 101, std::to_string(mSession)));
  ASSERT_TRUE(Fire(258, "late"));
  EXPECT_EQ(mLines->mSeen.size(), 1u);
  EXPECT_EQ(Key("error_count"), "<absent>");
}

TEST_F(Notices, LinesReachTheTaskLogWhileOtherThreadsWork) {
  KCommandProcessor::_RegisterCommandModule(new KLogListener(), false);
  KLogListener::_SetSessionLookup([this](const std::string& job, const std::string& type, const std::string& owner,
                                         std::shared_ptr<KBucketSession>& session) {
    return mManager->RetrieveBucketSession(job, type, owner, session);
  });
  std::atomic<int> filed{0};
  KBucketSession::_SetObserverForTesting(
      [&filed](const char* op, const KBucketSession& session, const KBucketData* data, uint64_t) {
        if (std::string(op) == "update" && session.GetType() == "task_log_v1" && data && data->count("logs")) ++filed;
      });
  // Another task starts and ends over and over, its buckets released
  // meanwhile (the close command as its timer brings it).
  auto others = std::async(std::launch::async, [this] {
    for (int i = 0; i < 100; ++i) {
      Notice("hB", 1, 0, 100 + i, "600");
      Notice("hB", 2, 0, 100 + i, "600");
      KCommandObject close("close_bucket");
      close.mData = {{"job_hashid", "J_1"}, {"id", "hB"}};
      mManager->Process(close);
    }
  });
  auto events = std::async(std::launch::async, [this] {
    KSessionManager::_ActivateSession(mSession);  // the task's run
    for (int i = 0; i < 50; ++i) Fire(258, "disk " + std::to_string(i));
  });
  for (auto* work : {&others, &events}) {
    if (work->wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "the job manager and the log listener wait on each other\n");
      std::_Exit(1);  // a hang made a failure
    }
  }
  KBucketSession::_SetObserverForTesting(nullptr);
  KLogListener::_SetSessionLookup(nullptr);
  EXPECT_EQ(filed.load(), 50);
  EXPECT_EQ(mLines->mSeen.size(), 50u);
  EXPECT_EQ(Key("error_count"), "50");
}

}  // namespace
