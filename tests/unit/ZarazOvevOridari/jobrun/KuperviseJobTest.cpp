// The job runner driven pass by pass on a test clock: the pause setting,
// restore-point requests with their deadlines and retries, answers, login
// answers (only for a task that asked, never restarting a running process),
// the configured limits, hand-down of parameters, dependency skips, curtail,
// an uncollectable child, and the task and job notices; a pass that throws
// ends the run as cancelled and the log says what it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include <boost/date_time/c_local_time_adjustor.hpp>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "RunnerHarness.h"
#include "ZarazOvevOridari/schedule/KLoginRequests.h"
#include "support/ScratchDir.h"
#include "support/TimeZoneScope.h"

namespace runnertest {
namespace {

using testsupport::EventCapture;
using testsupport::EventLog;

std::vector<long long> NoticeCodes() {
  std::vector<long long> out;
  for (const auto& fired : EventCapture::Notices(EventLog::_Get().Take()))
    if (fired.code != 223) out.push_back(fired.code);
  return out;
}

// "state/error" of every task notice of `hash`, in order.
std::vector<std::string> TaskStates(const std::vector<KCommandObject>& commands, const std::string& hash) {
  std::vector<std::string> out;
  for (const auto& command : commands)
    if (command.mCommandName == "TaskState" && Value(command, "task_hashid") == hash)
      out.push_back(Value(command, "state") + "/" + Value(command, "error"));
  return out;
}

TEST(JobRunnerSettings, InterTaskPause) {
  struct Case {
    const char* value;
    int seconds;
  } cases[] = {{nullptr, 10}, {"0", 10}, {"61", 10}, {"abc", 10}, {"1", 1}, {"60", 60}, {"7x", 7}};
  for (const auto& c : cases) {
    if (c.value)
      KConfigManager::_Set(JobRunner::kPauseKey, c.value);
    else
      KConfigManager::_Remove(JobRunner::kPauseKey);
    EXPECT_EQ(JobRunner::LoadMonitorSleep(), c.seconds) << (c.value ? c.value : "absent");
  }
  KConfigManager::_Remove(JobRunner::kPauseKey);
}

TEST(JobRunnerSettings, ConfiguredLimits) {
  JobRunner runner(std::make_shared<JobMonitor>("j", "jh", true), Kchedule("j", "jh", "J", "ts"), 1);
  struct Case {
    const char* key;
    const char* value;
    int32_t (JobRunner::*reader)() const;
    int32_t want;
  } cases[] = {
      {JobRunner::kLoginRetryKey, nullptr, &JobRunner::LoginRetryLimit, 3},
      {JobRunner::kLoginRetryKey, "25", &JobRunner::LoginRetryLimit, 10},
      {JobRunner::kLoginRetryKey, "-4", &JobRunner::LoginRetryLimit, 0},
      {JobRunner::kLoginRetryKey, "abc", &JobRunner::LoginRetryLimit, 3},
      {JobRunner::kLoginRetryKey, "7 tries", &JobRunner::LoginRetryLimit, 7},
      {JobRunner::kLoginTimeKey, "1", &JobRunner::LoginTimeLimit, 5},
      {JobRunner::kLoginTimeKey, "4000", &JobRunner::LoginTimeLimit, 630},
      {JobRunner::kLoginTimeKey, nullptr, &JobRunner::LoginTimeLimit, 630},
      {JobRunner::kSnapTermTimeKey, "7000", &JobRunner::TerminateSnapshotTimeLimit, 6000},
      {JobRunner::kSnapTermTimeKey, nullptr, &JobRunner::TerminateSnapshotTimeLimit, 60},
  };
  for (const auto& c : cases) {
    if (c.value)
      KConfigManager::_Set(c.key, c.value);
    else
      KConfigManager::_Remove(c.key);
    EXPECT_EQ((runner.*c.reader)(), c.want) << c.key << "=" << (c.value ? c.value : "absent");
    KConfigManager::_Remove(c.key);
  }
}

TEST(JobRunnerNotices, UtcSecondsDoNotDependOnTheTimeZone) {
  const std::time_t instant = 1772366400;  // 2026-03-01 12:00:00 UTC
  for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    testsupport::TimeZoneScope scope(zone);
    using Adjustor = boost::date_time::c_local_adjustor<ptime>;
    const ptime local = Adjustor::utc_to_local(boost::posix_time::from_time_t(instant));
    EXPECT_EQ(JobRunner::UtcSeconds(local), instant) << zone;
  }
}

TEST_F(RunnerTest, RestorePointRequestRetriesAfterEachMissedDeadline) {
  AddTask("t", "snaptev", {{"recyc", "stalled"}});
  JobRunner& runner = Runner();
  runner.InitialiseRun();
  std::vector<std::string> requests;
  for (int pass = 0; pass < 20 && !runner.AdvanceJob(); ++pass) {
    for (const auto& command : CommandLog::_Get().Take())
      if (command.mCommandName == "snap_tev_tasks")
        requests.push_back(Value(command, "retry_attempt") + "/" + Value(command, "timeout_sec"));
    // One second before the deadline nothing happens; at the deadline the run fails.
    const int deadline = requests.size() == 1 ? 35 : 75;
    Advance(deadline - 1);
    ASSERT_FALSE(runner.AdvanceJob());
    EXPECT_EQ(runner.Running().size(), 1u);
    Advance(1);
  }
  EXPECT_EQ(requests, (std::vector<std::string>{"0/20", "1/60", "2/60", "3/60", "4/60", "5/60"}));
  EXPECT_TRUE(runner.Running().empty());
  runner.FinishRun();
  const auto codes = NoticeCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 239011), 6);
  EXPECT_TRUE(mMonitor->Completed());
}

