// The scheduler's command module: which login answers reach the running job
// (complete, and for a task whose login request is outstanding, each request
// used once) and which are dropped with notice 64009; the command names it
// takes; the engine and helper paths.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/schedule/KLoginRequests.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "ZarazOvevOridari/schedule/KchedulerModule.h"
#include "platform/dirs/KDirectories.h"
#include "support/EventCapture.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// One held run of job "J" on the process-wide scheduler, writing down the
// login payloads it receives.
class RunningJob {
 public:
  RunningJob() {
    Kcheduler::_SetRunnerFactory([this](const std::shared_ptr<JobMonitor>& monitor, const Kchedule&, uint64_t) {
      mMonitor = monitor;
      return std::function<void()>([this, monitor] {
        Target target(*this);
        while (!monitor->Stopped()) {
          while (auto payload = monitor->RetrievePayload()) (*payload)(target);
          monitor->WaitForStop(2ms);
        }
        monitor->Complete();
      });
    });
    Kcheduler::_Start();
    auto job = std::make_shared<Kchedule>("job", "J", "Job", "ts");
    job->AddTask("t", "T", "Task", "exe", Kchedule::PiecemealCommand(), {}, true);
    job->SetSchedule(Kchedule::kUrgencyUnscheduled, "");
    EXPECT_TRUE(Kcheduler::_AddSchedule(job, false));
    Kcheduler::_ExecuteJobImmediately("J", false, false);
    const auto begin = std::chrono::steady_clock::now();
    while (!Kcheduler::_JobIsRunning(0) && std::chrono::steady_clock::now() - begin < 5s)
      std::this_thread::sleep_for(1ms);
  }
  ~RunningJob() {
    Kcheduler::_Stop(true);
    Kcheduler::_SetRunnerFactory(nullptr);
    KLoginRequests::_WithdrawJob("J");
  }
  // The logins received so far, waiting a little for those in flight.
  Strings Logins(size_t expected) {
    const auto begin = std::chrono::steady_clock::now();
    while (Count() < expected && std::chrono::steady_clock::now() - begin < 2s) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(10ms);
    std::lock_guard<std::mutex> lock(mMutex);
    Strings out;
    out.swap(mLogins);
    return out;
  }

 private:
  class Target : public JobPayloadTarget {
   public:
    explicit Target(RunningJob& job) : mJob(job) {}
    void HandleJobLogin(const std::string& task, bool cancel, const std::string& user,
                        const std::string& password) override {
      std::lock_guard<std::mutex> lock(mJob.mMutex);
      mJob.mLogins.push_back(task + (cancel ? " cancel " : " ") + user + "/" + password);
    }
    void HandleParameterOverride(const std::string&, const std::string&, const KParameterOverride&) override {}
    void HandleTevSnapshotResult(const std::string&, KErrorState, const std::string&, const std::string&) override {}

   private:
    RunningJob& mJob;
  };
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLogins.size();
  }

  std::mutex mMutex;
  Strings mLogins;
  std::shared_ptr<JobMonitor> mMonitor;
};

KCommandObject Answer(std::initializer_list<std::pair<const std::string, std::string>> keys) {
  KCommandObject command(KchedulerModule::kLoginResponse);
  command.mData.insert(keys.begin(), keys.end());
  return command;
}

TEST(KchedulerModule, LoginAnswersTable) {
  testsupport::EventCapture events;
  RunningJob job;
  KchedulerModule module;
  struct Case {
    const char* what;
    bool requested;  // the job runner asked for a login for task "t1"
    KCommandObject answer;
    Strings delivered;
  } cases[] = {
      {"user and password", true, Answer({{"job_id", "J"}, {"src_id", "t1"}, {"user", "u"}, {"pass", "pw"}}),
       {"t1 u/pw"}},
      {"cancellation alone", true, Answer({{"job_id", "J"}, {"src_id", "t1"}, {"status", "cancel"}}),
       {"t1 cancel /"}},
      {"cancellation with credentials", true,
       Answer({{"job_id", "J"}, {"src_id", "t1"}, {"user", "u"}, {"pass", "pw"}, {"status", "cancel"}}),
       {"t1 cancel u/pw"}},
      {"no request outstanding", false, Answer({{"job_id", "J"}, {"src_id", "t1"}, {"user", "u"}, {"pass", "pw"}}),
       {}},
      {"only the job", true, Answer({{"job_id", "J"}}), {}},
      {"no task", true, Answer({{"job_id", "J"}, {"user", "u"}, {"pass", "pw"}}), {}},
      {"user without password", true, Answer({{"job_id", "J"}, {"src_id", "t1"}, {"user", "u"}}), {}},
      {"other status", true, Answer({{"job_id", "J"}, {"src_id", "t1"}, {"status", "ok"}}), {}},
      {"another task's request", true, Answer({{"job_id", "J"}, {"src_id", "t2"}, {"status", "cancel"}}), {}},
  };
  for (const auto& c : cases) {
    KLoginRequests::_WithdrawJob("J");
    if (c.requested) KLoginRequests::_Record("J", "t1");
    events.Take();
    EXPECT_TRUE(module.Process(c.answer)) << c.what;
    EXPECT_EQ(job.Logins(c.delivered.size()), c.delivered) << c.what;
    const auto notices = testsupport::EventCapture::Notices(events.Take());
    if (c.delivered.empty()) {
      ASSERT_EQ(notices.size(), 1u) << c.what;
      EXPECT_EQ(notices[0].code, 64009);
      EXPECT_EQ(notices[0].Value(KEvent::kComponent), KchedulerModule::kComponentName);
      EXPECT_TRUE(notices[0].fields.empty());
      // A dropped answer leaves the request as it was.
      EXPECT_EQ(KLoginRequests::_IsOutstanding("J", "t1"), c.requested) << c.what;
    } else {
      EXPECT_TRUE(notices.empty()) << c.what;
      EXPECT_FALSE(KLoginRequests::_IsOutstanding("J", "t1")) << c.what;  // used up
    }
  }
  EXPECT_FALSE(module.Process(KCommandObject("SomethingElse")));
  EXPECT_EQ(module.GetCommandTypes(), (std::list<std::string>{"UILoginResponse"}));
}

TEST(KchedulerModule, ExecutablePathsAndEscaping) {
  std::string dir;
  KUtilities::GetExecutableDirectory(dir);
  std::string path;
  KchedulerModule::GenerateZadazavExecutablePath(path);
  const bool slash = !dir.empty() && dir.back() == '/';
  EXPECT_EQ(path, dir + (slash ? "" : "/") + "TovriHarbor_Sync");
  KchedulerModule::GenerateNetAppConfigExecutablePath(path);
  EXPECT_EQ(path, dir + "/KNetAppConfig");
  KchedulerModule::_EscapeForCmdline("a \"b\" $c", path);
  EXPECT_EQ(path, "a \"b\" $c");
}

}  // namespace
