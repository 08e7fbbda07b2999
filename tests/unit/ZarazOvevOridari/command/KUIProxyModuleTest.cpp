// The UI proxy module on jobs entered into a job manager: the view rules of a
// task, dispatch, "UIActive" and the state notices with their last-sent
// values, the reply queue copied onto answers, the job summary, task rows
// (visibility, parents, folding), task details (display pairs, hidden debug
// sections), the dialog relay and the tray notices from the dictionaries.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/command/KUIProxyModule.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/schedule/KJobMonitor.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "support/EventCapture.h"
#include "unit/ZarazOvevOridari/jobmanager/JobManagerHome.h"

namespace {

// What the module hands the command processor for the user interface.
std::vector<KCommandObject>* gSent = nullptr;

struct Recorder : KCommandModule {
  bool Process(const KCommandObject& command) override {
    if (gSent) gSent->push_back(command);
    return true;
  }
  std::list<std::string> GetCommandTypes() override {
    return {"PingServiceResponse", "RequestCredentials", "UIConfigChanged", "UISystemStateChanged",
            "UIJobChangedNotification", "UITEVDialog", "UIUpdateTrayIconText", "UIJobSummaryResp",
            "UITaskSummaryResp", "UITaskDetailsResp", "LoadUpgradeConfig"};
  }
  void Init() override {}
  void Destroy() override {}
};

std::string Value(const KCommandObject& command, const std::string& key) {
  auto it = command.mData.find(key);
  return it == command.mData.end() ? "<none>" : it->second;
}

std::vector<std::string> Names(const std::vector<KCommandObject>& sent) {
  std::vector<std::string> names;
  for (const auto& command : sent) names.push_back(command.mCommandName);
  return names;
}

// The job manager's test home, with the proxy's answers recorded.
class UIProxyTest : public jobmanagertest::JobManagerTest {
 protected:
  void SetUp() override {
    JobManagerTest::SetUp();
    KCommandProcessor::_Init(false);
    KCommandProcessor::_RegisterCommandModule(new Recorder(), false);
    gSent = &mSent;
    Register(true);
  }
  void TearDown() override {
    gSent = nullptr;
    KCommandProcessor::_Destroy();
    JobManagerTest::TearDown();
    for (const char* key : {"system_id", "system_key", "proxy_server", "runasu", "manual_upgrade_check"})
      KConfigManager::_Remove(key);
  }
  static void Register(bool registered) {
    if (registered) {
      KConfigManager::_Set("system_id", "1234");
      KConfigManager::_Set("system_key", "k");
    } else {
      KConfigManager::_Remove("system_key");
    }
  }

  // A task of the staged job: hash id, state, error state, ui attributes.
  struct TaskSpec {
    TaskSpec(std::string h, int s = 0, int e = 0, std::map<std::string, std::string> u = {}, int64_t t = 0)
        : hash(std::move(h)), state(s), error(e), ui(std::move(u)), end(t) {}
    std::string hash;
    int state;
    int error;
    std::map<std::string, std::string> ui;
    int64_t end;
  };

  // A stored and loaded sync job "J_1" with the tasks given, started at
  // `start`; `running` names its current task.
  KJobManager::TaskPointer Stage(const std::vector<TaskSpec>& tasks, int jobState = KJOB_COMPLETED,
                                 int jobError = 0, const std::string& running = "", int64_t start = 1000) {
    auto job = std::make_shared<KTask>("J", "job", "J_1");
    job->mName = "Nightly";
    job->mCacheInfo["job_type"] = "sync";
    job->mDefinitions = {{"1", "%name is Running"}, {"2", "%name Completed"}};
    job->mStatus.mState = jobState;
    job->mStatus.mErrorState = jobError;
    job->mStatus.mStartTs = start;
    job->mStatus.mEndTs = jobState == KJOB_IN_PROGRESS ? 0 : start + 50;
    job->mStatus.mWarningMsg = "job warned";
    if (!running.empty()) job->mStatus.mRunningTasks.push_back(running);
    for (const TaskSpec& want : tasks) {
      auto task = std::make_shared<KTask>(want.hash, "exe", want.hash);
      task->mName = "Task " + want.hash;
      task->mUi = want.ui;
      task->mDefinitions = {{"1", "Syncing %name"}, {"2", "Synced %name"}};
      task->mStatus.mState = want.state;
      task->mStatus.mErrorState = want.error;
      task->mStatus.mEndTs = want.end;
      job->mChildren.push_back(task);
    }
    mManager->Enter(job);
    KConfigManager::_AddNode(KTask::kJobStatusType, *job);
    return job;
  }

