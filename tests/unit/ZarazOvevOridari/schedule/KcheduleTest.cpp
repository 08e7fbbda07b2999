// The job record: schedule acceptance and validity, the notice for a schedule
// whose days never come, task refusal, the task
// states and execution counts, dependencies and necessities, the readiness of
// the next task beside running ones, login credentials, and the clone a job
// runner takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZarazOvevOridari/schedule/Kchedule.h"
#include "support/EventCapture.h"

namespace {

using State = Kchedule::TaskDescriptor::TaskState;
using Attributes = Kchedule::Attributes;

struct TaskSpec {
  const char* hash;
  State state;
  Attributes attributes;
};

// A job with one task per spec (hash id = id = name), in order.
std::unique_ptr<Kchedule> JobOf(const std::vector<TaskSpec>& specs) {
  auto job = std::make_unique<Kchedule>("job", "jobhash", "Job", "ts");
  Kchedule::PiecemealCommand command;
  for (const auto& spec : specs) {
    EXPECT_TRUE(job->AddTask(spec.hash, spec.hash, spec.hash, "exe", command, spec.attributes, true));
    job->SetTaskState(spec.hash, spec.state);
  }
  return job;
}

const State W = Kchedule::TaskDescriptor::Waiting;
const State R = Kchedule::TaskDescriptor::Running;
const State C = Kchedule::TaskDescriptor::Completed;
const State E = Kchedule::TaskDescriptor::Ended;

TEST(Kchedule, ScheduleAcceptanceAndValidity) {
  struct Case { Kchedule::Urgency urgency; const char* text; bool result; bool accepted; } cases[] = {
      {Kchedule::kUrgencyScheduled, "0 2 * * *", true, true},
      {Kchedule::kUrgencyScheduled, "0 2 * *", false, false},
      {Kchedule::kUrgencyScheduled, "", false, false},
      {Kchedule::kUrgencyConcurrent, "", false, false},
      {Kchedule::kUrgencyImmediate, "", true, false},
      {Kchedule::kUrgencyUnscheduled, "", true, false},
      {Kchedule::kUrgencyMaintenance, "", true, false},
  };
  for (const auto& c : cases) {
    Kchedule job("id", "hash", "name", "ts");
    EXPECT_FALSE(job.Valid());  // no task yet
    EXPECT_EQ(job.SetSchedule(c.urgency, c.text), c.result) << c.urgency << " '" << c.text << "'";
    EXPECT_EQ(job.ScheduleAccepted(), c.accepted);
    EXPECT_EQ(job.GetUrgency(), c.urgency);
    EXPECT_EQ(job.NextScheduledTime().is_special(), !c.accepted);
    job.AddTask("t", "th", "T", "exe", Kchedule::PiecemealCommand(), {}, true);
    EXPECT_EQ(job.Valid(), c.accepted || Kchedule::UnscheduledUrgency(c.urgency));
  }

  // A refused text after an accepted one leaves no schedule behind.
  Kchedule job("id", "hash", "name", "ts");
  ASSERT_TRUE(job.SetSchedule(Kchedule::kUrgencyScheduled, "* * * * *"));
  EXPECT_FALSE(job.SetSchedule(Kchedule::kUrgencyScheduled, "61 * * * *"));
  EXPECT_TRUE(job.NextScheduledTime().is_special());
  EXPECT_TRUE(job.Columns().Empty());
}

TEST(Kchedule, AScheduleWhoseDaysNeverComeIsAcceptedAndReported) {
  struct Case { const char* text; bool comesDue; } cases[] = {
      {"0 0 31 2 *", false},            // 31 February
      {"0 0 30,31 2 *", false},
      {"0 0 31 4,6,9,11 *", false},     // months of 30 days
      {"0 0 29 2 *", true},             // leap years
      {"0 0 31 2,3 *", true},
      {"0 0 31 2 1", true},             // or any Monday of February
      {"0 2 * * *", true},
  };
  for (const auto& c : cases) {
    testsupport::EventCapture events;
    Kchedule job("id", "hash", "Nightly", "ts");
    EXPECT_TRUE(job.SetSchedule(Kchedule::kUrgencyScheduled, c.text)) << c.text;
    EXPECT_TRUE(job.ScheduleAccepted()) << c.text;
    EXPECT_EQ(job.Columns().EverComesDue(), c.comesDue) << c.text;
    EXPECT_EQ(job.NextScheduledTime().is_special(), !c.comesDue) << c.text;
    const auto fired = testsupport::EventCapture::WithCode(events.Take(), 272);
    ASSERT_EQ(fired.size(), c.comesDue ? 0u : 1u) << c.text;
    if (!c.comesDue) {
      EXPECT_EQ(fired[0].fields, (std::vector<std::string>{"Nightly", c.text}));
    }
  }
}

TEST(Kchedule, TasksWithoutIdsOrWithTheSameHashAreRefused) {
  Kchedule job("id", "hash", "name", "ts");
  Kchedule::PiecemealCommand first;
  first.Append("", "first", false);
  EXPECT_TRUE(job.AddTask("a", "ha", "A", "exe", first, {}, true));
  EXPECT_FALSE(job.AddTask("b", "ha", "B", "exe", Kchedule::PiecemealCommand(), {}, false));
  EXPECT_FALSE(job.AddTask("", "hc", "C", "exe", Kchedule::PiecemealCommand(), {}, false));
  EXPECT_FALSE(job.AddTask("d", "", "D", "exe", Kchedule::PiecemealCommand(), {}, false));
  Kchedule::TaskList tasks;
  job.AllTasks(tasks);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks.front()->mName, "A");
  EXPECT_EQ(tasks.front()->mCommand, first);
}

