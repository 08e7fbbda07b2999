// The daemon's wait loop: a stop handed over while the daemon was still
// starting is acted on at once; a reload handed over while it waits runs
// "DEBUG_ReloadReg" once on the waiting thread and the loop goes on; SIGPIPE
// changes nothing; SIGTERM ends the loop.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/thread/thread.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "ZarazOvevOridari/daemon/TovriSyncDaemon.h"

namespace {

using Clock = std::chrono::steady_clock;

class ReloadCounter : public KCommandModule {
 public:
  bool Process(const KCommandObject&) override {
    ++mCount;
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"DEBUG_ReloadReg"}; }
  void Init() override {}
  void Destroy() override {}
  static std::atomic<int> mCount;
};
std::atomic<int> ReloadCounter::mCount{0};

// Hands a number over as the signal watcher does.
void HandOver(int sig) {
  boost::lock_guard<boost::mutex> lock(kdaemon::gDoormat);
  kdaemon::gSignalReceived = sig;
  kdaemon::gDoorbutton.notify_one();
}

TEST(WaitLoop, AStopFromTheStartIsKeptAndSignalsAreActedOn) {
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new ReloadCounter(), false);

  HandOver(SIGTERM);  // while "starting": nobody waits yet
  auto begin = Clock::now();
  kdaemon::SitOnCouchWaitForDoorbell();
  // A lost stop would wait for ever: a minute allows for a loaded machine.
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(60));
  EXPECT_EQ(ReloadCounter::mCount, 0);

  kdaemon::gSignalReceived = 0;
  std::thread watcher([] {
    // Each hand-over waits for the loop to be waiting (it holds the mutex
    // otherwise), as the real watcher does.
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    settle();
    HandOver(SIGHUP);
    settle();
    HandOver(SIGPIPE);
    settle();
    HandOver(SIGTERM);
  });
  begin = Clock::now();
  kdaemon::SitOnCouchWaitForDoorbell();
  watcher.join();
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(60));
  EXPECT_EQ(ReloadCounter::mCount, 1);
  KCommandProcessor::_Destroy();
}

}  // namespace
