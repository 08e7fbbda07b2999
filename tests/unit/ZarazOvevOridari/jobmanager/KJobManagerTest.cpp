// The job manager's handlers on a staged job: task and job notices with
// their stored records, progress reports, status queries, transient jobs
// and restore-point answers.
#include <gtest/gtest.h>

#include "JobManagerHome.h"
#include "support/EventCapture.h"

namespace {

using jobmanagertest::JobManagerTest;

class JobManagerHandlers : public JobManagerTest {};

TEST_F(JobManagerHandlers, DispatchNamesAndRefusals) {
  auto names = mManager->GetCommandTypes();
  EXPECT_EQ(names.size(), 19u);
  EXPECT_EQ(names.front(), "ConfigReady");
  EXPECT_EQ(names.back(), "close_all_buckets");
  EXPECT_FALSE(mManager->Process(KCommandObject("syncnow")));
  StageJob();
  KCommandObject noSession("TaskState");
  noSession.mData = {{"job_hashid", "J_1"}, {"task_hashid", "hA"}, {"state", "1"}};
  EXPECT_FALSE(mManager->Process(noSession));
  KCommandObject unknown("TaskState");
  unknown.mData = {{"job_hashid", "nope"}, {"job_session", "1"}, {"state", "1"}};
  EXPECT_FALSE(mManager->Process(unknown));
  KCommandObject noTs("TaskState");
  noTs.mData = {{"job_hashid", "J_1"}, {"task_hashid", "hA"}, {"task_session", "5"}, {"state", "1"}};
  EXPECT_TRUE(mManager->Process(noTs));
  EXPECT_EQ(mManager->Find("hA")->mStatus.mStartTs, 0);
  EXPECT_EQ(mManager->Find("hA")->mStatus.mState, 1);
}

TEST_F(JobManagerHandlers, TaskEndsAndTheirStoredRecords) {
  struct Case {
    int state;
    int noticeError;
    bool started;
    int liveError;
    int storedError;
  } cases[] = {
      {KTASK_COMPLETED, 0, true, 0, 0}, {KTASK_FAILED, 2, true, 2, 2},  {KTASK_SKIPPED, 0, false, 1, 0},
      {KTASK_CANCELLED, 0, true, 1, 0}, {KTASK_DROPPED, 2, true, 0, 2},
  };
  for (const Case& c : cases) {
    Reset();
    mManager = KJobManager::_GetInstance();
    mManager->Init();
    auto job = StageJob();
    ASSERT_TRUE(Notice("", KJOB_IN_PROGRESS, 0, 90));
    if (c.started) {
      ASSERT_TRUE(Notice("hA", KTASK_IN_PROGRESS, 0, 95));
    }
    EXPECT_EQ(mManager->SessionTaskCount(), c.started ? 1u : 0u);
    ASSERT_TRUE(Notice("hA", c.state, c.noticeError, 100));
    const KTask& live = *mManager->Find("hA");
    EXPECT_EQ(live.mStatus.mErrorState, c.liveError) << c.state;
    EXPECT_EQ(live.mStatus.mStartTs, c.started ? 95 : 100) << c.state;
    EXPECT_TRUE(live.mStatus.mSessionId.empty());
    EXPECT_EQ(mManager->SessionTaskCount(), 0u);
    auto stored = Stored("hA", KTask::kTaskStatusType);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mStatus.mState, c.state);
    EXPECT_EQ(stored->mStatus.mErrorState, c.storedError) << c.state;
    EXPECT_EQ(stored->mStatus.mSessionId, "77");
  }
}

