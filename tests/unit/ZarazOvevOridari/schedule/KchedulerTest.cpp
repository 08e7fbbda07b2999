// The scheduler's job table and evaluation pass on a simulated clock: order
// and replacement, acceptance, requests to start, audit before start, one
// start per schedule minute, urgencies side by side and one-shot jobs, the
// unscheduled and immediate starts, stopping, clearing with curtailment and
// its post command, payloads for running jobs, "next_sync_start_ts", entries
// without status, and the front ends without a scheduler.
#include <gtest/gtest.h>

#include "SchedulerHarness.h"
#include "support/EventCapture.h"

namespace {

using schedtest::Journal;
using schedtest::JobSpec;
using Strings = std::list<std::string>;

const Kchedule::Urgency kScheduled = Kchedule::kUrgencyScheduled;
const Kchedule::Urgency kImmediate = Kchedule::kUrgencyImmediate;
const Kchedule::Urgency kUnscheduled = Kchedule::kUrgencyUnscheduled;
const Kchedule::Urgency kMaintenance = Kchedule::kUrgencyMaintenance;

// Records every command of one name.
class CommandLog : public KCommandModule {
 public:
  CommandLog(const std::string& name, Journal* log) : mName(name), mLog(log) {}
  bool Process(const KCommandObject& command) override {
    mLog->push_back(command.mCommandName);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {mName}; }
  void Init() override {}
  void Destroy() override {}