  std::vector<KCommandObject> Take() {
    std::vector<KCommandObject> taken;
    taken.swap(mSent);
    return taken;
  }

  KCommandObject Request(const std::string& name, const KCommandObject::DataMap& data = {}) {
    KCommandObject request(name);
    request.mData = data;
    return request;
  }

  std::vector<KCommandObject> mSent;
  KUIProxyModule mModule;
};

TEST(UIProxyViewRules, PercentParentAndVisibility) {
  struct Case {
    int percent;
    int64_t relative, previous;
    int expected;
  } cases[] = {{0, 0, 0, 0},     {100, 0, 0, 100}, {101, 0, 0, -1},  {-1, 5, 0, -1},
               {-1, 50, 200, 25}, {-1, 199, 200, 99}, {-1, 300, 200, -1}, {-1, 0, 200, 0},
               {-1, INT64_MAX / 2, INT64_MAX, 49}};
  for (const Case& c : cases) {
    KTaskStatus status;
    status.mPercentComplete = c.percent;
    status.mRelativeProgress = c.relative;
    status.mPrevRelativeProgress = c.previous;
    EXPECT_EQ(KUIProxyModule::_GetTaskPercentComplete(status), c.expected) << c.percent << " " << c.relative;
  }

  KTaskStatus status;
  std::string parent = "kept";
  EXPECT_FALSE(KUIProxyModule::_GetParentTaskId(status, parent));
  status.mUi["parent"] = "";
  EXPECT_FALSE(KUIProxyModule::_GetParentTaskId(status, parent));
  EXPECT_EQ(parent, "kept");
  status.mUi["parent"] = "abc";
  EXPECT_TRUE(KUIProxyModule::_GetParentTaskId(status, parent));
  EXPECT_EQ(parent, "abc");

  EXPECT_TRUE(KUIProxyModule::_IsTaskVisible(status));
  for (const char* shown : {"true", "0", "False"}) {
    status.mUi["visible"] = shown;
    EXPECT_TRUE(KUIProxyModule::_IsTaskVisible(status)) << shown;
  }
  status.mUi["visible"] = "false";
  EXPECT_FALSE(KUIProxyModule::_IsTaskVisible(status));
}

TEST_F(UIProxyTest, DispatchAndSmallRequests) {
  const auto names = mModule.GetCommandTypes();
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()),
            (std::vector<std::string>{"UIActive", "ConfigChanged", "Startup", "PingService", "UIVersionCheck",
                                      "UIJobSummaryReq", "UITaskSummaryReq", "UITaskDetailsReq", "task_list_change",
                                      "task_status_change", "UITEVDialogPing", "KEvent"}));
  EXPECT_FALSE(mModule.Process(Request("Startup")));
  EXPECT_FALSE(mModule.Process(Request("SyncNow")));
  EXPECT_TRUE(Take().empty());

  EXPECT_TRUE(mModule.Process(Request("PingService")));
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mCommandName, "PingServiceResponse");
  EXPECT_TRUE(sent[0].mData.empty());

  Register(false);
  EXPECT_TRUE(mModule.Process(Request("UIVersionCheck")));
  EXPECT_EQ(Names(Take()), (std::vector<std::string>{"LoadUpgradeConfig"}));
  std::string check;
  EXPECT_TRUE(KConfigManager::_Get("manual_upgrade_check", check));
  EXPECT_EQ(check, "true");
}