TEST_F(RunnerTest, RestorePointAnswerCompletesTheRun) {
  AddTask("t", "snaptev", {});
  JobRunner& runner = Runner();
  runner.InitialiseRun();
  EXPECT_FALSE(runner.AdvanceJob());
  EventLog::_Get().Take();
  runner.HandleTevSnapshotResult("other", KErrorState::KERROR_ERRORS, "9", "ignored");
  runner.HandleTevSnapshotResult("t", KErrorState::KERROR_NONE, "0", "");
  Advance(1);
  EXPECT_TRUE(runner.AdvanceJob());
  runner.FinishRun();
  EXPECT_EQ(TaskStates(CommandLog::_Get().Take(), "t"), (std::vector<std::string>{"1/0", "2/0"}));
  const auto codes = NoticeCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 266), codes.end());
  EXPECT_EQ(std::find(codes.begin(), codes.end(), 239001), codes.end());
}

TEST_F(RunnerTest, LoginAnswersOnlyForATaskThatAsked) {
  AddTask("t", "snaptev", {});
  JobRunner& runner = Runner();
  runner.InitialiseRun();
  runner.AdvanceJob();
  EventLog::_Get().Take();

  // Nobody asked: dropped with notice 215, the job session active.
  runner.HandleJobLogin("t", false, "u", "p");
  auto fired = EventCapture::WithCode(EventLog::_Get().Take(), 215);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].fields, (std::vector<std::string>{"1", "jobhash", "t"}));
  EXPECT_EQ(fired[0].Value(KEvent::kSessionId), std::to_string(runner.JobSessionId()));
  EXPECT_EQ(runner.Running().size(), 1u);

  // Asked and still running: credentials would start it twice.
  runner.RequestLoginCredentials("/share", "jobhash", "t");
  EXPECT_TRUE(KLoginRequests::_IsOutstanding("jobhash", "t"));
  auto sent = CommandLog::_Get().Take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(Value(sent.back(), "message"), "/share");
  EXPECT_EQ(Value(sent.back(), "path"), "/share");
  EXPECT_EQ(Value(sent.back(), "time_out"), "600000");
  EXPECT_EQ(Value(sent.back(), "src_id"), "t");
  runner.HandleJobLogin("t", false, "u", "p");
  EXPECT_EQ(EventCapture::WithCode(EventLog::_Get().Take(), 215).size(), 1u);
  EXPECT_EQ(runner.Running().size(), 1u);

  // A cancel fails the task at the next pass.
  runner.HandleJobLogin("t", true, "u", "p");
  Advance(1);
  runner.AdvanceJob();
  EXPECT_EQ(TaskStates(CommandLog::_Get().Take(), "t").back(), "5/2");
  runner.FinishRun();
  EXPECT_FALSE(KLoginRequests::_IsOutstanding("jobhash", "t"));
}

