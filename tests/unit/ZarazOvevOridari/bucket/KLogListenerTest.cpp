// The log listener: which "LogV2" commands are taken (required fields, task
// or job line, task and job from the session context), the record it files
// and the bucket it asks the lookup for, lines dropped without a lookup or
// session, and the fill rule of log buckets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"
#include "ZarazOvevOridari/bucket/KBucketWorker.h"
#include "ZarazOvevOridari/bucket/KLogListener.h"
#include "support/BucketDoubles.h"

namespace {

using Strings = std::vector<std::string>;

class LogListener : public ::testing::Test {
 protected:
  void SetUp() override {
    mWorker = std::make_unique<KBucketWorker>(KBucketWorker::BUCKET_CACHE_APPEND, std::set<std::string>{}, mAccount,
                                              std::make_unique<buckettest::ScriptedTransport>());
    mWorker->SetAgeLimit(0);
    mTask = std::make_shared<KBucketSession>("task_log_v1", *mWorker);
    mJob = std::make_shared<KBucketSession>("job_log_v1", *mWorker);
    KLogListener::_SetSessionLookup([this](const std::string& job, const std::string& type, const std::string& owner,
                                           std::shared_ptr<KBucketSession>& session) {
      mAsked.push_back(job + " " + type + " " + owner);
      if (owner == "T1" && type == "task_log_v1") session = mTask;
      if (owner == "J1" && type == "job_log_v1") session = mJob;
      return session != nullptr;
    });
  }
  void TearDown() override { KLogListener::_SetSessionLookup(nullptr); }
  static KCommandObject Line(KCommandObject::DataMap fields) {
    KCommandObject command("LogV2");
    command.mData = std::move(fields);
    return command;
  }
  // Processes `fields` with the "session_id" of a session holding `context`
  // (a child of none of the others: contexts of nested sessions add up).
  bool ProcessInSession(const KSessionManager::Context& context, KCommandObject::DataMap fields) {
    fields.emplace("session_id", std::to_string(KSessionManager::_PushContext(context)));
    const bool taken = mListener.Process(Line(fields));
    KSessionManager::_PopContext();
    return taken;
  }
  buckettest::FakeAccount mAccount;
  std::unique_ptr<KBucketWorker> mWorker;
  std::shared_ptr<KBucketSession> mTask, mJob;
  Strings mAsked;
  KLogListener mListener;
};

TEST_F(LogListener, CommandsLackingARequiredFieldAreRefused) {
  EXPECT_EQ(mListener.GetCommandTypes(), (std::list<std::string>{"LogV2", "LogFlush"}));
  EXPECT_FALSE(mListener.Process(KCommandObject("LogFlush")));
  EXPECT_FALSE(mListener.Process(KCommandObject("LogV3")));
  const KCommandObject::DataMap full = {
      {"job_hashid", "J1"}, {"task_hashid", "T1"}, {"severity", "ERROR"}, {"log", "x"}, {"event_code", "7"}};
  for (const char* missing : {"severity", "log", "event_code", "task_hashid"}) {
    KCommandObject::DataMap fields = full;
    fields.erase(missing);
    EXPECT_FALSE(mListener.Process(Line(fields))) << missing << " (no session id either)";
  }
  EXPECT_TRUE(mAsked.empty());
  EXPECT_EQ(mTask->GetBucketSize(), 0u);
}

TEST_F(LogListener, TaskLinesOtherThanInfoGoToTheTaskLog) {
  for (const char* severity : {"INFO", "ERROR", "WARNING", "error"})
    EXPECT_TRUE(mListener.Process(
        Line({{"job_hashid", "J1"}, {"task_hashid", "T1"}, {"severity", severity}, {"log", severity}, {"event_code", "7"}})));
  EXPECT_EQ(mAsked, (Strings{"J1 task_log_v1 T1", "J1 task_log_v1 T1", "J1 task_log_v1 T1"}));
  uint64_t wait = 0;
  KBucketWorker::KBucketCache entry;
  ASSERT_TRUE(mWorker->GetNextData(wait, entry));
  EXPECT_EQ(entry.mData, (KBucketData{{"event_code", {"7", "7", "7"}},
                                      {"logs", {"ERROR", "WARNING", "error"}},
                                      {"severity", {"ERROR", "WARNING", "error"}}}));
}

TEST_F(LogListener, TheSessionContextNamesTheJobOrTheTask) {
  const struct {
    KSessionManager::Context context;
    const char* severity;
    const char* asked;  // null: no bucket asked for
  } cases[] = {
      {{{"job_id", "9"}}, "INFO", "J1 job_log_v1 J1"},
      {{{"other", "x"}}, "ERROR", nullptr},
      {{{"job_id", "9"}, {"task_hashid", "T1"}}, "INFO", nullptr},
      {{{"job_id", "9"}, {"task_hashid", "T1"}}, "ERROR", "J1 task_log_v1 T1"},
  };
  for (const auto& c : cases) {
    mAsked.clear();
    EXPECT_TRUE(ProcessInSession(c.context, {{"job_hashid", "J1"}, {"task_hashid", ""}, {"severity", c.severity},
                                             {"log", "l"}, {"event_code", "1"}}));
    EXPECT_EQ(mAsked, c.asked ? Strings{c.asked} : Strings{}) << c.severity;
  }
  mAsked.clear();
  EXPECT_TRUE(mListener.Process(
      Line({{"job_hashid", "J1"}, {"session_id", "987654321"}, {"severity", "ERROR"}, {"log", "l"}, {"event_code", "1"}})));
  EXPECT_TRUE(mAsked.empty()) << "a session that does not exist";
  EXPECT_EQ(mJob->GetBucketSize(), 1u);
  EXPECT_EQ(mTask->GetBucketSize(), 1u);
}

TEST_F(LogListener, WithoutALookupOrSessionTheLineIsDropped) {
  EXPECT_TRUE(mListener.Process(
      Line({{"job_hashid", "J2"}, {"task_hashid", "T2"}, {"severity", "ERROR"}, {"log", "l"}, {"event_code", "1"}})));
  KLogListener::_SetSessionLookup(nullptr);
  EXPECT_TRUE(mListener.Process(
      Line({{"job_hashid", "J1"}, {"task_hashid", "T1"}, {"severity", "ERROR"}, {"log", "l"}, {"event_code", "1"}})));
  EXPECT_EQ(mTask->GetBucketSize(), 0u);
}

TEST_F(LogListener, FillRuleOfLogBuckets) {
  const struct {
    size_t waiting;
    const char* severity;
    bool taken;
  } cases[] = {
      {0, "INFO", true},     {100, "INFO", true},   {101, "INFO", false}, {101, "ERROR", true},
      {150, "error", false}, {200, "ERROR", true},  {201, "ERROR", false}, {201, "INFO", false},
  };
  for (const auto& c : cases) {
    auto session = std::make_shared<KBucketSession>("job_log_v1", *mWorker);
    if (c.waiting) session->UpdateData({{"logs", Strings(c.waiting, "l")}});
    EXPECT_EQ(KLogListener::PreAddDataCheck(session, c.severity), c.taken) << c.waiting << " " << c.severity;
  }
  EXPECT_FALSE(KLogListener::PreAddDataCheck(nullptr, "ERROR"));
}

}  // namespace