TEST_F(JobManagerHandlers, JobEndGathersAndStoresTheFailure) {
  testsupport::EventCapture events;
  auto job = StageJob();
  ASSERT_TRUE(Notice("", KJOB_IN_PROGRESS, 0, 90));
  auto startRecord = Stored("hB", KTask::kTaskStatusType);
  ASSERT_TRUE(startRecord);
  EXPECT_EQ(startRecord->mStatus.mState, KTASK_PENDING);
  ASSERT_TRUE(Notice("hA", KTASK_IN_PROGRESS, 0, 95));
  KJobStatus running;
  ASSERT_TRUE(KJobManager::_GetJobStatus("J_1", running));
  EXPECT_EQ(running.mCurrentTask, "hA");
  EXPECT_EQ(running.mTaskHashIds, (std::list<std::string>{"hA", "hB"}));
  mManager->Find("hA")->mStatus.mErrorMsg = "broke";
  ASSERT_TRUE(Notice("hA", KTASK_FAILED, 2, 100));
  ASSERT_TRUE(Notice("", KJOB_COMPLETED, 0, 110));

  auto stored = Stored("J_1", KTask::kJobStatusType);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->mStatus.mState, KJOB_COMPLETED);
  EXPECT_EQ(stored->mStatus.mErrorState, KERROR_ERRORS);
  EXPECT_EQ(stored->mStatus.mErrorMsg, "broke");
  auto skipped = Stored("hB", KTask::kTaskStatusType);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->mStatus.mState, KTASK_SKIPPED);
  EXPECT_EQ(skipped->mStatus.mErrorState, KERROR_WARNINGS);
  EXPECT_EQ(skipped->mStatus.mEndTs, 110);
  // The ended job stays in the table with its tasks.
  EXPECT_TRUE(mManager->Find("J_1") && mManager->Find("hA") && mManager->Find("hB"));
  const auto ends = testsupport::EventCapture::WithCode(events.Take(), KJobManager::kTaskEndNotice);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].fields.size(), 7u);
  EXPECT_EQ(ends[0].fields[0], "Failed A");
}

KCommandObject Report(const std::list<KTaskStat>& stats);

// An engine killed after its progress reports (which told of no errors):
// its task fails with errors and so does the job; a task whose option says a
// failure only warns keeps that.
TEST_F(JobManagerHandlers, AFailedRunAfterCleanReportsStaysFailed) {
  for (const char* option : {"", "1"}) {
    auto job = StageJob();
    if (*option) mManager->Find("hA")->mAttributes.emplace("error_state", option);
    const int32_t expected = *option ? KERROR_WARNINGS : KERROR_ERRORS;
    ASSERT_TRUE(Notice("", KJOB_IN_PROGRESS, 0, 90));
    ASSERT_TRUE(Notice("hA", KTASK_IN_PROGRESS, 0, 95, "501"));
    ASSERT_TRUE(mManager->Process(Report({{"task_session", "501", kStatString},
                                          {"percent_complete", "40", kStatInteger},
                                          {"error_count", "0", kStatCount}})));
    ASSERT_TRUE(Notice("hA", KTASK_FAILED, 2, 100, "501"));
    EXPECT_EQ(Stored("hA", KTask::kTaskStatusType)->mStatus.mErrorState, expected) << option;
    ASSERT_TRUE(Notice("", KJOB_COMPLETED, 0, 110));
    EXPECT_EQ(Stored("J_1", KTask::kJobStatusType)->mStatus.mErrorState, expected) << option;
  }
}

TEST_F(JobManagerHandlers, HiddenAndSuppressedTasks) {
  testsupport::EventCapture events;
  auto job = StageJob();
  job->mChildren.front()->mUi["visible"] = "false";
  job->mTev["no_stats"] = "true";
  ASSERT_TRUE(Notice("", KJOB_IN_PROGRESS, 0, 90));
  EXPECT_FALSE(Stored("J_1", KTask::kJobStatusType));
  EXPECT_TRUE(Stored("hA", KTask::kTaskStatusType));  // reset tasks are stored all the same
  ASSERT_TRUE(Notice("hA", KTASK_IN_PROGRESS, 0, 95));
  EXPECT_TRUE(job->mStatus.mRunningTasks.empty());
  ASSERT_TRUE(Notice("hA", KTASK_COMPLETED, 0, 99));
  EXPECT_EQ(Stored("hA", KTask::kTaskStatusType)->mStatus.mState, KTASK_PENDING);
  EXPECT_TRUE(testsupport::EventCapture::WithCode(events.Take(), KJobManager::kTaskEndNotice).empty());
}