 private:
  std::string mName;
  Journal* mLog;
};

class KchedulerTest : public ::testing::Test {
 protected:
  schedtest::SchedulerHarness h;
};

TEST_F(KchedulerTest, TableOrderReplacementAndAcceptance) {
  ASSERT_TRUE(h.Add({"a", "A", kScheduled, "0 12 * * *"}));
  ASSERT_TRUE(h.Add({"u1", "U1", kUnscheduled, ""}));
  ASSERT_TRUE(h.Add({"b", "B", kScheduled, "0 11 * * *"}));
  ASSERT_TRUE(h.Add({"c", "C", kScheduled, "0 11 * * *"}));  // equal time: behind the earlier one
  ASSERT_TRUE(h.Add({"u2", "U2", kUnscheduled, ""}));
  EXPECT_EQ(h.scheduler->TableOrder(), (Strings{"B", "C", "A", "U1", "U2"}));

  // The same job id replaces the entry, whatever its hash id.
  ASSERT_TRUE(h.Add({"a", "A2", kScheduled, "30 10 * * *"}));
  EXPECT_EQ(h.scheduler->TableOrder(), (Strings{"A2", "B", "C", "U1", "U2"}));

  // Refused: a bad schedule, and a job without tasks; each keeps the status it was given.
  auto bad = schedtest::BuildJob({"x", "X", kScheduled, "0 25 * * *"});
  EXPECT_FALSE(h.scheduler->AddSchedule(bad, false));
  EXPECT_NE(dynamic_cast<Kcheduler::KcheduleStatus*>(bad->Status()), nullptr);
  auto empty = std::make_shared<Kchedule>("y", "Y", "y", "ts");
  empty->SetSchedule(kUnscheduled, "");
  EXPECT_FALSE(h.scheduler->AddSchedule(empty, false));
  EXPECT_EQ(h.scheduler->TableOrder().size(), 5u);
}

// "madePending/first hash/busy" of a start request.
std::string Outcome(const Kcheduler::StartRequest& request) {
  return std::to_string(request.madePending) + "/" + request.firstHashId + "/" + (request.busy ? "busy" : "-");
}

TEST_F(KchedulerTest, RequestsToStartOneJob) {
  EXPECT_EQ(Outcome(h.scheduler->SetJobsPending(1)), "0//-") << "an empty table: no job to start";
  h.holdRuns = true;
  h.Add({"x", "X", kUnscheduled, ""});
  h.Add({"y", "Y", kUnscheduled, ""});
  EXPECT_EQ(Outcome(h.scheduler->SetJobsPending(1)), "1/X/-");
  EXPECT_EQ(h.scheduler->JobState("X"), "Pending");
  EXPECT_EQ(h.scheduler->JobState("Y"), "Idle");
  EXPECT_EQ(Outcome(h.scheduler->SetJobsPending(1)), "0//busy") << "one is pending already";
  EXPECT_EQ(h.scheduler->JobState("Y"), "Idle");
  EXPECT_EQ(Outcome(h.scheduler->SetJobsPending(-1)), "1/Y/-") << "every idle job";
  EXPECT_EQ(h.scheduler->JobState("Y"), "Pending");

  // While a job runs a request changes nothing.
  h.Add({"x", "X", kUnscheduled, ""});
  h.Add({"y", "Y", kUnscheduled, ""});
  h.scheduler->ExecuteJobImmediately("X", false, false);
  EXPECT_EQ(Outcome(h.scheduler->SetJobsPending(1)), "0//busy");
  EXPECT_EQ(h.scheduler->JobState("Y"), "Idle");
}

// Cache upkeep (urgency 4) starts by itself: a request never picks it, and
// one that waits or runs does not use the request up; the job the request
// made pending starts once the upkeep has ended.
TEST_F(KchedulerTest, AStartRequestIsForTheUsersJobNotForCacheUpkeep) {
  h.holdRuns = true;
  h.Add({"mv", "MV", kMaintenance, ""});
  h.Add({"j", "J", kScheduled, "0 3 * * *"});
  EXPECT_EQ(h.scheduler->TableOrder(), (Strings{"J", "MV"}));
  h.Add({"mv", "MV", kMaintenance, ""}, true);  // handed over as a configuration change does
  EXPECT_EQ(Outcome(h.scheduler->SetJobsPending(1)), "1/J/-") << "a waiting cache move";
  h.Pass();  // the cache move starts; then J's reload
  EXPECT_EQ(h.TakeJournal(), (Journal{"start MV", "audit j"}));
  EXPECT_EQ(Outcome(h.scheduler->SetJobsPending(1)), "0//busy") << "J is pending";
  h.Pass();
  EXPECT_TRUE(h.TakeJournal().empty()) << "J waits for the cache move";
  h.Release("MV");
  h.Pass();
  EXPECT_EQ(h.TakeJournal(), (Journal{"start J"}));

  // Only cache upkeep left: no job to start, and none is started.
  h.Release("J");
  h.Pass();
  h.scheduler->ClearSchedule(false, false, KCommandObject());
  h.Add({"rm", "RM", kMaintenance, ""});
  EXPECT_EQ(Outcome(h.scheduler->SetJobsPending(1)), "0//-");
  EXPECT_EQ(h.scheduler->JobState("RM"), "Idle");
}

TEST_F(KchedulerTest, AuditComesBeforeTheStartAndTheStartIsOnce) {
  h.Add({"j", "J", kScheduled, "0 10 * * *"});
  h.Pass();  // due: pending, audited and handed back, not started
  EXPECT_EQ(h.TakeJournal(), (Journal{"audit j"}));
  EXPECT_EQ(h.scheduler->JobState("J"), "Pending");
  EXPECT_EQ(h.NextStartKey(), h.Epoch("2030-06-04 10:00:00"));  // counted before the reload

  h.Advance(10);
  h.Pass();
  EXPECT_EQ(h.TakeJournal(), (Journal{"start J"}));
  EXPECT_EQ(h.scheduler->JobState("J"), "Idle");
  EXPECT_EQ(h.NextStartKey(), h.Epoch("2030-06-04 10:00:00"));

  h.PassEvery(10, 12);
  EXPECT_TRUE(h.TakeJournal().empty());
}

TEST_F(KchedulerTest, JobsDueTogetherAreEachReloadedAndRunOneAfterTheOther) {
  h.Add({"j1", "J1", kScheduled, "0 10 * * *"});
  h.Add({"j2", "J2", kScheduled, "0 10 * * *"});
  h.Pass();
  EXPECT_EQ(h.TakeJournal(), (Journal{"audit j1", "audit j2"}));
  h.Advance(10);
  h.Pass();
  EXPECT_EQ(h.TakeJournal(), (Journal{"start J1"}));
  EXPECT_EQ(h.NextStartKey(), "0");  // the second waits, pending
  h.Advance(10);
  h.Pass();
  EXPECT_EQ(h.TakeJournal(), (Journal{"start J2"}));
  EXPECT_EQ(h.NextStartKey(), h.Epoch("2030-06-04 10:00:00"));
}

TEST_F(KchedulerTest, AJobEndingWithinItsMinuteStartsOncePerMinute) {
  h.Add({"m", "M", kScheduled, "* * * * *"});
  h.PassEvery(10, 18);  // three minutes
  EXPECT_EQ(h.TakeJournal(), (Journal{"audit m", "start M", "audit m", "start M", "audit m", "start M"}));

  // Passes off the minute marks, and a reload within the minute after the
  // start (which computes the next time afresh), change nothing.
  h.Set("2030-06-03 11:00:07");
  h.PassEvery(7, 4);  // 11:00:07 (audit), 11:00:14 (start) .. 11:00:28
  h.Add({"m", "M", kScheduled, "* * * * *"});
  h.PassEvery(7, 6);  // 11:00:35 .. 11:01:03 (audit), 11:01:10 (start)
  EXPECT_EQ(h.TakeJournal(), (Journal{"audit m", "start M", "audit m", "start M"}));
}

TEST_F(KchedulerTest, UrgenciesSideBySideAndOneShotJobs) {
  h.holdRuns = true;
  h.Add({"r", "R", kScheduled, "0 3 1 1 *"});
  h.scheduler->ExecuteJobImmediately("R", false, false);
  EXPECT_EQ(h.TakeJournal(), (Journal{"start R"}));

  // A due scheduled job waits out a running scheduled job (its minute is skipped).
  h.Add({"s", "S", kScheduled, "0 10 * * *"});
  h.PassEvery(10, 2);
  EXPECT_TRUE(h.TakeJournal().empty());
  EXPECT_EQ(h.scheduler->JobState("S"), "Idle");

  // An immediate job is due at once, starts beside it and leaves the table.
  h.Add({"i", "I", kImmediate, ""});
  h.PassEvery(10, 2);
  EXPECT_EQ(h.TakeJournal(), (Journal{"audit i", "start I"}));
  EXPECT_EQ(h.scheduler->TableOrder(), (Strings{"S", "R"}));
  EXPECT_EQ(h.scheduler->RunningCount(), 2);

  // With only a stackable job running, the due scheduled job becomes pending,
  // but starts only once nothing runs.
  h.Release("R");
  h.Set("2030-06-04 10:00:00");
  h.PassEvery(10, 2);
  EXPECT_EQ(h.TakeJournal(), (Journal{"audit s"}));
  EXPECT_EQ(h.scheduler->JobState("S"), "Pending");
  h.Release("I");
  h.Pass();
  EXPECT_EQ(h.TakeJournal(), (Journal{"start S"}));
}

TEST_F(KchedulerTest, UnscheduledAndImmediateStarts) {
  h.Add({"u3", "U3", kUnscheduled, ""});
  h.Add({"u4", "U4", kMaintenance, ""});
  h.Add({"d", "D", kScheduled, "0 3 * * *"});
  h.scheduler->ExecuteUnscheduledJobs(false, false);
  h.WaitForRunsToEnd();
  EXPECT_EQ(h.TakeJournal(), (Journal{"start U3"}));
  EXPECT_EQ(h.scheduler->JobState("U4"), "Pending");  // started by the normal audit and choice
  h.PassEvery(10, 2);
  EXPECT_EQ(h.TakeJournal(), (Journal{"audit u4", "start U4"}));
  EXPECT_EQ(h.scheduler->TableOrder(), (Strings{"D", "U3"}));

  h.scheduler->ExecuteUnscheduledJobs(true, false);
  h.WaitForRunsToEnd();
  EXPECT_EQ(h.TakeJournal(), (Journal{"start U3"}));
  EXPECT_EQ(h.scheduler->TableOrder(), (Strings{"D"}));

  // An immediate start with removal removes the entry even when the job already runs.
  h.Pass();  // reaps the ended runs
  h.holdRuns = true;
  h.Add({"u3", "U3", kUnscheduled, ""});
  h.scheduler->ExecuteJobImmediately("U3", false, false);
  h.scheduler->ExecuteJobImmediately("U3", true, false);
  h.scheduler->ExecuteJobImmediately("nosuch", true, false);
  EXPECT_EQ(h.TakeJournal(), (Journal{"start U3"}));
  EXPECT_EQ(h.scheduler->TableOrder(), (Strings{"D"}));
}

TEST_F(KchedulerTest, StoppingRunningJobs) {
  EXPECT_FALSE(h.scheduler->StopEverything(true));
  h.holdRuns = true;
  h.Add({"a", "A", kUnscheduled, ""});
  h.Add({"b", "B", kUnscheduled, ""});
  h.scheduler->ExecuteUnscheduledJobs(false, false);
  ASSERT_EQ(h.scheduler->RunningCount(), 2);

  EXPECT_TRUE(h.scheduler->StopEverything(false));  // curtailed; reaped by a later pass
  for (auto& run : h.Runs()) EXPECT_TRUE(run->monitor->Curtailed());
  EXPECT_EQ(h.scheduler->RunningCount(), 2);
  h.WaitForRunsToEnd();
  h.Pass();
  EXPECT_EQ(h.scheduler->RunningCount(), 0);

  h.scheduler->ExecuteUnscheduledJobs(false, false);
  EXPECT_TRUE(h.scheduler->StopEverything(true));  // stopped and joined before it returns
  EXPECT_EQ(h.scheduler->RunningCount(), 0);
  for (auto& run : h.Runs()) EXPECT_TRUE(run->monitor->Completed());
}

TEST_F(KchedulerTest, ClearingWithCurtailmentDispatchesThePostCommandOnce) {
  Journal posts;
  KCommandProcessor::_RegisterCommandModule(new CommandLog("AfterClear", &posts), false);
  h.holdRuns = true;
  h.holdThroughCurtail = true;
  h.Add({"a", "A", kUnscheduled, ""});
  h.Add({"b", "B", kUnscheduled, ""});
  h.scheduler->ExecuteUnscheduledJobs(false, false);
  h.TakeJournal();

  EXPECT_TRUE(h.scheduler->ClearSchedule(true, false, KCommandObject("AfterClear")));
  EXPECT_TRUE(h.scheduler->TableOrder().empty());
  h.Add({"i", "I", kImmediate, ""});  // nothing starts while curtailing
  h.PassEvery(10, 2);
  EXPECT_TRUE(posts.empty());
  EXPECT_EQ(h.NextStartKey(), "absent");
  h.Release("A");
  h.Pass();
  EXPECT_TRUE(posts.empty());
  h.Release("B");
  h.PassEvery(10, 3);
  EXPECT_EQ(posts, (Journal{"AfterClear"}));
  EXPECT_EQ(h.TakeJournal(), (Journal{"audit i", "start I"}));  // starts resume afterwards

  // Without a curtailed job the clearing answers false and the command never comes.
  h.Release("I");
  h.Pass();
  posts.clear();
  EXPECT_FALSE(h.scheduler->ClearSchedule(true, false, KCommandObject("AfterClear")));
  h.PassEvery(10, 3);
  EXPECT_TRUE(posts.empty());
}

TEST_F(KchedulerTest, PayloadsReachOnlyTheRunningJobWithTheirHash) {
  h.holdRuns = true;
  h.Add({"a", "A", kUnscheduled, ""});
  h.Add({"b", "B", kUnscheduled, ""});
  h.scheduler->ExecuteUnscheduledJobs(false, false);
  h.scheduler->HandleParameterOverride("A", "t1", "", Kchedule::ParameterOverride("p", "v", kFlagAdd, kValueAsIs, false));
  h.scheduler->HandleJobLogin("B", "t2", false, "user", "pw");
  h.scheduler->HandleJobLogin("B", "t2", true, "", "");
  h.scheduler->HandleTevSnapshotResult("nosuch", "t3", KErrorState(0), "0", "ok");
  h.scheduler->HandleJobLogin("a", "t2", false, "job id is no hash", "pw");
  h.Release("A");
  h.Release("B");
  for (auto& run : h.Runs()) {
    const Journal expected = run->hash == "A" ? Journal{"override t1  p=v"}
                                              : Journal{"login t2 user/pw", "login t2 cancel /"};
    EXPECT_EQ(run->payloads, expected) << run->hash;
  }
}

TEST_F(KchedulerTest, NextStartAndRunningQuestions) {
  std::string hash = "stale";
  int64_t start = 42;
  h.scheduler->NextScheduledJob(hash, start);
  EXPECT_EQ(hash, "");
  EXPECT_EQ(start, -1);

  h.holdRuns = true;
  h.Add({"r", "R", kUnscheduled, ""});
  h.scheduler->ExecuteJobImmediately("R", true, false);
  h.Add({"later", "L", kScheduled, "0 12 * * *"});
  h.Add({"sooner", "S", kScheduled, "45 10 * * *"});
  h.Add({"once", "O", kImmediate, ""});  // one-shot jobs are never the next job
  h.scheduler->NextScheduledJob(hash, start);
  EXPECT_EQ(hash, "S");
  EXPECT_EQ(std::to_string(start), h.Epoch("2030-06-03 10:45:00"));
  EXPECT_TRUE(h.scheduler->JobIsRunning(60));

  // Pending jobs that cannot start beside the running one: "0".
  h.scheduler->SetJobsPending(-1);
  h.Pass();  // audits
  h.Pass();
  EXPECT_EQ(h.NextStartKey(), "0");
  h.scheduler->NextScheduledJob(hash, start);
  EXPECT_EQ(start, 0);

  h.Release("R");
  h.Release("O");
  h.holdRuns = false;
  h.Pass();  // one scheduled job starts, the other stays pending
  EXPECT_EQ(h.NextStartKey(), "0");
  h.Pass();  // then the other
  EXPECT_EQ(h.NextStartKey(), h.Epoch("2030-06-03 10:45:00"));
  h.Pass();
  EXPECT_FALSE(h.scheduler->JobIsRunning(60));
  EXPECT_TRUE(h.scheduler->JobIsRunning(45 * 60));

  h.scheduler->Pause();
  h.Pass();
  EXPECT_EQ(h.NextStartKey(), "absent");
  EXPECT_FALSE(h.scheduler->Active());
}

TEST_F(KchedulerTest, AnEntryWithoutItsStatusIsDropped) {
  h.Add({"a", "A", kScheduled, "0 12 * * *"});
  auto job = schedtest::BuildJob({"b", "B", kScheduled, "0 13 * * *"});
  ASSERT_TRUE(h.scheduler->AddSchedule(job, false));
  job->Status(std::make_unique<Kchedule::KcheduleStatus>());  // not the scheduler's own
  EXPECT_EQ(h.scheduler->JobState("B"), "Stateless");
  h.Pass();
  EXPECT_EQ(h.scheduler->TableOrder(), (Strings{"A"}));
}

TEST_F(KchedulerTest, TheTableListingShowsNoPassword) {
  testsupport::EventCapture events;
  auto job = std::make_shared<Kchedule>("job", "J", "Job", "ts");
  Kchedule::PiecemealCommand command;
  command.SetPrefixes("-", "--");
  command.Append("", "/opt/TovriHarbor_Sync", false);
  command.AppendBatch("--master=https://user:hidden1@host/dav --slave_password=hidden2 --threads=4");
  job->AddTask("t", "T", "Task", "exe", command, {{"user", "someone"}, {"pass", "hidden3"}, {"exe_group", "g"}}, false);
  job->SetSchedule(kScheduled, "0 3 * * *");
  ASSERT_TRUE(h.scheduler->AddSchedule(job, false));
  h.Advance(10);  // the listing is due ten seconds after a change
  h.Pass();
  const Strings lines = [&] {
    Strings out;
    for (const auto& line : testsupport::EventCapture::DebugLines(events.Take())) out.push_back(line);
    return out;
  }();
  bool listed = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("hidden"), std::string::npos) << line;
    if (line.find("props (") != std::string::npos) {
      listed = true;
      EXPECT_NE(line.find("pass=XXX"), std::string::npos) << line;
      EXPECT_NE(line.find("user=someone"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(listed) << "no task line among " << lines.size() << " debug lines";
}

TEST(KchedulerFrontEnds, DoNothingWithoutAScheduler) {
  Kcheduler::_Stop(true);
  auto job = schedtest::BuildJob({"a", "A", kUnscheduled, ""});
  EXPECT_FALSE(Kcheduler::_AddSchedule(job, false));
  EXPECT_FALSE(Kcheduler::_JobIsRunning(5));
  EXPECT_FALSE(Kcheduler::_ClearSchedule(true, false, KCommandObject("X")));
  std::string hash = "kept";
  int64_t start = 7;
  Kcheduler::_NextScheduledJob(hash, start);
  EXPECT_EQ(hash, "kept");
  EXPECT_EQ(start, 7);
  Kcheduler::_StartOneJob();
  Kcheduler::_StopEverything(true);
  Kcheduler::_ExecuteUnscheduledJobs(true, false);
  Kcheduler::_HandleJobLogin("A", "t", false, "u", "p");
}

}  // namespace