TEST_F(RunnerTest, LoginCredentialsRestartATaskWhoseProcessEnded) {
  Kchedule::PiecemealCommand command;
  command.Append("", "/bin/true", false);
  AddTask("e", "exe", {{"param", "line"}}, command);
  JobRunner& runner = Runner();
  runner.InitialiseRun();
  runner.AdvanceJob();
  ASSERT_EQ(runner.Running().size(), 1u);
  runner.RequestLoginCredentials("/share", "jobhash", "e");
  // Wait for /bin/true to end, then let a pass collect it.
  for (int i = 0; i < 500 && !runner.Running().empty(); ++i) {
    usleep(10000);
    Advance(1);
    runner.AdvanceJob();
  }
  ASSERT_TRUE(runner.Running().empty());
  EventLog::_Get().Take();
  runner.HandleJobLogin("e", false, "user1", "pw1");
  EXPECT_TRUE(EventCapture::WithCode(EventLog::_Get().Take(), 215).empty());
  Kchedule::TaskDescriptor next;
  ASSERT_TRUE(runner.Schedule().NextTask(next, false));
  EXPECT_EQ(next.mHashId, "e");
  std::list<std::string> users, passwords;
  next.AttributeValues("user", users);
  next.AttributeValues("pass", passwords);
  EXPECT_EQ(users, std::list<std::string>{"user1"});
  EXPECT_EQ(passwords, std::list<std::string>{"pw1"});
  // A second answer to the same request changes nothing.
  runner.HandleJobLogin("e", false, "user2", "pw2");
  EXPECT_EQ(EventCapture::WithCode(EventLog::_Get().Take(), 215).size(), 1u);
  runner.FinishRun();
}

TEST_F(RunnerTest, SuccessHandsParametersDownToALaterTask) {
  Kchedule::PiecemealCommand target;
  target.Append("", "/bin/true", false);
  target.Append("drop", "1", false);
  for (const char* status : {"2", "5"}) {
    Kchedule job("job", "jobhash", "Job", "ts");
    Kchedule::PiecemealCommand first;
    first.Append("task_status", status, false);
    job.AddTask("a", "a", "A", "dummy", first, {{"taskmod_id", "b"}, {"taskmod_spo", "drop"}}, true);
    job.AddTask("b", "b", "B", "exe", target, {{"param", "line"}}, true);
    JobRunner runner(mMonitor, job, 1);
    runner.InitialiseRun();
    runner.AdvanceJob();
    Advance(1);
    runner.AdvanceJob();  // b starts
    for (int i = 0; i < 500 && !runner.Running().empty(); ++i) {
      usleep(10000);
      runner.AdvanceJob();
    }
    std::string action = "<none>";
    for (const auto& command : CommandLog::_Get().Take()) {
      if (Value(command, "task_hashid") == "b" && command.mData.count("task_action")) {
        action = Value(command, "task_action");
      } else if (Value(command, "task_hashid") == "a") {
        EXPECT_EQ(Value(command, "task_targetid"), "b");
      }
    }
    ASSERT_NE(action, "<none>") << status;
    EXPECT_EQ(action.find("--drop") == std::string::npos, std::string(status) == "2") << status << ": " << action;
    runner.FinishRun();
  }
}