KCommandObject Report(const std::list<KTaskStat>& stats) {
  KCommandObject report("status_report");
  KTaskUtils::PackTaskStats(stats, report.mData);
  return report;
}

std::string Titles(const std::list<KTaskStat>& stats) {
  std::string out;
  for (const auto& stat : stats)
    out += stat.mName == "title" ? "[" + stat.mValue + "]" : stat.mName + "=" + stat.mValue + " ";
  return out;
}

TEST_F(JobManagerHandlers, ProgressReportsReplaceSectionsOfTheRunningTask) {
  StageJob();
  ASSERT_TRUE(Notice("", KJOB_IN_PROGRESS, 0, 90));
  ASSERT_TRUE(Notice("hA", KTASK_IN_PROGRESS, 0, 95, "501"));
  const KTaskStat session{"task_session", "501", kStatString};
  EXPECT_FALSE(mManager->Process(Report({{"task_session", "999", kStatString}, {"Files", "1", kStatCount}})));
  EXPECT_FALSE(mManager->Process(Report({{"Files", "1", kStatCount}})));
  ASSERT_TRUE(mManager->Process(Report({{"relative_progress", "1000", kStatInteger},
                                        session,
                                        {"error_count", "5", kStatCount},
                                        {"title", "Time", kStatString},
                                        {"Duration", "1", kStatDuration},
                                        {"title", "Rates", kStatString},
                                        {"Read rate", "1", kStatBytesPerSecond},
                                        {"title", "Space", kStatString},
                                        {"Free", "9", kStatBytes}})));
  ASSERT_TRUE(mManager->Process(Report({{"title", "Debug", kStatString}, session, {"opens", "2", kStatCount}})));
  ASSERT_TRUE(mManager->Process(Report({session, {"title", "Rates", kStatString}, {"Read rate", "7", kStatCount}})));
  const KTask& task = *mManager->Find("hA");
  EXPECT_EQ(Titles(task.mStatus.mStats), "[Time]Duration=1 [Rates]Read rate=7 [Space]Free=9 [Debug]opens=2 ");
  EXPECT_EQ(task.mStatus.mRelativeProgress, 1000);
  EXPECT_EQ(task.mStatus.mKStats.count("error_count"), 0u);
  EXPECT_EQ(task.mStatus.mEndTs, 0);  // none while it runs
  ASSERT_TRUE(Notice("hA", KTASK_COMPLETED, 0, 100, "501"));
  EXPECT_EQ(mManager->Find("hA")->mStatus.mPrevRelativeProgress, 1000);
  // A report that comes after the end notice still lands, and the run keeps
  // its end time in seconds.
  EXPECT_TRUE(mManager->Process(Report({session, {"title", "Time", kStatString}})));
  EXPECT_EQ(Titles(mManager->Find("hA")->mStatus.mStats), "[Time][Rates]Read rate=7 [Space]Free=9 [Debug]opens=2 ");
  EXPECT_EQ(mManager->Find("hA")->mStatus.mEndTs, 100);
}

