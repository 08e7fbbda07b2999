// Helpers of the output handlers' tests (debug levels are set with
// testsupport::SetDebugLevels, support/EventCapture.h): feeding a handler
// the lines of one run as its reader thread would, a recorder of in-process
// commands and one of published bucket records. The overrides handed to the
// scheduler are written down by testsupport::OverrideJob
// (support/OverrideJob.h) for the job kJobHash.
#pragma once
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/kpawn/KpawnHandler.h"
#include "ZarazOvevOridari/handlers/KBucketHandOver.h"
#include "support/EventCapture.h"

namespace handlertest {

using Lines = std::vector<std::string>;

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

// Records the bucket records published while it lives (in place of the
// hand-over, which it puts back when it goes).
class BucketRecorder {
 public:
  BucketRecorder() {
    _SetBucketPublisher([this](const std::string& type, const KBucketRecord& record) {
      std::lock_guard<std::mutex> lock(mMutex);
      mRecords.emplace_back(type, record);
    });
  }
  ~BucketRecorder() { _SetBucketPublisher(KBucketPublisher()); }
  BucketRecorder(const BucketRecorder&) = delete;
  BucketRecorder& operator=(const BucketRecorder&) = delete;
  std::vector<std::pair<std::string, KBucketRecord>> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::move(mRecords);
  }

 private:
  std::mutex mMutex;
  std::vector<std::pair<std::string, KBucketRecord>> mRecords;
};

// The scheduler's job the handlers under test address (their job hash id).
constexpr const char* kJobHash = "J";

}  // namespace handlertest
