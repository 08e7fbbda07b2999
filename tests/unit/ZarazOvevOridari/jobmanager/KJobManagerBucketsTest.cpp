// The statistics record of a job run: the job tree by task position (and
// none with "mode" "inactive"), the state names and statistic keys, the task
// columns of a cancelled job, and the life of the bucket sessions held by a
// run: kept while it runs, released by "close_bucket" for ended tasks and by
// "close_all_buckets" for ended runs only, with the timers that carry them;
// the cap on log lines per event code, counts gathered into a task and its
// status keys turned into its error state, messages and "Errors" section.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "JobManagerHome.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/command/KCommandTimer.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"
#include "platform/text/KTextUtilities.h"
#include "support/CommandTimers.h"

namespace {

using jobmanagertest::JobManagerTest;
using Stats = KJobManager::KBucketStats;
using Strings = std::vector<std::string>;

KJobManager::TaskPointer Task(const std::string& hashId, const std::string& name) {
  auto task = std::make_shared<KTask>(hashId, "exe", hashId);
  task->mName = name;
  return task;
}

Strings Entries(const Stats::Data& data, const std::string& key) {
  auto found = data.find(key);
  return found == data.end() ? Strings{"<absent>"} : found->second;
}

TEST(KBucketStatsTree, TasksReferToEachOtherByPosition) {
  KConfigManager::_Remove("mode");
  auto job = std::make_shared<KTask>("J", "job", "J_1");
  job->mCacheInfo["job_type"] = "sync";
  auto group = Task("g", "Group");
  group->mCacheInfo["task_desc"] = "group";
  auto first = Task("a", "First");
  first->mUi["parent"] = "g";
  first->mAttributes.emplace("tdependency", "b");  // further down: unresolved
  first->mAttributes.emplace("exe_group", "a");     // itself
  first->mDefinitions["name"] = "Copy %name";
  auto second = Task("b", "Second");
  second->mUi["parent"] = "a";
  second->mUi["visible"] = "false";
  second->mAttributes.emplace("tdependency", "a");
  second->mAttributes.emplace("tdependency", "g");  // only the first counts
  auto last = Task("c", "Last");
  last->mUi["parent"] = "nowhere";
  last->mCacheInfo["task_desc"] = "";
  job->mChildren = {group, first, second, last};

  Stats::Data tree;
  ASSERT_TRUE(Stats::PopulateJobTree(job, tree));
  EXPECT_EQ(Entries(tree, "job_type"), Strings{"SYNC"});
  EXPECT_EQ(Entries(tree, "task_name"), (Strings{"Group", "Copy First", "Second", "Last"}));
  EXPECT_EQ(Entries(tree, "parent"), (Strings{"NULL", "0", "1", "NULL"}));
  EXPECT_EQ(Entries(tree, "tdependency"), (Strings{"NULL", "NULL", "1", "NULL"}));
  EXPECT_EQ(Entries(tree, "exe_group"), (Strings{"NULL", "1", "NULL", "NULL"}));
  EXPECT_EQ(Entries(tree, "task_type"), (Strings{"group", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(Entries(tree, "customer_visible"), (Strings{"true", "true", "false", "true"}));
  ASSERT_EQ(Entries(tree, "update_time").size(), 1u);
  EXPECT_NEAR(std::stoll(Entries(tree, "update_time")[0]), KUtilities::GetCurrentTimeInMS(), 60000);
}

TEST(KBucketStatsTree, EmptyJobAndInactiveSystem) {
  KConfigManager::_Remove("mode");
  auto job = std::make_shared<KTask>("J", "job", "J_1");
  Stats::Data tree;
  ASSERT_TRUE(Stats::PopulateJobTree(job, tree));
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.count("update_time"), 1u);

  KConfigManager::_Set("mode", "inactive");
  job->mChildren = {Task("a", "A")};
  tree.clear();
  EXPECT_FALSE(Stats::PopulateJobTree(job, tree));
  EXPECT_TRUE(tree.empty());
  EXPECT_FALSE(Stats::PopulateJobTree(nullptr, tree));
  KConfigManager::_Remove("mode");
}

TEST(KBucketStatsNames, StatesAndStatisticKeys) {
  const Strings jobs{"PENDING", "IN_PROGRESS", "COMPLETED", "CANCELLED", "STARTING", "STOPPING", "DISABLED", "UNKNOWN"};
  const Strings tasks{"PENDING", "IN_PROGRESS", "COMPLETED", "SKIPPED", "CANCELLED", "FAILED", "STARTING", "DROPPED"};
  for (int32_t state = 0; state < 8; ++state) {
    EXPECT_EQ(Stats::GetJobStateString(state), jobs[state]) << state;
    EXPECT_EQ(Stats::GetTaskStateString(state), tasks[state]) << state;
  }
  for (int32_t state : {-1, 8, 1000}) {
    EXPECT_EQ(Stats::GetJobStateString(state), "UNKNOWN");
    EXPECT_EQ(Stats::GetTaskStateString(state), "UNKNOWN");
  }
  EXPECT_EQ(Stats::StatisticKey("Rates", "Read rate"), "rates_read_rate");
  EXPECT_EQ(Stats::StatisticKey("", "Files"), "_files");
  EXPECT_EQ(Stats::StatisticKey("Transfer\tSummary", "Files Copied"), "transfer_summary_files_copied");
}

// A job manager with a command processor (for the close timers) and a bucket
// manager that hands out sessions (nothing is sent: no data token).
class BucketRecords : public JobManagerTest {
 protected:
  void SetUp() override {
    JobManagerTest::SetUp();
    KCommandProcessor::_Init(false);
  }
  void TearDown() override {
    delete KBucketManager::_GetInstance();
    KCommandProcessor::_Destroy();
    JobManagerTest::TearDown();
  }
  bool Held(const std::string& type, const std::string& owner) {
    return mManager->HoldsBucketSession("J_1", type, owner);
  }
  static KCommandObject Close(const std::string& name, const KCommandObject::DataMap& data) {
    KCommandObject command(name);
    command.mData = data;
    return command;
  }
  static KCommandObject::DataMap TimerData(const std::string& name) {
    KCommandProcessor::KCommandTimer timer(0, 0, "", KCommandObject::DataMap(), false);
    if (!testsupport::PeekCommandTimer(name, &timer)) return {};
    return timer.mCommand.mData;
  }
};

TEST_F(BucketRecords, SessionsLiveUntilTheirCloseCommands) {
  StageJob();
  ASSERT_TRUE(Notice("", 1, 0, 100));
  for (const char* type : {"job_log_v1", "job_stats_v1", "job_summary_v1"}) EXPECT_TRUE(Held(type, "J_1")) << type;
  ASSERT_TRUE(Notice("hA", 1, 0, 101));
  EXPECT_TRUE(Held("task_log_v1", "hA"));
  EXPECT_TRUE(Held("task_stats_v1", "hA"));
  EXPECT_FALSE(Held("task_log_v1", "hB"));
  // The log listener's lookup opens the bucket a line needs; none for a run
  // without a record.
  std::shared_ptr<KBucketSession> session;
  EXPECT_TRUE(mManager->RetrieveBucketSession("J_1", "task_log_v1", "hB", session));
  EXPECT_TRUE(Held("task_log_v1", "hB"));
  EXPECT_FALSE(mManager->RetrieveBucketSession("K_1", "task_log_v1", "hB", session));
  EXPECT_FALSE(mManager->RetrieveBucketSession("", "task_log_v1", "hB", session));

  // A task that is skipped without a start still gets its buckets.
  ASSERT_TRUE(Notice("hA", 2, 0, 102));
  ASSERT_TRUE(Notice("hB", 3, 0, 103));
  EXPECT_TRUE(Held("task_stats_v1", "hB"));
  const KCommandObject::DataMap expected{{"job_hashid", "J_1"}, {"id", "hA"}, {"id", "hB"}};
  EXPECT_EQ(TimerData("close_bucket"), expected);

  // Malformed commands change nothing.
  EXPECT_FALSE(mManager->HandleCloseBucket(Close("close_bucket", {{"id", "hA"}})));
  EXPECT_FALSE(mManager->HandleCloseBucket(Close("close_bucket", {{"job_hashid", "J_1"}})));
  EXPECT_FALSE(mManager->HandleCloseBucket(Close("close_bucket", {{"job_hashid", "other"}, {"id", "hA"}})));
  EXPECT_FALSE(mManager->HandleCloseBucket(Close("close_all_buckets", {{"job_hashid", "J_1"}})));
  EXPECT_TRUE(Held("task_log_v1", "hA"));

  EXPECT_TRUE(mManager->HandleCloseBucket(Close("close_bucket", {{"job_hashid", "J_1"}, {"id", "hA"}})));
  EXPECT_FALSE(Held("task_log_v1", "hA"));
  EXPECT_FALSE(Held("task_stats_v1", "hA"));
  EXPECT_TRUE(Held("task_stats_v1", "hB"));
  EXPECT_TRUE(Held("job_log_v1", "J_1"));
  // An id without sessions is still a well-formed command.
  EXPECT_TRUE(mManager->HandleCloseBucket(Close("close_bucket", {{"job_hashid", "J_1"}, {"id", "hA"}})));

  // A run that has not ended is never closed, whatever the timestamp.
  mManager->HandleCloseBucket(Close("close_all_buckets", {{"job_hashid", "J_1"}, {"timestamp", "99999999999999"}}));
  EXPECT_TRUE(Held("job_log_v1", "J_1"));

  ASSERT_TRUE(Notice("", 2, 0, 200));
  EXPECT_EQ(TimerData("close_all_buckets"),
            (KCommandObject::DataMap{{"job_hashid", "J_1"}, {"timestamp", "200000"}}));
  EXPECT_TRUE(Held("job_stats_v1", "J_1"));
  // Named by its hash id, an ended run closes even with an earlier timestamp.
  EXPECT_FALSE(mManager->HandleCloseBucket(Close("close_all_buckets", {{"job_hashid", "J_1"}, {"timestamp", "0"}})));
  for (const char* type : {"job_log_v1", "job_stats_v1", "job_summary_v1"}) EXPECT_FALSE(Held(type, "J_1")) << type;
  EXPECT_FALSE(Held("task_stats_v1", "hB"));
  // Its record is gone: a later close of its tasks finds nothing.
  EXPECT_FALSE(mManager->HandleCloseBucket(Close("close_bucket", {{"job_hashid", "J_1"}, {"id", "hB"}})));
}

TEST_F(BucketRecords, EndedRunsCloseByTimestamp) {
  StageJob();
  ASSERT_TRUE(Notice("", 1, 0, 100));
  ASSERT_TRUE(Notice("", 2, 0, 150));
  // Another job's timestamp: closed when this run ended at or before it.
  mManager->HandleCloseBucket(Close("close_all_buckets", {{"job_hashid", "K_1"}, {"timestamp", "149999"}}));
  EXPECT_TRUE(Held("job_log_v1", "J_1"));
  mManager->HandleCloseBucket(Close("close_all_buckets", {{"job_hashid", "K_1"}, {"timestamp", "150000"}}));
  EXPECT_FALSE(Held("job_log_v1", "J_1"));
}

TEST(KBucketStatsColumns, CancellationEndsRunningAndSkipsPendingTasks) {
  auto job = std::make_shared<KTask>("J", "job", "J_1");
  for (const char* id : {"a", "b", "c"}) job->mChildren.push_back(Task(id, id));
  Stats stats(job);
  EXPECT_EQ(stats.GetTaskColumns().at("task_state"), (Strings{"PENDING", "PENDING", "PENDING"}));
  EXPECT_EQ(stats.GetTaskColumns().at("error_count"), (Strings{"NULL", "NULL", "NULL"}));
  EXPECT_EQ(stats.GetTaskColumns().size(), 7u);

  KCommandProcessor::_Init(false);
  job->mStatus.mState = 1;
  stats.Control(job, "TaskState", "");
  job->mChildren.front()->mStatus.mState = 1;
  stats.Control(job->mChildren.front(), "TaskState", "");
  EXPECT_EQ(stats.GetTaskColumns().at("task_state"), (Strings{"IN_PROGRESS", "PENDING", "PENDING"}));
  // As the job manager leaves them before it publishes the cancellation.
  job->mStatus.mState = 3;
  job->mStatus.mEndTs = 500;
  int32_t state = 4;
  for (const auto& task : job->mChildren) {
    task->mStatus.mState = state;
    task->mStatus.mEndTs = 500;
    state = 3;
  }
  stats.Control(job, "TaskState", "");
  EXPECT_EQ(stats.GetTaskColumns().at("task_state"), (Strings{"CANCELLED", "SKIPPED", "SKIPPED"}));
  EXPECT_EQ(stats.GetEndTime(), 500000);
  stats.CloseAllBuckets();
  delete KBucketManager::_GetInstance();
  KCommandProcessor::_Destroy();
}

TEST_F(JobManagerTest, LogLinesAreCappedPerCodeUntilTheNextJobStart) {
  StageJob();
  for (int line = 0; line < 100; ++line) ASSERT_FALSE(mManager->IsLogFull(258)) << line;
  EXPECT_TRUE(mManager->IsLogFull(258));
  EXPECT_TRUE(mManager->IsLogFull(258));
  EXPECT_FALSE(mManager->IsLogFull(259));
  ASSERT_TRUE(Notice("", 1));
  EXPECT_FALSE(mManager->IsLogFull(258));
}

std::string Listed(const std::list<KTaskStat>& stats) {
  std::string text;
  for (const KTaskStat& stat : stats) text += stat.mName + "=" + stat.mValue + " ";
  return text;
}

TEST_F(JobManagerTest, StatusKeysBecomeErrorStateMessagesAndCounts) {
  auto job = StageJob();
  auto task = mManager->Find("hA");
  std::lock_guard<std::recursive_mutex> lock(mManager->Mutex());
  task->mStatus.mStats = {{"title", "Errors", kStatString},
                          {"Errors", "1", kStatCount},
                          {"Warnings", "1", kStatCount},
                          {"Error Message", "old", kStatString},
                          {"title", "Files", kStatString},
                          {"Seen", "4", kStatCount}};
  mManager->AccumulateStatistic("warning_count", "1", kStatCount, task);
  mManager->AccumulateStatistic("warning_count", "1", kStatCount, task);
  mManager->AccumulateStatistic("error_count", "0", kStatCount, task);
  mManager->AccumulateStatistic("warning_msg", "first", kStatString, task);
  mManager->AccumulateStatistic("warning_msg", "disk nearly full", kStatString, task);
  mManager->AccumulateStatistic("Skipped", "3", kStatCount, task);
  EXPECT_EQ(task->mStatus.mKStats.at("warning_count"), "2");
  mManager->_HandleTovriStats(task, "J_1");
  EXPECT_EQ(Listed(task->mStatus.mStats),
            "title=Errors Errors=0 Warnings=2 title=Files Seen=4 Skipped=3 Warning Message=disk nearly full ");
  EXPECT_EQ(task->mStatus.mErrorState, 1);
  EXPECT_TRUE(task->mStatus.mStatsErrorFlag);
  EXPECT_EQ(job->mStatus.mErrorState, 1);
  EXPECT_EQ(job->mStatus.mWarningMsg, "disk nearly full");

  // A failed task takes the error state of its option, errors or not.
  auto other = mManager->Find("hB");
  other->mStatus.mState = KTASK_FAILED;
  other->mStatus.mKStats["error_count"] = "5";
  other->mAttributes.emplace("error_state", "1");
  mManager->_HandleTovriStats(other, "J_1");
  EXPECT_EQ(other->mStatus.mErrorState, 1);
  other->mAttributes.clear();
  other->mStatus.mKStats.clear();
  mManager->_HandleTovriStats(other, "J_1");
  EXPECT_EQ(other->mStatus.mErrorState, 2);
  EXPECT_EQ(job->mStatus.mErrorState, 2);
}

}  // namespace
