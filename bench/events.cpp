// Events: the cost of a debug-gate check whose level is off, and events fired
// per second through three command modules.
#include <benchmark/benchmark.h>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/session/KSessionManager.h"

namespace {

// Measures what logging costs when its level is off, and what a fired event costs when modules
// rebuild it. The three benchmarks share this component id, obtained before main runs; only the
// firing one sets up the command processor and a session, and it takes both down again.
short gBenchComponent = KEventPublisher::_FindOrCreateComponent("bench/events");

// Rebuilds the event, as the log modules do.
class RebuildModule : public KCommandModule {
 public:
  explicit RebuildModule(std::string name) : mName(std::move(name)) {}
  // DoNotOptimize keeps the validity check from being dropped as unused.
  bool Process(const KCommandObject& command) override {
    KEvent event(command);
    benchmark::DoNotOptimize(event.IsValid());
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {mName}; }
  void Init() override {}
  void Destroy() override {}

 private:
  std::string mName;
};

// No level is set here, so the figure stands for a closed gate only while the configuration leaves
// this level off.
void BM_DebugGateOff(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(KEventPublisher::_ShouldLog(KDEBUG_VVV_Level, gBenchComponent));
  }
}
BENCHMARK(BM_DebugGateOff);

void BM_DebugLineOff(benchmark::State& state) {
  for (auto _ : state) KDEBUG_LOG(KDEBUG_VV_Level, gBenchComponent, std::string("never built"));
}
BENCHMARK(BM_DebugLineOff);

void BM_FireThroughThreeModules(benchmark::State& state) {
  // The library may call this function several times with growing iteration counts, so setup and
  // teardown belong inside it; otherwise modules would pile up between calls.
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new RebuildModule("*"), false);
  KCommandProcessor::_RegisterCommandModule(new RebuildModule("KEvent"), false);
  KCommandProcessor::_RegisterCommandModule(new RebuildModule("KEvent"), false);
  const uint64_t session = KSessionManager::_PushContext({{"bench", "events"}});
  for (auto _ : state) {
    KEvent event;
    event.Init(KDEBUG_V_Level, gBenchComponent, session, true, "events.cpp", __LINE__);
    event.mFields.push_back(KEvent::Field("a debug line of ordinary length, with a path /tmp/x"));
    event.mFields.push_back(KEvent::Field("second field"));
    event.Fire();
  }
  // Counts one item per event, however many modules handle it: 1,000,000 iterations in 2 s show as
  // 500,000 items a second.
  state.SetItemsProcessed(state.iterations());
  KSessionManager::_PopContext();
  KCommandProcessor::_Destroy();
}
BENCHMARK(BM_FireThroughThreeModules);

}  // namespace

BENCHMARK_MAIN();