// The engine sends its last reports just before it exits; the job runner may
// reap it and have its end handled before the daemon has read them. Either
// way round the stored record holds the final figures and otherwise what the
// end notice stored; a report of an earlier run never touches a later one.
TEST_F(JobManagerHandlers, TheFinalReportLandsWhicheverComesFirst) {
  const KTaskStat session{"task_session", "501", kStatString};
  const std::list<KTaskStat> final = {{"relative_progress", "400", kStatInteger}, session,
                                      {"title", "Processed", kStatString},        {"Files", "3", kStatCount},
                                      {"title", "Errors", kStatString}};
  struct Case {
    const char* order;
    int endState;
    bool reportFirst;
    bool afterJobEnd;
  } cases[] = {
      {"report, then end", KTASK_COMPLETED, true, false},
      {"end, then report", KTASK_COMPLETED, false, false},
      {"task and job end, then report", KTASK_COMPLETED, false, true},
      {"cancelled, then report", KTASK_CANCELLED, false, false},
  };
  // A fresh job manager whose task "hA" runs under session 501.
  auto startRun = [this] {
    Reset();
    mManager = KJobManager::_GetInstance();
    mManager->Init();
    StageJob();
    return Notice("", KJOB_IN_PROGRESS, 0, 90) && Notice("hA", KTASK_IN_PROGRESS, 0, 95, "501");
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(startRun());
    ASSERT_TRUE(mManager->Process(Report({session, {"title", "Time", kStatString}, {"Duration", "1", kStatDuration}})));
    if (c.reportFirst) {
      ASSERT_TRUE(mManager->Process(Report(final)));
    }
    ASSERT_TRUE(Notice("hA", c.endState, 0, 100, "501"));
    if (c.afterJobEnd) {
      ASSERT_TRUE(Notice("", KJOB_COMPLETED, 0, 110));
    }
    if (!c.reportFirst) {
      EXPECT_TRUE(mManager->Process(Report(final))) << c.order;
    }

    const KTask& live = *mManager->Find("hA");
    EXPECT_EQ(Titles(live.mStatus.mStats), "[Time]Duration=1 [Processed]Files=3 [Errors]") << c.order;
    EXPECT_EQ(live.mStatus.mPrevRelativeProgress, 400) << c.order;
    EXPECT_TRUE(live.mStatus.mSessionId.empty()) << c.order;
    auto stored = Stored("hA", KTask::kTaskStatusType);
    ASSERT_TRUE(stored) << c.order;
    EXPECT_EQ(Titles(stored->mStatus.mStats), "[Time]Duration=1 [Processed]Files=3 [Errors]") << c.order;
    EXPECT_EQ(stored->mStatus.mState, c.endState) << c.order;
    EXPECT_EQ(stored->mStatus.mSessionId, "501") << c.order;
    EXPECT_EQ(stored->mStatus.mStartTs, 95) << c.order;
    EXPECT_EQ(stored->mStatus.mEndTs, 100) << c.order;
    EXPECT_EQ(stored->mStatus.mErrorState, KERROR_NONE) << c.order;  // the warning is the live record's
  }

  // A report of the ended run that arrives once the task has been started
  // again, or reset by its job's next start, is dropped.
  for (bool restarted : {true, false}) {
    ASSERT_TRUE(startRun());
    ASSERT_TRUE(Notice("hA", KTASK_COMPLETED, 0, 100, "501"));
    ASSERT_TRUE(Notice("", KJOB_COMPLETED, 0, 110));
    ASSERT_TRUE(Notice("", KJOB_IN_PROGRESS, 0, 120));
    if (restarted) {
      ASSERT_TRUE(Notice("hA", KTASK_IN_PROGRESS, 0, 125, "502"));
    }
    EXPECT_FALSE(mManager->Process(Report(final))) << restarted;
    EXPECT_TRUE(mManager->Find("hA")->mStatus.mStats.empty()) << restarted;
    EXPECT_TRUE(Stored("hA", KTask::kTaskStatusType)->mStatus.mStats.empty()) << restarted;
  }
}