TEST_F(UIProxyTest, UIActiveSendsTheThreeNoticesAndAsksForCredentialsWhenUnregistered) {
  KConfigManager::_Set("proxy_server", "http://user:s3cret@proxy.example:3128");
  mModule.Process(Request("UIActive"));
  auto sent = Take();
  ASSERT_EQ(Names(sent), (std::vector<std::string>{"UIConfigChanged", "UISystemStateChanged",
                                                   "UIJobChangedNotification"}));
  EXPECT_EQ(sent[0].mData.size(), 8u);
  EXPECT_EQ(Value(sent[0], "proxy_server"), "http://proxy.example:3128");
  EXPECT_EQ(Value(sent[0], "run_on_startup"), "true");
  EXPECT_EQ(Value(sent[0], "runasu"), "LocalSystem");
  EXPECT_EQ(Value(sent[0], "events_url"), "");
  EXPECT_EQ(Value(sent[1], "UIKSystemState"), "3");  // registered, no job at all

  Register(false);
  mModule.Process(Request("UIActive"));
  sent = Take();
  ASSERT_EQ(Names(sent), (std::vector<std::string>{"UIConfigChanged", "UISystemStateChanged",
                                                   "UIJobChangedNotification", "RequestCredentials"}));
  EXPECT_EQ(Value(sent[1], "UIKSystemState"), "2");
  EXPECT_TRUE(sent[3].mData.empty());
}

TEST_F(UIProxyTest, UpdatesSendOnlyWhatChanged) {
  // Without a scheduler there is no next job: an empty id never counts as
  // the same job, so every update sends the job notice with bit 2.
  Stage({{"hA", KTASK_COMPLETED, 1}, {"hB", KTASK_COMPLETED, 0}, {"hC", KTASK_FAILED, 2}, {"hD", 0, 1}});
  mModule.Process(Request("task_list_change"));
  auto sent = Take();
  ASSERT_EQ(Names(sent), (std::vector<std::string>{"UIConfigChanged", "UISystemStateChanged",
                                                   "UIJobChangedNotification"}));
  EXPECT_EQ(Value(sent[1], "UIKSystemState"), "4");  // nothing scheduled
  EXPECT_EQ(Value(sent[1], "UIKJobRunMode"), "2");
  EXPECT_EQ(Value(sent[1], "UIKJobErrMode"), "2");
  EXPECT_EQ(Value(sent[2], "UIKJobType"), "3");
  mModule.Process(Request("task_list_change"));
  sent = Take();
  ASSERT_EQ(Names(sent), (std::vector<std::string>{"UIJobChangedNotification"}));
  EXPECT_EQ(Value(sent[0], "UIKJobType"), "2");

  KConfigManager::_Set("runasu", "admin");
  mModule.Process(Request("task_list_change"));
  sent = Take();
  ASSERT_EQ(Names(sent), (std::vector<std::string>{"UIConfigChanged", "UIJobChangedNotification"}));
  EXPECT_EQ(Value(sent[0], "runasu"), "admin");
  EXPECT_EQ(sent[0].mData.size(), 8u);

  // A running latest job: state 0 and the latest job counts as changed on
  // every update.
  mManager->Find("J_1")->mStatus.mState = KJOB_IN_PROGRESS;
  mModule.Process(Request("task_list_change"));
  sent = Take();
  ASSERT_EQ(Names(sent), (std::vector<std::string>{"UISystemStateChanged", "UIJobChangedNotification"}));
  EXPECT_EQ(Value(sent[0], "UIKSystemState"), "0");
  EXPECT_EQ(Value(sent[0], "UIKJobRunMode"), "1");
  mModule.Process(Request("task_list_change"));
  sent = Take();
  ASSERT_EQ(Names(sent), (std::vector<std::string>{"UIJobChangedNotification"}));
  EXPECT_EQ(Value(sent[0], "UIKJobType"), "3");
}

