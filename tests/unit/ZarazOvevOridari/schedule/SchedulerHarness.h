// A scheduler under test: a settable clock, a runner factory whose runs are
// either held until released or stopped, or end at once, and a "Job_Audit"
// handler that reloads the audited job from the specs it was given and hands
// it back pending, as the job manager does. Everything that happens is
// written to one journal ("audit ID", "start HASH").
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "support/TimeZoneScope.h"

namespace schedtest {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using Journal = std::vector<std::string>;

// One job as the job manager would build it.
struct JobSpec {
  std::string id;
  std::string hash;
  Kchedule::Urgency urgency;
  std::string schedule;
};

inline std::shared_ptr<Kchedule> BuildJob(const JobSpec& spec) {
  auto job = std::make_shared<Kchedule>(spec.id, spec.hash, spec.id, "ts");
  Kchedule::PiecemealCommand command;
  command.Append("", "/bin/true", false);
  job->AddTask("task-" + spec.id, "taskhash-" + spec.id, "Task", "exe", command, {}, true);
  job->SetSchedule(spec.urgency, spec.schedule);
  return job;
}

// What one run has seen.
struct RunState {
  std::shared_ptr<JobMonitor> monitor;
  std::string hash;
  std::mutex mutex;
  bool released = false;
  Journal payloads;
};

class SchedulerHarness {
 public:
  SchedulerHarness() : mNow(time_from_string("2030-06-03 10:00:00")) {
    KCommandProcessor::_Init(false);
    KCommandProcessor::_RegisterCommandModule(new AuditModule(this), false);
    scheduler = std::make_shared<Kcheduler>([this] { return Now(); },
                                            [this](const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job,
                                                   uint64_t) { return MakeRunner(monitor, job); });
  }
  ~SchedulerHarness() {
    scheduler.reset();  // stops what still runs
    KCommandProcessor::_Destroy();
  }

  ptime Now() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNow;
  }
  void Set(const std::string& when) {
    std::lock_guard<std::mutex> lock(mMutex);
    mNow = time_from_string(when);
  }
  void Advance(int seconds) {
    std::lock_guard<std::mutex> lock(mMutex);
    mNow += boost::posix_time::seconds(seconds);
  }

  // Hands the job to the scheduler (and remembers it for its reloads).
  bool Add(const JobSpec& spec, bool pending = false) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mSpecs[spec.id] = spec;
    }
    auto job = BuildJob(spec);
    return scheduler->AddSchedule(job, pending);
  }

  // One pass; unless runs are held, waits until every started run has ended.
  void Pass() {
    scheduler->ExecuteSchedule(Now());
    if (!holdRuns) WaitForRunsToEnd();
  }
  void PassEvery(int seconds, int passes) {
    for (int i = 0; i < passes; ++i) {
      Pass();
      Advance(seconds);
    }
  }

  void WaitForRunsToEnd() {
    for (auto& run : Runs())
      while (!run->monitor->Completed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Lets held runs of the job end, and waits until they have.
  void Release(const std::string& hash) {
    for (auto& run : Runs()) {
      if (run->hash != hash) continue;
      {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->released = true;
      }
      while (!run->monitor->Completed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Journal TakeJournal() {
    std::lock_guard<std::mutex> lock(mMutex);
    Journal out;
    out.swap(mJournal);
    return out;
  }
  std::vector<std::shared_ptr<RunState>> Runs() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRuns;
  }
  std::string NextStartKey() {
    std::string value;
    if (!KConfigManager::_Get(Kcheduler::kNextStartKey, value)) return "absent";
    return value;
  }
  static std::string Epoch(const std::string& when) {
    const ptime epoch(boost::gregorian::date(1970, 1, 1));
    return std::to_string((time_from_string(when) - epoch).total_seconds());
  }

  // Runs are held until released, stopped or curtailed while this is set.
  bool holdRuns = false;
  // Held runs ignore a curtail request (they end when released or stopped).
  bool holdThroughCurtail = false;
  std::shared_ptr<Kcheduler> scheduler;

 private:
  class AuditModule : public KCommandModule {
   public:
    explicit AuditModule(SchedulerHarness* harness) : mHarness(harness) {}
    bool Process(const KCommandObject& command) override {
      auto first = command.mData.find(Kcheduler::kAuditJobIdKey);
      if (first == command.mData.end()) return false;
      JobSpec spec;
      {
        std::lock_guard<std::mutex> lock(mHarness->mMutex);
        mHarness->mJournal.push_back("audit " + first->second);
        auto known = mHarness->mSpecs.find(first->second);
        if (known == mHarness->mSpecs.end()) return true;
        spec = known->second;
      }
      auto job = BuildJob(spec);
      mHarness->scheduler->AddSchedule(job, true);
      return true;
    }
    std::list<std::string> GetCommandTypes() override { return {Kcheduler::kAuditCommand}; }
    void Init() override {}
    void Destroy() override {}

   private:
    SchedulerHarness* mHarness;
  };

  // The payload end of one run.
  class RunTarget : public JobPayloadTarget {
   public:
    explicit RunTarget(RunState& run) : mRun(run) {}
    void HandleJobLogin(const std::string& task, bool cancel, const std::string& user,
                        const std::string& password) override {
      Note("login " + task + (cancel ? " cancel " : " ") + user + "/" + password);
    }
    void HandleParameterOverride(const std::string& task, const std::string& key,
                                 const KParameterOverride& change) override {
      Note("override " + task + " " + key + " " + change.mName + "=" + change.mValue);
    }
    void HandleTevSnapshotResult(const std::string& task, KErrorState state, const std::string& code,
                                 const std::string& message) override {
      Note("snapshot " + task + " " + std::to_string(state) + " " + code + " " + message);
    }

   private:
    void Note(const std::string& text) {
      std::lock_guard<std::mutex> lock(mRun.mutex);
      mRun.payloads.push_back(text);
    }
    RunState& mRun;
  };

  std::function<void()> MakeRunner(const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job) {
    auto run = std::make_shared<RunState>();
    run->monitor = monitor;
    run->hash = job.JobHashId();
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mJournal.push_back("start " + job.JobHashId());
      mRuns.push_back(run);
    }
    const bool hold = holdRuns;
    const bool ignoreCurtail = holdThroughCurtail;
    return [run, hold, ignoreCurtail] {
      RunTarget target(*run);
      auto drain = [&] {
        while (auto payload = run->monitor->RetrievePayload()) (*payload)(target);
      };
      while (hold && !run->monitor->Stopped() && (ignoreCurtail || !run->monitor->Curtailed())) {
        drain();
        {
          std::lock_guard<std::mutex> lock(run->mutex);
          if (run->released) break;
        }
        run->monitor->WaitForStop(std::chrono::milliseconds(2));
      }
      drain();
      run->monitor->Complete();
    };
  }

  std::mutex mMutex;
  ptime mNow;
  std::map<std::string, JobSpec> mSpecs;
  Journal mJournal;
  std::vector<std::shared_ptr<RunState>> mRuns;
  testsupport::TimeZoneScope mZone{"UTC"};  // the clock's times are UTC
};

}  // namespace schedtest