TEST(Kchedule, TaskStatesAndExecutionCounts) {
  auto job = JobOf({{"a", W, {}}, {"b", W, {}}});
  Kchedule::TaskDescriptor next;
  ASSERT_TRUE(job->NextTask(next, false));
  EXPECT_EQ(next.mHashId, "a");

  job->SetTaskState("a", R);
  job->SetTaskState("a", R);
  EXPECT_EQ(job->ExecutionCount("a"), 2);
  job->SetTaskState("a", W);  // put back: the count stays
  EXPECT_EQ(job->ExecutionCount("a"), 2);
  job->SetTaskState("a", E);
  EXPECT_EQ(job->ExecutionCount("a"), 0);
  job->SetTaskState("unknown", R);
  EXPECT_EQ(job->ExecutionCount("unknown"), 0);

  ASSERT_TRUE(job->NextTask(next, false));
  EXPECT_EQ(next.mHashId, "b");
  job->SkipRemainingTasks();
  EXPECT_FALSE(job->HasNextTask());
  next.mHashId = "untouched";
  EXPECT_FALSE(job->NextTask(next, false));
  EXPECT_EQ(next.mHashId, "untouched");

  job->Audited(true);
  job->AddCommandlineParameterOverride("", Kchedule::ParameterOverride("p", "v", kFlagAdd, kValueAsIs, false));
  job->ResetExecutionStatus();
  EXPECT_FALSE(job->Audited());
  EXPECT_TRUE(job->Overrides().Empty());
  EXPECT_TRUE(job->HasNextTask());
  EXPECT_EQ(job->ExecutionCount("a"), 0);
}

TEST(Kchedule, DependenciesAndNecessities) {
  struct Case {
    State dependencyState;
    bool allowed;
    const char* blocker;
    bool forced;
  } cases[] = {
      {W, false, "dep", false},
      {R, false, "dep", false},
      {C, true, "dep", true},
      {E, false, "dep", false},  // ended otherwise blocks for good
  };
  for (const auto& c : cases) {
    auto job = JobOf({{"dep", c.dependencyState, {}},
                      {"t", W, {{"tdependency", "dep"}, {"tdependency", "absent"}, {"tnecessity", "dep"}}}});
    std::string blocker = "stale";
    EXPECT_EQ(job->AllowedByDependencies("t", blocker), c.allowed) << c.dependencyState;
    if (!c.allowed) {
      EXPECT_EQ(blocker, c.blocker);
    }
    EXPECT_EQ(job->ForcedByNecessities("t"), c.forced) << c.dependencyState;
  }

  // The first dependency not completed is named; unknown ones and unknown tasks hold nothing back.
  auto job = JobOf({{"x", C, {}}, {"y", W, {}}, {"t", W, {{"tdependency", "x"}, {"tdependency", "y"}}}});
  std::string blocker;
  EXPECT_FALSE(job->AllowedByDependencies("t", blocker));
  EXPECT_EQ(blocker, "y");
  EXPECT_TRUE(job->AllowedByDependencies("nosuchtask", blocker));
  EXPECT_EQ(blocker, "");
  EXPECT_FALSE(job->ForcedByNecessities("t"));
}