TEST_F(UIProxyTest, ConfigChangeRaisesItsNotice) {
  testsupport::EventCapture events;
  mModule.Process(Request("ConfigChanged"));
  EXPECT_EQ(testsupport::EventCapture::WithCode(events.Take(), KUIProxyModule::kConfigChangedNotice).size(), 1u);
}

// The commands of `sent` that carry (or lack) the reply queue.
std::vector<KCommandObject> ToQueue(const std::vector<KCommandObject>& sent, bool own) {
  std::vector<KCommandObject> out;
  for (const auto& command : sent)
    if ((command.mData.count("reply_queue") > 0) == own) out.push_back(command);
  return out;
}

TEST_F(UIProxyTest, AnswersCarryTheRequestsReplyQueue) {
  Stage({{"hA", KTASK_COMPLETED}});
  mModule.Process(Request("task_list_change"));
  Take();
  const KCommandObject::DataMap reply = {{"reply_queue", "tovri_client_queue.42"}};
  mModule.Process(Request("UIActive", reply));
  auto sent = Take();
  // The shared queue gets the unforced update first (here only the job
  // notice, no next job being known), then the asker the three notices.
  ASSERT_EQ(Names(sent), (std::vector<std::string>{"UIJobChangedNotification", "UIConfigChanged",
                                                   "UISystemStateChanged", "UIJobChangedNotification"}));
  EXPECT_EQ(ToQueue(sent, false).size(), 1u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(Value(sent[i], "reply_queue"), "tovri_client_queue.42");

  // A change goes to the shared queue first, then to the asker.
  KConfigManager::_Set("runasu", "admin");
  mModule.Process(Request("UIActive", reply));
  sent = Take();
  EXPECT_EQ(Names(ToQueue(sent, false)), (std::vector<std::string>{"UIConfigChanged", "UIJobChangedNotification"}));
  const auto own = ToQueue(sent, true);
  ASSERT_EQ(Names(own), (std::vector<std::string>{"UIConfigChanged", "UISystemStateChanged",
                                                  "UIJobChangedNotification"}));
  EXPECT_EQ(Value(own[0], "runasu"), "admin");
  EXPECT_EQ(Names(sent).front(), "UIConfigChanged");
  EXPECT_EQ(Value(sent.front(), "reply_queue"), "<none>");

  for (const char* name : {"PingService", "UIJobSummaryReq", "UITaskSummaryReq", "UITaskDetailsReq"}) {
    mModule.Process(Request(name, {{"reply_queue", "tovri_client_queue.42"}, {"UIKTaskIndex", "0"}}));
    sent = Take();
    ASSERT_EQ(sent.size(), 1u) << name;
    EXPECT_EQ(Value(sent[0], "reply_queue"), "tovri_client_queue.42") << name;
  }
}

TEST_F(UIProxyTest, JobSummary) {
  struct Case {
    const char* what;
    bool registered;
    bool staged;
    int jobState, jobError;
    std::string running;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"unregistered", false, true, KJOB_COMPLETED, 1, "",
       {{"UIKJobTitle", "System Not Registered"}, {"UIKJobErrMode", "1"}, {"UIKJobRunMode", "0"},
        {"UIKTaskErrMode", "0"}, {"UIKCurJobStart", ""}, {"UIKInfoString", ""}}},
      {"no job", true, false, 0, 0, "",
       {{"UIKJobTitle", "System Registered"}, {"UIKNextStartString", KUIProxyModule::kConfigureJobText},
        {"UIKJobErrMode", "0"}}},
      {"completed with warnings, nothing scheduled", true, true, KJOB_COMPLETED, 1, "",
       {{"UIKJobTitle", "Nightly Completed"}, {"UIKTaskTitle", "with warnings"}, {"UIKInfoString", "System Disabled"},
        {"UIKNextStartString", KUIProxyModule::kReenableText}, {"UIKJobRunMode", "2"}, {"UIKJobErrMode", "1"},
        {"UIKTaskErrMode", "1"}, {"UIKCurJobStart", "1000"}, {"UIKCurJobEnd", "1050"}, {"UIKTaskPercent", ""}}},
      {"running", true, true, KJOB_IN_PROGRESS, 1, "hB",
       {{"UIKJobTitle", "Nightly is Running"}, {"UIKTaskTitle", "Syncing Task hB"}, {"UIKInfoString", "task info"},
        {"UIKTaskPercent", "25"}, {"UIKJobRunMode", "1"}, {"UIKTaskErrMode", "1"}, {"UIKCurJobEnd", "0"},
        {"UIKNextStartString", ""}}},
      {"running a hidden task", true, true, KJOB_IN_PROGRESS, 0, "hA",
       {{"UIKTaskTitle", ""}, {"UIKInfoString", ""}, {"UIKTaskPercent", ""}, {"UIKTaskErrMode", "0"}}},
  };
  for (const Case& c : cases) {
    Reset();
    mManager = KJobManager::_GetInstance();
    Register(c.registered);
    if (c.staged) {
      auto job = Stage({{"hA", KTASK_COMPLETED, 0, {{"visible", "false"}}}, {"hB", KTASK_IN_PROGRESS, 1}}, c.jobState,
                       c.jobError, c.running);
      auto& b = mManager->Find("hB")->mStatus;
      b.mInfoMsg = "task info";
      b.mRelativeProgress = 50;
      b.mPrevRelativeProgress = 200;
    }
    mModule.UpdateUI(true);
    Take();
    mModule.Process(Request("UIJobSummaryReq"));
    auto sent = Take();
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0].mData.size(), 11u) << c.what;
    EXPECT_EQ(Value(sent[0], "UIKJobValid"), "true");
    for (const auto& expected : c.expected) EXPECT_EQ(Value(sent[0], expected.first), expected.second) << c.what;
  }
}