TEST_F(JobManagerHandlers, UploadedBytesAndPreviousLogStatus) {
  struct Case {
    std::list<KTaskStat> stats;
    long long bytes;
  } cases[] = {
      {{{"title", "Transferred", kStatString}, {"Files", "3", kStatCount}, {"Bytes", "1024", kStatBytes}}, 1024},
      {{{"title", "Transferred", kStatString}, {"Files", "0", kStatCount}, {"Bytes", "1024", kStatBytes}}, 0},
      {{{"title", "Transferred", kStatString},
        {"Bytes", "1024", kStatBytes},
        {"title", "X", kStatString},
        {"Files", "3", kStatCount}},
       0},
      {{{"Files", "3", kStatCount}, {"Bytes", "9", kStatBytes}, {"title", "Transferred", kStatString}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesUploadedByStats(c.stats), c.bytes);

  EXPECT_TRUE(KJobManager::_CheckPrevJobSyncLogStatus("J"));
  auto job = StageJob();
  job->mStatus.mState = KJOB_CANCELLED;
  job->mStatus.mStartTs = 5;
  KConfigManager::_AddNode(KTask::kJobStatusType, *job);
  EXPECT_FALSE(KJobManager::_CheckPrevJobSyncLogStatus("J"));
  job->mStatus.mState = KJOB_COMPLETED;
  job->mStatus.mErrorState = 0;
  EXPECT_TRUE(KJobManager::_CheckPrevJobSyncLogStatus("J"));
}

TEST_F(JobManagerHandlers, TransientJobs) {
  testsupport::EventCapture events;
  KCommandObject logs("SyncLogsNow");
  logs.mData = {{"host", "storage.example"}, {"dst_prefix", "/v"}, {"user", "u"}};
  EXPECT_TRUE(mManager->Process(logs));
  logs.mData.emplace("pass", "Pw-Log-1");
  EXPECT_TRUE(mManager->Process(logs));  // no configured job names this host
  EXPECT_TRUE(mManager->Tasks().empty());
  auto lines = testsupport::EventCapture::DebugLines(events.Take());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "log job missing host/prefix/auth"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "log job host is not a configured storage host"), lines.end());

  // Two VMware listings built in the same second: the second collides.
  KTaskDefinition::_SetLoadTime(1700000000);
  KCommandObject vmware("vmw_sinfo_request");
  vmware.mData = {{"ping", "vmware_serverinfo"}, {"status", "ok"}, {"vspherehost", "vc.example"}};
  EXPECT_TRUE(mManager->Process(vmware));
  EXPECT_TRUE(mManager->Find("list_vmware_vms_1700000000"));
  EXPECT_TRUE(mManager->Process(vmware));
  lines = testsupport::EventCapture::DebugLines(events.Take());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "list_vmware_vms job collided with extant job"), lines.end());

  KCommandObject listing("hv_sinfo_request");
  EXPECT_TRUE(mManager->Process(listing));
  const size_t entered = mManager->Tasks().size();
  EXPECT_GE(entered, 2u);
  EXPECT_TRUE(mManager->Process(listing));
  EXPECT_EQ(mManager->Tasks().size(), entered);
  KTaskDefinition::_SetLoadTime(0);
  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes("job", ids);
  EXPECT_TRUE(ids.empty());
}

TEST_F(JobManagerHandlers, RestorePointAnswersAndRequests) {
  // Answers without a running job are mapped and handed on; nothing fails.
  for (const auto& answer : std::list<KCommandObject::DataMap>{
           {{"status", "SUCCESS"}, {"code", "0"}}, {{"status", "SUCCESS"}, {"code", "17"}}, {{"code", "null"}}}) {
    KCommandObject command("snap_tev_tasks_response");
    command.mData = answer;
    EXPECT_TRUE(mManager->Process(command));
  }
  KCommandObject request("snap_tev_tasks");
  request.mData = {{"job_hashid", "J_1"}, {"task_hashid", "snap"}};
  EXPECT_FALSE(mManager->Process(request));  // no such job
  auto job = StageJob();
  auto snap = std::make_shared<KTask>("snap", "snaptev", "snap");
  job->mChildren.push_back(snap);
  mManager->Enter(job);
  EXPECT_FALSE(mManager->Process(request));  // no destination prefix
  snap->mCacheInfo["dst_prefix"] = "/v";
  snap->mAttributes.emplace("datasource", "A");
  EXPECT_TRUE(mManager->Process(request));  // no qualifying source: warnings, no request
}

}  // namespace
