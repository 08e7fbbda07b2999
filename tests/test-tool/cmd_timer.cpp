// Command timers on a running timer thread.
//
//   timer once SECONDS [--for S]
//       a once timer of SECONDS; prints "fired MS" (milliseconds since it was
//       created) for each firing, and after S seconds (default SECONDS + 3)
//       "again true|false": whether the name could be used for a new timer.
//   timer limited INTERVAL STOP DROP [--for S]
//       a repeating timer with stop and drop limits; prints "fired MS" for each
//       firing and, every half second, "state MS present|absent".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/command/KCommandTimer.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "TestTool.h"
#include "support/CommandTimers.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kUsage = "timer once SECONDS [--for S] | timer limited INTERVAL STOP DROP [--for S]";

long Ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::mutex gPrintMutex;

class FiredModule : public KCommandModule {
 public:
  FiredModule(const std::string& name, Clock::time_point* start) : mName(name), mStart(start) {}
  bool Process(const KCommandObject&) override {
    std::lock_guard<std::mutex> lock(gPrintMutex);
    std::printf("fired %ld\n", Ms(*mStart));
    std::fflush(stdout);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {mName}; }
  void Init() override {}
  void Destroy() override {}
  std::string mName;
  Clock::time_point* mStart;
};

}  // namespace

TESTTOOL_COMMAND(timer, "timer once SECONDS [--for S] | timer limited INTERVAL STOP DROP [--for S]") {
  if (args.empty()) return testtool::Usage(kUsage);
  const bool once = args[0] == "once";
  const size_t numbers = once ? 1 : 3;
  if ((!once && args[0] != "limited") || args.size() < 1 + numbers) return testtool::Usage(kUsage);
  int values[3] = {0, 0, 0};
  for (size_t i = 0; i < numbers; ++i) values[i] = std::atoi(args[1 + i].c_str());
  double runFor = once ? values[0] + 3 : values[1] + values[2] + 3;
  if (args.size() == 3 + numbers && args[1 + numbers] == "--for")
    runFor = std::atof(args[2 + numbers].c_str());
  else if (args.size() != 1 + numbers)
    return testtool::Usage(kUsage);

  const bool quiet[KDebugLevelCount] = {false, false, false};
  KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
  KCommandProcessor::_Init(true);
  const std::string name = once ? "TimerOnce" : "TimerLimited";
  Clock::time_point start = Clock::now();
  KCommandProcessor::_RegisterCommandModule(new FiredModule(name, &start), false);

  {
    std::lock_guard<std::mutex> lock(gPrintMutex);
    start = Clock::now();
    if (once)
      KCommandProcessor::_UpsertCommandTimerOnce(values[0], name, KCommandObject::DataMap(), false);
    else
      KCommandProcessor::_UpsertCommandTimerFuzzyLimited(values[0], 0, name,
                                                         KCommandObject::DataMap(), values[1],
                                                         values[2], false);
  }
  const auto end = start + std::chrono::milliseconds(static_cast<long>(runFor * 1000));
  auto nextState = start;
  while (Clock::now() < end) {
    if (!once && Clock::now() >= nextState) {
      const bool present = testsupport::CommandTimerPending(name);
      std::lock_guard<std::mutex> lock(gPrintMutex);
      std::printf("state %ld %s\n", Ms(start), present ? "present" : "absent");
      std::fflush(stdout);
      nextState += std::chrono::milliseconds(500);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (once) {
    const bool again = KCommandProcessor::_UpsertCommandTimerOnce(60, name, KCommandObject::DataMap(), false);
    std::printf("again %s\n", again ? "true" : "false");
  }
  KCommandProcessor::_Destroy();
  return 0;
}