// A scheduled job that must wait for another: the scheduler holds it
// pending, so the next start is "when the current job completes".
std::shared_ptr<Kchedule> ScheduledJob(const std::string& id, Kchedule::Urgency urgency) {
  auto job = std::make_shared<Kchedule>(id, id + "_1", id, "ts");
  Kchedule::PiecemealCommand command;
  command.Append("", "/bin/true", false);
  job->AddTask("task-" + id, "taskhash-" + id, "Task", "exe", command, {}, true);
  job->SetSchedule(urgency, "17 3 * * *");
  return job;
}

TEST_F(UIProxyTest, JobSummaryWhileTheNextJobWaitsForTheRunningOne) {
  // Runs last until the scheduler stops them.
  Kcheduler::_SetRunnerFactory([](const std::shared_ptr<JobMonitor>& monitor, const Kchedule&, uint64_t) {
    return std::function<void()>([monitor] {
      while (!monitor->WaitForStop(std::chrono::milliseconds(5))) {
      }
      monitor->Complete();
    });
  });
  Kcheduler::_Start();
  auto running = ScheduledJob("R", Kchedule::kUrgencyScheduled);
  ASSERT_TRUE(Kcheduler::_AddSchedule(running, true));
  auto waiting = ScheduledJob("W", Kchedule::kUrgencyScheduled);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Kcheduler::_JobIsRunning(0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(Kcheduler::_AddSchedule(waiting, true));
  while (KJobManager::_GetNextJobRunTimeMS() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  Stage({{"hA", KTASK_IN_PROGRESS}}, KJOB_IN_PROGRESS, 0, "hA");
  mModule.UpdateUI(true);
  Take();
  mModule.Process(Request("UIJobSummaryReq"));
  auto sent = Take();
  Kcheduler::_Stop(true);
  Kcheduler::_SetRunnerFactory(Kcheduler::RunnerFactory());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Value(sent[0], "UIKJobValid"), "true");
  EXPECT_EQ(Value(sent[0], "UIKJobRunMode"), "1");
  EXPECT_EQ(Value(sent[0], "UIKJobTitle"), "Nightly is Running");
  EXPECT_EQ(Value(sent[0], "UIKTaskTitle"), "Syncing Task hA");
  EXPECT_EQ(Value(sent[0], "UIKNextStartString"), "Next job will begin when the current job completes");
}

TEST_F(UIProxyTest, TaskRowsSkipHiddenTasksNameParentsAndFoldGroups) {
  Stage({{"hA", KTASK_PENDING, 0, {}, 0},
         {"hA1", KTASK_COMPLETED, 0, {{"parent", "hA"}}, 70},
         {"hA2", KTASK_IN_PROGRESS, 2, {{"parent", "hA1"}, {"visible", "false"}}, 80},
         {"hA3", KTASK_FAILED, 1, {{"parent", "hA"}}, 90},
         {"hH", KTASK_COMPLETED, 0, {{"visible", "false"}}, 95},
         {"hB", KTASK_COMPLETED, 0, {{"parent", "hH"}}, 99},
         {"hC", KTASK_IN_PROGRESS, 0, {}, 300},
         {"hC1", KTASK_COMPLETED, 0, {{"parent", "hC"}}, 120},
         {"hC2", KTASK_PENDING, 0, {{"parent", "hC"}}, 130}});
  struct Row {
    std::string index;
    std::string valid, name, end, runMode, errMode, parent;
  } rows[] = {
      {"0", "true", "Task hA", "90", "5", "2", "-1"},  // PENDING, COMPLETED, IN_PROGRESS, FAILED: 2, 1, 5
      {"1", "true", "Task hA1", "0", "1", "2", "0"},   // its running child's end counts: 0
      {"2", "true", "Task hA3", "90", "5", "1", "0"},
      {"3", "true", "Task hB", "99", "2", "0", "-1"},  // its parent is hidden
      {"4", "true", "Task hC", "0", "1", "0", "-1"},   // COMPLETED then PENDING: 2, then 1; unfinished last
      {"6", "true", "Task hC2", "0", "0", "0", "4"},
      {"7", "false", "<none>", "<none>", "<none>", "<none>", "<none>"},
      {"-3", "false", "<none>", "<none>", "<none>", "<none>", "<none>"},
  };
  for (const Row& r : rows) {
    mModule.Process(Request("UITaskSummaryReq", {{"UIKTaskIndex", r.index}}));
    auto sent = Take();
    ASSERT_EQ(sent.size(), 1u) << r.index;
    EXPECT_EQ(Value(sent[0], "UIKJobType"), "1");
    EXPECT_EQ(Value(sent[0], "UIKTaskIndex"), r.index);
    EXPECT_EQ(Value(sent[0], "UIKTaskValid"), r.valid) << r.index;
    EXPECT_EQ(Value(sent[0], "UIKTaskName"), r.name) << r.index;
    EXPECT_EQ(Value(sent[0], "UIKCurTaskEnd"), r.end) << r.index;
    EXPECT_EQ(Value(sent[0], "UIKTaskRunMode"), r.runMode) << r.index;
    EXPECT_EQ(Value(sent[0], "UIKTaskErrMode"), r.errMode) << r.index;
    EXPECT_EQ(Value(sent[0], "parent"), r.parent) << r.index;
  }

  // Neither field: the latest job, row -1. Type 3 without a next job: the
  // latest job's row, then the invalid form for type 2; type 4: nothing.
  mModule.Process(Request("UITaskSummaryReq"));
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mData.size(), 3u);
  EXPECT_EQ(Value(sent[0], "UIKTaskIndex"), "-1");
  mModule.Process(Request("UITaskSummaryReq", {{"UIKJobType", "3"}, {"UIKTaskIndex", "0"}}));
  sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Value(sent[0], "UIKTaskValid"), "true");
  EXPECT_EQ(Value(sent[1], "UIKJobType"), "2");
  EXPECT_EQ(Value(sent[1], "UIKTaskValid"), "false");
  mModule.Process(Request("UITaskSummaryReq", {{"UIKJobType", "4"}}));
  EXPECT_TRUE(Take().empty());
}

