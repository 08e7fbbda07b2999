// A running job that writes down the parameter overrides the scheduler hands
// it, for the tests and test-tool commands of the output handlers: while an
// OverrideJob lives, the process-wide scheduler runs job `jobHash` (one
// task, unscheduled) with a runner that only takes the job's payloads, so
// that Kcheduler::_HandleParameterOverride reaches it as it reaches a job
// runner. Each override is written as
//   "KEY NAME=VALUE flag=F value=V quote=Q"   (KEY "-" when empty)
// and handed to the sink, on the runner's thread, or kept for Take. Drain
// waits until the runner has taken every override handed over before it,
// so that a caller can put what it writes in order with them.
//
// Header-only: the programs that use it link the daemon's library.
// Threading: construct and stop on one thread; the sink runs on the
// runner's. Uses the process-wide scheduler and runner factory: one at a time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZarazOvevOridari/schedule/Kcheduler.h"

namespace testsupport {

inline std::string OverrideText(const std::string& attributeKey, const KParameterOverride& change) {
  return (attributeKey.empty() ? std::string("-") : attributeKey) + " " + change.mName + "=" + change.mValue +
         " flag=" + std::to_string(change.mFlag) + " value=" + std::to_string(change.mValueDispensation) +
         " quote=" + (change.mQuote ? "1" : "0");
}

class OverrideJob {
 public:
  using Sink = std::function<void(const std::string& text)>;

  explicit OverrideJob(const std::string& jobHash, Sink sink = Sink()) : mState(std::make_shared<State>()) {
    mState->sink = std::move(sink);
    std::shared_ptr<State> state = mState;
    Kcheduler::_SetRunnerFactory([state](const std::shared_ptr<JobMonitor>& monitor, const Kchedule&, uint64_t) {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->monitor = monitor;
      }
      return std::function<void()>([state, monitor] {
        Target target(*state);
        for (bool stopped = false; !stopped;) {
          stopped = monitor->Stopped();  // what came before the stop is still taken
          while (auto payload = monitor->RetrievePayload()) (*payload)(target);
          if (stopped) break;
          // A pass every 2 ms, or at once when Drain asks.
          std::unique_lock<std::mutex> lock(state->mutex);
          state->wake.wait_for(lock, std::chrono::milliseconds(2), [&state] { return state->drainAsked; });
          state->drainAsked = false;
        }
        monitor->Complete();
      });
    });
    Kcheduler::_Start();
    auto job = std::make_shared<Kchedule>("job", jobHash, "Job", "ts");
    job->AddTask("t", "t", "Task", "exe", Kchedule::PiecemealCommand(), {}, true);
    job->SetSchedule(Kchedule::kUrgencyUnscheduled, "");
    if (!Kcheduler::_AddSchedule(job, false)) return;
    Kcheduler::_ExecuteJobImmediately(jobHash, false, false);
    const auto begin = std::chrono::steady_clock::now();
    while (!Kcheduler::_JobIsRunning(0) && std::chrono::steady_clock::now() - begin < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mStarted = Kcheduler::_JobIsRunning(0);
  }
  ~OverrideJob() { Stop(); }
  OverrideJob(const OverrideJob&) = delete;
  OverrideJob& operator=(const OverrideJob&) = delete;

  // Whether the job runs (the constructor waits for it up to 10 s).
  bool Started() const { return mStarted; }
  // Ends the run: every override delivered so far has then been taken.
  void Stop() {
    if (mStopped) return;
    mStopped = true;
    Kcheduler::_Stop(true);
    Kcheduler::_SetRunnerFactory(nullptr);
  }
  // Returns once the runner has taken every override handed to the
  // scheduler before the call (at the latest after 10 s, or at once when
  // the job does not run).
  void Drain() {
    std::shared_ptr<JobMonitor> monitor;
    {
      std::lock_guard<std::mutex> lock(mState->mutex);
      monitor = mState->monitor;
    }
    if (mStopped || !monitor) return;
    auto marker = std::make_shared<Marker>();
    if (!monitor->DeliverPayload(monitor->JobHashId(), marker)) return;
    {
      std::lock_guard<std::mutex> lock(mState->mutex);
      mState->drainAsked = true;
    }
    mState->wake.notify_all();
    std::unique_lock<std::mutex> lock(marker->mutex);
    marker->taken.wait_for(lock, std::chrono::seconds(10), [&marker] { return marker->done; });
  }
  // Stops, and gives the overrides kept (those of a job without a sink).
  std::vector<std::string> Take() {
    Stop();
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->kept;
  }

 private:
  struct State {
    Sink sink;
    std::mutex mutex;
    std::vector<std::string> kept;
    std::shared_ptr<JobMonitor> monitor;
    std::condition_variable wake;
    bool drainAsked = false;
  };
  // A payload that only says it was taken.
  struct Marker : public JobMonitor::Payload {
    void operator()(JobPayloadTarget&) override {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      taken.notify_all();
    }
    std::mutex mutex;
    std::condition_variable taken;
    bool done = false;
  };
  class Target : public JobPayloadTarget {
   public:
    explicit Target(State& state) : mState(state) {}
    void HandleJobLogin(const std::string&, bool, const std::string&, const std::string&) override {}
    void HandleParameterOverride(const std::string&, const std::string& attributeKey,
                                 const KParameterOverride& change) override {
      const std::string text = OverrideText(attributeKey, change);
      if (mState.sink) {
        mState.sink(text);
        return;
      }
      std::lock_guard<std::mutex> lock(mState.mutex);
      mState.kept.push_back(text);
    }
    void HandleTevSnapshotResult(const std::string&, KErrorState, const std::string&, const std::string&) override {}

   private:
    State& mState;
  };

  std::shared_ptr<State> mState;
  bool mStarted = false;
  bool mStopped = false;
};

}  // namespace testsupport
