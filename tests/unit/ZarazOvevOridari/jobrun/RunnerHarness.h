// A job runner under test, driven pass by pass on the test's thread: a
// settable clock, the commands the runner sends ("TaskState",
// "snap_tev_tasks", "UILoginRequest", ...) written down in order, and the
// events captured alongside. The runner is never started as a thread: the
// test calls InitialiseRun, AdvanceJob and FinishRun itself.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"
#include "support/EventCapture.h"

namespace runnertest {

using boost::posix_time::ptime;

// Every command of the names below, in the order sent.
class CommandLog : public KCommandModule {
 public:
  static CommandLog& _Get() {
    static CommandLog* log = [] {
      testsupport::EventLog::_Get();  // starts the command processor
      auto* module = new CommandLog;
      KCommandProcessor::_RegisterCommandModule(module, false);
      return module;
    }();
    return *log;
  }
  bool Process(const KCommandObject& command) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mCommands.push_back(command);
    return true;
  }
  std::list<std::string> GetCommandTypes() override {
    return {"TaskState", "snap_tev_tasks", "snapshot_postsync", "UILoginRequest"};
  }
  void Init() override {}
  void Destroy() override {}
  std::vector<KCommandObject> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<KCommandObject> out;
    out.swap(mCommands);
    return out;
  }

 private:
  std::mutex mMutex;
  std::vector<KCommandObject> mCommands;
};

inline std::string Value(const KCommandObject& command, const std::string& key) {
  auto it = command.mData.find(key);
  return it == command.mData.end() ? "<none>" : it->second;
}

// The test's clock and job, and a runner over them.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mNow = boost::posix_time::time_from_string("2026-03-01 12:00:00");
    JobRunner::_SetClock([this] { return mNow; });
    CommandLog::_Get().Take();
    testsupport::EventLog::_Get().Take();
  }
  void TearDown() override { JobRunner::_SetClock(nullptr); }

  void AddTask(const std::string& hash, const std::string& kind, const Kchedule::Attributes& attributes,
               const Kchedule::PiecemealCommand& command = Kchedule::PiecemealCommand()) {
    ASSERT_TRUE(mJob.AddTask(hash, hash, "Task " + hash, kind, command, attributes, true));
  }
  JobRunner& Runner() {
    if (!mRunner) mRunner = std::make_unique<JobRunner>(mMonitor, mJob, 1);
    return *mRunner;
  }
  void Advance(int seconds) { mNow += boost::posix_time::seconds(seconds); }

  ptime mNow;
  Kchedule mJob{"job", "jobhash", "Job", "ts"};
  std::shared_ptr<JobMonitor> mMonitor = std::make_shared<JobMonitor>("job", "jobhash", true);
  std::unique_ptr<JobRunner> mRunner;
};

}  // namespace runnertest