TEST_F(UIProxyTest, TaskDetailsShowPairsWithoutDebugSections) {
  auto job = Stage({{"hH", KTASK_COMPLETED, 0, {{"visible", "false"}}}, {"hA", KTASK_IN_PROGRESS, 1}});
  auto& a = mManager->Find("hA")->mStatus;
  a.mWarningMsg = "warned";
  a.mInfoMsg = "informed";
  a.mRelativeProgress = 50;
  a.mPrevRelativeProgress = 200;
  a.mStats = {{"a", "1", kStatString},           {"title", "Debug counters", kStatString},
              {"b", "2", kStatString},           {"title", "Totals", kStatString},
              {"c", "1500", kStatBytes},         {"title", "Debugging", kStatString},
              {"d", "4", kStatString},           {"title", "debug", kStatString},
              {"e", "5", kStatString}};
  mModule.Process(Request("UITaskDetailsReq", {{"UIKTaskIndex", "0"}}));
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  const KCommandObject::DataMap expected = {
      {"UIKTaskValid", "true"},  {"UIKTaskIndex", "0"},    {"UIKTaskTitle", "Syncing Task hA"},
      {"UIKInfoString", "warned"}, {"UIKTaskPercent", "25"}, {"UIKTaskErrMode", "1"},
      {"11", "a"},  {"12", "1"},  {"21", "title"}, {"22", "Totals"}, {"31", "c"}, {"32", "1,500 Bytes"},
      {"41", "title"}, {"42", "debug"}, {"51", "e"}, {"52", "5"}};
  EXPECT_EQ(sent[0].mData, expected);

  for (const char* index : {"1", "-3"}) {
    mModule.Process(Request("UITaskDetailsReq", {{"UIKTaskIndex", index}}));
    sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mData, (KCommandObject::DataMap{{"UIKTaskIndex", index}, {"UIKTaskValid", "false"}}));
  }

  // A stored job the manager no longer holds: about half a second of passes,
  // then no answer.
  Reset();
  mManager = KJobManager::_GetInstance();
  KConfigManager::_AddNode(KTask::kJobStatusType, *job);
  mModule.Process(Request("UITaskDetailsReq", {{"UIKTaskIndex", "0"}}));
  EXPECT_TRUE(Take().empty());
}