TEST_F(RunnerTest, DependencySkipsAndCurtail) {
  Kchedule::PiecemealCommand failing;
  failing.Append("task_status", "5", false);
  AddTask("a", "dummy", {});
  AddTask("b", "dummy", {{"tdependency", "x"}});
  AddTask("x", "dummy", {}, failing);  // never completes before b
  AddTask("n", "dummy", {{"tnecessity", "a"}});
  AddTask("c", "dummy", {});
  JobRunner& runner = Runner();
  runner.InitialiseRun();
  runner.AdvanceJob();  // a
  EventLog::_Get().Take();
  runner.AdvanceJob();  // b: skipped, x has not completed
  auto skipped = EventCapture::WithCode(EventLog::_Get().Take(), 225009);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].fields, std::vector<std::string>{"Task x"});
  mMonitor->Curtail();
  while (!runner.AdvanceJob()) {
  }
  runner.FinishRun();
  const auto commands = CommandLog::_Get().Take();
  EXPECT_EQ(TaskStates(commands, "b"), std::vector<std::string>{"3/0"});
  EXPECT_EQ(TaskStates(commands, "x"), std::vector<std::string>{"4/0"});
  EXPECT_EQ(TaskStates(commands, "n"), (std::vector<std::string>{"1/0", "2/0"}));
  EXPECT_EQ(TaskStates(commands, "c"), std::vector<std::string>{"4/0"});
  EXPECT_EQ(runner.EndState(), KJobState::KJOB_CANCELLED);
  EXPECT_EQ(Value(commands.back(), "state"), "3");
  EXPECT_EQ(Value(commands.back(), "error"), "0");
  const auto codes = NoticeCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 116), codes.end());
}

// A task whose process ended on its own just before the stop keeps its own
// outcome; only what was still running is reported CANCELLED.
TEST_F(RunnerTest, StopReportsTasksThatEndedOnTheirOwnAsTheyEnded) {
  // "d" ends once the test creates its release file.
  testsupport::ScratchDir dir("stop_report");
  const std::string release = dir / "release";
  Kchedule::PiecemealCommand done, running;
  done.Append("", "/bin/sh", false);
  done.Append("", "-c", false);
  done.Append("", "while [ ! -e '" + release + "' ]; do sleep 0.01; done", false);
  running.Append("", "/bin/sh", false);
  running.Append("", "-c", false);
  running.Append("", "exec sleep 1000", false);
  AddTask("d", "exe", {{"param", "line"}, {"exe_group", "g"}}, done);
  AddTask("r", "exe", {{"param", "line"}, {"exe_group", "g"}}, running);
  JobRunner& runner = Runner();
  runner.InitialiseRun();
  runner.AdvanceJob();
  runner.AdvanceJob();
  ASSERT_EQ(runner.Running().size(), 2u);
  const auto* first = dynamic_cast<const ExecutableTaskProcessAttributes*>(runner.Running().front().get());
  ASSERT_NE(first, nullptr);
  dir.Write("release", "");
  // Wait until "d" has ended (a zombie not yet collected).
  const std::string stat = "/proc/" + std::to_string(first->ProcessId()) + "/stat";
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(") Z ") != std::string::npos) break;
    usleep(10000);
  }
  mMonitor->Stop();
  runner.FinishRun();
  const auto commands = CommandLog::_Get().Take();
  EXPECT_EQ(TaskStates(commands, "d"), (std::vector<std::string>{"1/0", "2/0"}));
  EXPECT_EQ(TaskStates(commands, "r"), (std::vector<std::string>{"1/0", "4/0"}));
  EXPECT_EQ(runner.EndState(), KJobState::KJOB_CANCELLED);
}

TEST_F(RunnerTest, AChildThatCannotBeCollectedFails) {
  JobRunner& runner = Runner();
  runner.InitialiseRun();
  auto task = TaskProcessAttributes::Factory("exe", JobRunner::_Component(), "jobhash", runner.JobSessionId(), "t",
                                             "t", "Task t", runner.JobSessionId(), true, mNow);
  auto* exe = dynamic_cast<ExecutableTaskProcessAttributes*>(task.get());
  exe->ProcessId(1);  // not a child of this process
  exe->mState = KTaskState::KTASK_IN_PROGRESS;
  EXPECT_TRUE(runner.CheckRunningProcess(task, mNow));
  EXPECT_EQ(task->mState, KTaskState::KTASK_FAILED);
  EXPECT_EQ(task->mErrorState, KErrorState::KERROR_ERRORS);
  const auto codes = NoticeCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 224), codes.end());
  runner.FinishRun();
}