TEST(Kchedule, NextTaskReadinessTable) {
  const Attributes groupG{{"exe_group", "g"}};
  const Attributes groupH{{"exe_group", "h"}};
  const Attributes groupsHG{{"exe_group", "h"}, {"exe_group", "g"}};
  struct Case {
    const char* what;
    std::vector<TaskSpec> tasks;
    int limit;
    const char* exclusive;
    bool ready;
  } cases[] = {
      {"shared group, limit 2", {{"A", R, groupG}, {"B", W, groupG}}, 2, "", true},
      {"shared group, limit 1", {{"A", R, groupG}, {"B", W, groupG}}, 1, "", false},
      {"other group", {{"A", R, groupG}, {"B", W, groupH}}, 2, "", false},
      {"one of several groups shared", {{"A", R, groupG}, {"B", W, groupsHG}}, 2, "", true},
      {"no groups never run side by side", {{"A", R, {}}, {"B", W, {}}}, 2, "", false},
      {"depends on the running task",
       {{"A", R, groupG}, {"B", W, {{"exe_group", "g"}, {"tdependency", "A"}}}}, 2, "", false},
      {"exclusive key present",
       {{"A", R, groupG}, {"B", W, {{"exe_group", "g"}, {"stdio", "handler"}}}}, 2, "stdio", false},
      {"exclusive key absent", {{"A", R, groupG}, {"B", W, groupG}}, 2, "stdio", true},
      {"two running reach the limit", {{"A", R, groupG}, {"B", R, groupG}, {"C", W, groupG}}, 2, "", false},
      {"two running under limit 3", {{"A", R, groupG}, {"B", R, groupG}, {"C", W, groupG}}, 3, "", true},
      // B is checked against C, the candidate behind it, although A would be handed out.
      {"waiting, running, waiting", {{"A", W, groupH}, {"B", R, groupG}, {"C", W, groupG}}, 2, "", true},
      {"waiting, running, waiting (other group)", {{"A", W, groupG}, {"B", R, groupG}, {"C", W, groupH}}, 2, "",
       false},
      {"completed then waiting", {{"A", C, {}}, {"B", W, {}}}, 1, "", true},
      {"running after the waiting one", {{"A", W, {}}, {"B", R, {}}}, 1, "", true},
      {"nothing waits", {{"A", C, {}}, {"B", R, groupG}}, 2, "", false},
      {"no tasks", {}, 2, "", false},
  };
  for (const auto& c : cases) {
    auto job = JobOf(c.tasks);
    EXPECT_EQ(job->NextTaskIsReady(c.limit, c.exclusive), c.ready) << c.what;
  }
}

TEST(Kchedule, LoginCredentialsReplaceEveryEarlierOne) {
  auto job = JobOf({{"t", W, {{"user", "u1"}, {"user", "u2"}, {"pass", "p1"}, {"other", "o"}}}});
  EXPECT_TRUE(job->SetLoginCredentials("t", "new", "secret"));
  EXPECT_FALSE(job->SetLoginCredentials("missing", "x", "y"));
  Kchedule::TaskList tasks;
  job->AllTasks(tasks);
  const Attributes& attributes = tasks.front()->mAttributes;
  EXPECT_EQ(attributes.count("user"), 1u);
  EXPECT_EQ(attributes.find("user")->second, "new");
  EXPECT_EQ(attributes.count("pass"), 1u);
  EXPECT_EQ(attributes.find("pass")->second, "secret");
  EXPECT_EQ(attributes.count("other"), 1u);
}

TEST(Kchedule, CloneKeepsTasksAndStatesButNoOverridesOrStatus) {
  auto job = JobOf({{"a", C, {{"k", "v"}}}, {"b", W, {}}});
  job->SetTaskState("b", R);
  ASSERT_TRUE(job->SetSchedule(Kchedule::kUrgencyScheduled, "0 3 * * *"));
  job->Audited(true);
  job->Status(std::make_unique<Kchedule::KcheduleStatus>());
  job->AddCommandlineParameterOverride("b", Kchedule::ParameterOverride("p", "v", kFlagAdd, kValueAsIs, false));

  auto clone = job->IncompleteExecutableClone();
  EXPECT_EQ(clone->JobId(), "job");
  EXPECT_EQ(clone->JobHashId(), "jobhash");
  EXPECT_EQ(clone->JobTs(), "ts");
  EXPECT_TRUE(clone->Audited());
  EXPECT_TRUE(clone->ScheduleAccepted());
  EXPECT_EQ(clone->NextScheduledTime(), job->NextScheduledTime());
  EXPECT_EQ(clone->Status(), nullptr);
  EXPECT_TRUE(clone->Overrides().Empty());
  EXPECT_EQ(clone->ExecutionCount("b"), 1);

  // The clone's tasks are its own.
  clone->SetTaskState("b", C);
  Kchedule::TaskList original;
  job->AllTasks(original);
  EXPECT_EQ(original.back()->mState, R);
  Kchedule::TaskList copied;
  clone->AllTasks(copied);
  EXPECT_EQ(copied.front()->mAttributes, (Attributes{{"k", "v"}}));
}

}  // namespace