TEST_F(UIProxyTest, DialogRelay) {
  KCommandObject ping("UITEVDialogPing");
  ping.mData = {{"context", "ctx\x7f"}, {"title", "New\nversion"}, {"message", "Line one\nLine two"},
                {"ping", "show_dialog"}};
  KNode buttons("b"), link("l"), menu("m");
  buttons.mType = "button";
  link.mType = "link";
  menu.mType = "menu";
  auto child = [](KNode& parent, const std::string& name, const std::string& type,
                  const KNode::ScalarValues& values) -> KNode& {
    KNode* node = new KNode(name);
    node->mType = type;
    node->mScalarValues = values;
    parent.AddChild(name, node);
    return *node;
  };
  child(buttons, "2", "later", {{"label", "Later"}});
  child(buttons, "1", "now", {{"label", "Upgrade"}});
  child(buttons, "3", "none", {});
  child(link, "1", "x", {{"text", "Notes"}, {"url", "https://example.test/notes"}});
  child(link, "2", "x", {{"text", "Other"}});
  KNode& first = child(menu, "1", "x", {{"label", "Remind me"}});
  child(first, "a", "item", {{"value", "1d"}, {"text", "Tomorrow"}});
  child(first, "b", "item", {{"value", "7d"}});
  child(first, "c", "other", {{"value", "x"}, {"text", "X"}});
  child(menu, "2", "x", {{"label", "ignored"}});
  ping.mNodes = {{"1", &buttons}, {"2", &link}, {"3", &menu}};
  mModule.Process(ping);
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mCommandName, "UITEVDialog");
  std::vector<std::pair<std::string, std::string>> pairs(sent[0].mData.begin(), sent[0].mData.end());
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"btnlabel", "Upgrade"}, {"btnlabel", "Later"}, {"linktxt", "Notes"},
                       {"linkurl", "https://example.test/notes"}, {"menulabel", "Remind me"},
                       {"menuvalue", "Tomorrow"}, {"message", "Line one\x7fLine two"}, {"title", "New\nversion"}}));
  std::string value;
  EXPECT_TRUE(KConfigManager::_Get("btnlabel", "Upgrade", value));
  EXPECT_EQ(value, "now");
  EXPECT_TRUE(KConfigManager::_Get("menuvalue", "Tomorrow", value));
  EXPECT_EQ(value, "1d");

  mModule.Process(Request("UITEVDialogPing"));
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].mData.empty());
}