TEST_F(RunnerTest, InternalTaskDeadline) {
  JobRunner& runner = Runner();
  auto task = TaskProcessAttributes::Factory("snaptev", 0, "jobhash", 1, "t", "t", "T", 1, true, mNow);
  task->mState = KTaskState::KTASK_IN_PROGRESS;
  EXPECT_FALSE(runner.CheckRunningProcess(task, mNow));  // no deadline
  task->mDeadline = mNow + boost::posix_time::seconds(5);
  EXPECT_FALSE(runner.CheckRunningProcess(task, mNow + boost::posix_time::seconds(4)));
  EXPECT_FALSE(runner.CheckRunningProcess(task, boost::posix_time::not_a_date_time));
  EXPECT_TRUE(runner.CheckRunningProcess(task, mNow + boost::posix_time::seconds(5)));
  EXPECT_EQ(task->mState, KTaskState::KTASK_FAILED);
  EXPECT_EQ(task->mTovriError, 11);
}

TEST_F(RunnerTest, TaskNoticeKeysAndRepeats) {
  JobRunner& runner = Runner();
  runner.InitialiseRun();
  CommandLog::_Get().Take();
  auto task = TaskProcessAttributes::Factory("map", JobRunner::_Component(), "jobhash", runner.JobSessionId(), "m",
                                             "m", "Map", runner.JobSessionId(), false, mNow);
  task->mErrorState = KErrorState::KERROR_ERRORS;
  runner.NotifyOfTaskState(task, mNow, KTaskState::KTASK_IN_PROGRESS);
  runner.NotifyOfTaskState(task, mNow, KTaskState::KTASK_IN_PROGRESS);
  auto commands = CommandLog::_Get().Take();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(Value(commands[0], "error"), "1");  // a mount's errors show as warnings
  EXPECT_EQ(Value(commands[0], "ts"), "1772366400");
  EXPECT_EQ(Value(commands[0], "task_targetid"), "<none>");
  EXPECT_EQ(Value(commands[0], "task_action"), "<none>");
  EXPECT_EQ(Value(commands[0], "error_msg"), "<none>");
  // Not visible: no notice event.
  EXPECT_TRUE(EventCapture::WithCode(EventLog::_Get().Take(), 100).empty());
  runner.FinishRun();
}

// Throws at the first "TaskState" after it was armed, as a handler of a
// notice may; registered once for the program, idle unless armed.
class ThrowOnce : public KCommandModule {
 public:
  static ThrowOnce& _Get() {
    static ThrowOnce* module = [] {
      CommandLog::_Get();  // the processor, and the log first in line
      auto* made = new ThrowOnce;
      KCommandProcessor::_RegisterCommandModule(made, false);
      return made;
    }();
    return *module;
  }
  bool Process(const KCommandObject&) override {
    if (mArmed.exchange(false)) throw std::runtime_error("notice handler broke");
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"TaskState"}; }
  void Init() override {}
  void Destroy() override {}
  std::atomic<bool> mArmed{false};
};

TEST_F(RunnerTest, APassThatThrowsEndsTheRunCancelledAndSaysWhy) {
  ThrowOnce& thrower = ThrowOnce::_Get();
  AddTask("t1", "exe", {});
  thrower.mArmed = true;  // the job's start notice throws
  Runner()();
  EXPECT_TRUE(mMonitor->Completed());
  EXPECT_EQ(Runner().EndState(), KJobState::KJOB_CANCELLED);
  std::vector<std::string> jobStates;
  for (const auto& command : CommandLog::_Get().Take())
    if (command.mCommandName == "TaskState" && Value(command, "task_hashid") == "<none>")
      jobStates.push_back(Value(command, "state"));
  EXPECT_EQ(jobStates, (std::vector<std::string>{"1", "3"})) << "started, then cancelled";
  const auto lines = EventCapture::DebugLines(EventLog::_Get().Take());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Job jobhash stopped: its runner failed: C++ exception notice handler broke"),
            lines.end());
}

}  // namespace
}  // namespace runnertest
