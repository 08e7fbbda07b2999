// Shared by the tether's tests: a module that records the commands it is
// given (name, pairs, when), for whichever names it is registered.
#pragma once
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/config/KNode.h"

namespace tethertest {

struct Seen {
  std::string name;
  KCommandObject::DataMap data;
  std::chrono::steady_clock::time_point when;
  size_t nodes = 0;
  long liveNodes = 0;  // nodes alive while the command was handled
};

class Recorder : public KCommandModule {
 public:
  explicit Recorder(std::list<std::string> names) : mNames(std::move(names)) {}
  bool Process(const KCommandObject& command) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mSeen.push_back({command.mCommandName, command.mData, std::chrono::steady_clock::now(), command.mNodes.size(),
                     KNode::_LiveCount()});
    mChanged.notify_all();
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return mNames; }
  void Init() override {}
  void Destroy() override {}

  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Seen> out;
    out.swap(mSeen);
    return out;
  }
  // Waits until `count` commands were recorded (or `limit` passed).
  bool WaitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, limit, [&] { return mSeen.size() >= count; });
  }

 private:
  std::list<std::string> mNames;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Seen> mSeen;
};

}  // namespace tethertest
