// Helpers of the output handlers' tests: debug level v for one component,
// feeding a handler the lines of one run as its reader thread would, and a
// job on the process-wide scheduler that writes down the parameter overrides
// handed to it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/kpawn/KpawnHandler.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"

namespace handlertest {

using Lines = std::vector<std::string>;

inline void SetLevelV(const char* component, bool on) {
  const short id = KEventPublisher::_FindOrCreateComponent(component);
  KEventPublisher::_ShouldLog(KDEBUG_V_Level, id);  // the gate's first query applies the settings
  const bool levels[KDebugLevelCount] = {on, false, false};
  KEventPublisher::_GetInstance()->SetComponentLevels(id, levels);
}

// Activated, then each line ("O:" standard output, "E:" standard error,
// followed by the line), then Quiesced unless `quiesce` is false.
inline void Feed(KpawnHandler<char>& handler, const Lines& lines, bool quiesce = true) {
  handler.Activated();
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.compare(0, 2, "O:") == 0 || line.compare(0, 2, "E:") == 0) << line;
    handler.HandleLineData(line[0] == 'E', line.substr(2));
  }
  if (quiesce) handler.Quiesced();
}

// Records the commands of the given names processed while it lives (on any
// thread), each as "NAME KEY=VALUE ..." in key order.
class CommandRecorder {
 public:
  explicit CommandRecorder(std::list<std::string> names) : mState(std::make_shared<State>()) {
    KCommandProcessor::_Init(false);
    KCommandProcessor::_RegisterCommandModule(new Module(mState, std::move(names)), false);
  }
  // The module stays with the processor, inert.
  ~CommandRecorder() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->live = false;
  }
  CommandRecorder(const CommandRecorder&) = delete;
  CommandRecorder& operator=(const CommandRecorder&) = delete;

  Lines Take() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    Lines out;
    out.swap(mState->commands);
    return out;
  }

 private:
  struct State {
    std::mutex mutex;
    bool live = true;
    Lines commands;
  };
  class Module : public KCommandModule {
   public:
    Module(std::shared_ptr<State> state, std::list<std::string> names) : mState(std::move(state)), mNames(names) {}
    bool Process(const KCommandObject& command) override {
      std::string line = command.mCommandName;
      for (const auto& pair : command.mData) line += " " + pair.first + "=" + pair.second;
      std::lock_guard<std::mutex> lock(mState->mutex);
      if (mState->live) mState->commands.push_back(line);
      return true;
    }
    std::list<std::string> GetCommandTypes() override { return mNames; }
    void Init() override {}
    void Destroy() override {}

   private:
    std::shared_ptr<State> mState;
    std::list<std::string> mNames;
  };

  std::shared_ptr<State> mState;
};

// A run of job "J" on the process-wide scheduler while it lives. Take ends
// the run and gives every override its runner received, in order, as
// "KEY NAME=VALUE flag=F value=V quote=Q" (KEY "-" when empty).
class OverrideJob {
 public:
  static constexpr const char* kJobHash = "J";

  OverrideJob() {
    Kcheduler::_SetRunnerFactory([this](const std::shared_ptr<JobMonitor>& monitor, const Kchedule&, uint64_t) {
      return std::function<void()>([this, monitor] {
        Target target(*this);
        for (bool stopped = false; !stopped;) {
          stopped = monitor->Stopped();
          while (auto payload = monitor->RetrievePayload()) (*payload)(target);
          if (!stopped) monitor->WaitForStop(std::chrono::milliseconds(2));
        }
        monitor->Complete();
      });
    });
    Kcheduler::_Start();
    auto job = std::make_shared<Kchedule>("job", kJobHash, "Job", "ts");
    job->AddTask("t", "t", "Task", "exe", Kchedule::PiecemealCommand(), {}, true);
    job->SetSchedule(Kchedule::kUrgencyUnscheduled, "");
    EXPECT_TRUE(Kcheduler::_AddSchedule(job, false));
    Kcheduler::_ExecuteJobImmediately(kJobHash, false, false);
    const auto begin = std::chrono::steady_clock::now();
    while (!Kcheduler::_JobIsRunning(0) && std::chrono::steady_clock::now() - begin < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(Kcheduler::_JobIsRunning(0)) << "the job did not start";
  }
  ~OverrideJob() { Stop(); }
  OverrideJob(const OverrideJob&) = delete;
  OverrideJob& operator=(const OverrideJob&) = delete;

  Lines Take() {
    Stop();
    std::lock_guard<std::mutex> lock(mMutex);
    return mOverrides;
  }

 private:
  class Target : public JobPayloadTarget {
   public:
    explicit Target(OverrideJob& job) : mJob(job) {}
    void HandleJobLogin(const std::string&, bool, const std::string&, const std::string&) override {}
    void HandleParameterOverride(const std::string&, const std::string& key, const KParameterOverride& o) override {
      std::lock_guard<std::mutex> lock(mJob.mMutex);
      mJob.mOverrides.push_back((key.empty() ? std::string("-") : key) + " " + o.mName + "=" + o.mValue +
                                " flag=" + std::to_string(o.mFlag) + " value=" +
                                std::to_string(o.mValueDispensation) + " quote=" + (o.mQuote ? "1" : "0"));
    }
    void HandleTevSnapshotResult(const std::string&, KErrorState, const std::string&, const std::string&) override {}

   private:
    OverrideJob& mJob;
  };

  void Stop() {
    if (mStopped) return;
    mStopped = true;
    Kcheduler::_Stop(true);
    Kcheduler::_SetRunnerFactory(nullptr);
  }

  bool mStopped = false;
  std::mutex mMutex;
  Lines mOverrides;
};

}  // namespace handlertest