TEST_F(UIProxyTest, TrayNoticeOfATaskWithErrors) {
  Stage({{"hA", KTASK_FAILED, 2}, {"hB", KTASK_COMPLETED, 1}});
  mModule.Process(Request("task_status_change", {{"task_id", "hA"}, {"message", "disk full"}}));
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mData, (KCommandObject::DataMap{{"UITrayIconType", "2"}, {"UITrayIconTitle", "Task failed"},
                                                    {"UITrayIconMsg", "disk full"}}));
  mModule.Process(Request("task_status_change", {{"task_id", "hA"}}));
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Value(sent[0], "UITrayIconMsg"), "<none>");
  for (const KCommandObject::DataMap& silent :
       {KCommandObject::DataMap{{"task_id", "hB"}, {"message", "m"}}, KCommandObject::DataMap{{"task_id", ""}},
        KCommandObject::DataMap{{"task_id", "nope"}}, KCommandObject::DataMap{}}) {
    mModule.Process(Request("task_status_change", silent));
    EXPECT_TRUE(Take().empty());
  }
}

TEST_F(UIProxyTest, TrayNoticesOfCustomerVisibleJobNotices) {
  struct Case {
    long long code;
    bool engineering;
    bool shown;
    std::string runMode, title;
  } cases[] = {
      {113, false, true, "1", "Job started"}, {114, false, true, "2", "Job ended"},
      {116, false, true, "2", "Job cancelled"}, {112, false, true, "<none>", "Configuration changed"},
      {113, true, false, "", ""}, {258, false, false, "", ""}, {107, false, false, "", ""},
  };
  for (const Case& c : cases) {
    KEvent event;
    event.Init(c.code, 0, 0, c.engineering, "here.cpp", 1);
    if (c.code == 258) event.mFields.emplace_back(std::string("x"));
    KCommandObject command;
    event.ToCommand(command);
    mModule.Process(command);
    auto sent = Take();
    ASSERT_EQ(sent.size(), c.shown ? 1u : 0u) << c.code;
    if (!c.shown) continue;
    EXPECT_EQ(Value(sent[0], "UIKJobRunMode"), c.runMode) << c.code;
    EXPECT_EQ(Value(sent[0], "UITrayIconTitle"), c.title) << c.code;
    EXPECT_NE(Value(sent[0], "UITrayIconMsg"), "<none>") << c.code;
  }
  KCommandObject incomplete("KEvent");
  incomplete.mData = {{"event_code", "113"}};
  mModule.Process(incomplete);
  EXPECT_TRUE(Take().empty());
}

}  // namespace
