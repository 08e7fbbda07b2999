// Run reporting: counting calls per second into the run statistics from 1 to
// 10 worker threads under their one mutex (target: 5,000,000 per second with
// 10 threads), and the cost of one progress report (target: under 1 ms),
// alone and with a receiver that turns each command into its text form as
// the IPC module does.  No outside tool does this work, so the figures
// stand alone; the single-thread run is the uncontended reference.
#include <benchmark/benchmark.h>

#include <list>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/report/KSyncStatusReporter.h"

namespace {

KSyncStats gStats(false);

// A worker's counting for one file: processed, compared, synced, sent.
void BM_CountersThreads(benchmark::State& state) {
  long i = 0;
  for (auto _ : state) {
    switch (i++ & 3) {
      case 0: gStats.UpdateProcessedStats(1, 0, 4096); break;
      case 1: gStats.FileSizesMatch(); break;
      case 2: gStats.UpdateSyncedStats(1, 0, 0, 4096, 0, 0); break;
      default: gStats.UpdateNetworkTraffic(0, 4096); break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CountersThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->Threads(10)->UseRealTime();

class SessionSource : public KSyncSessionStatsScope::KSyncSessionStatsSource {
 public:
  void GetStats(KSyncSessionStatsScope::KSyncSessionStats* snapshot) override { *snapshot = mStats; }
  KSyncSessionStatsScope::KSyncSessionStats mStats;
};

// Serialises every status report, as the IPC module does before sending.
class Serializer : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    command.Serialize(mText);
    benchmark::DoNotOptimize(mText);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"status_report"}; }
  void Init() override {}
  void Destroy() override {}
  std::string mText;
};

KSyncConfig& Config() {
  static KSyncConfig* config = [] {
    KSyncConfig* c = new KSyncConfig();
    testsupport::ConfigureEngine(*c, {"-m", "/nonexistent/m", "-s", "/nonexistent/s", "--no_termination_stats"});
    return c;
  }();
  return *config;
}

void BM_ReportProgress(benchmark::State& state) {
  static bool started = [] {
    KCommandProcessor::_Init(false);
    return true;
  }();
  benchmark::DoNotOptimize(started);
  static bool serializing = false;
  if (state.range(0) && !serializing) {
    KCommandProcessor::_RegisterCommandModule(new Serializer, false);
    serializing = true;
  }
  SessionSource session;
  session.mStats.mMasterCacheStats.mEnabled = true;
  gStats.UpdateSyncedStats(10, 2, 3, 100000, 8000, 500);
  KSyncStatusReporter reporter(Config(), session, gStats);
  for (auto _ : state) reporter.ReportProgress(true);  // a final report is never skipped
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportProgress)->Arg(0)->Arg(1)->ArgName("serialized")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
