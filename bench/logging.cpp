// Log lines written per second: the daily log writer alone, and the whole
// path of the log module (event command -> filter -> raw line -> file).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/dirs/KDirectories.h"
#include "platform/filetree/KFileUtilities.h"

namespace {

// A scratch logging directory for the whole run.
struct ScratchDir {
  ScratchDir() {
    char pattern[] = "/tmp/bench_logging.XXXXXX";
    path = mkdtemp(pattern);
    KUtilities::SetPrivateDirectory(KSimpleLogger::kProductName, path);
  }
  ~ScratchDir() { KFileUtilities::RecursiveDeleteDirectory(path); }
  std::string path;
};
ScratchDir& Scratch() {
  static ScratchDir dir;
  return dir;
}

const std::string kLine =
    "1425564429\t258\tTovriHarbor_Sync\tsync/session\t42\tKZadAzav.cpp\t120\thigh\t0\t'/data/projects/report.pdf' "
    "read failed with Permission denied";

void BM_WriterLines(benchmark::State& state) {
  Scratch();
  KSimpleLogger logger("Logs", "bench", 7, true);
  for (auto _ : state) logger.Log(kLine, state.range(0) != 0);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLine.size() + 1));
}
BENCHMARK(BM_WriterLines)->Arg(0)->Arg(1)->ArgName("timestamp");

void BM_WriterLinesThreads(benchmark::State& state) {
  static KSimpleLogger* logger = nullptr;
  if (state.thread_index() == 0) {
    Scratch();
    logger = new KSimpleLogger("Logs", "bench_threads", 7, true);
  }
  for (auto _ : state) logger->Log(kLine, false);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete logger;
    logger = nullptr;
  }
}
BENCHMARK(BM_WriterLinesThreads)->Threads(1)->Threads(4)->UseRealTime();

// One "KEvent" command through the log module: rebuilt, filtered, rendered
// in the raw format (with its escaped field) and written.
void BM_ModuleEvents(benchmark::State& state) {
  Scratch();
  KEventPublisher::_SetProcessName("bench");
  KOutputDictionary::_GetInstance();
  KLoggerModule module;
  module.Init();
  KEvent event;
  event.Init(258, 0, KSessionManager::_GetActiveSessionId(), false, "logging.cpp", 1);
  event.mFields.push_back(KEvent::Field("'/data/projects/r\xc3\xa9port.pdf' read failed with Permission denied"));
  KCommandObject command;
  event.ToCommand(command);
  for (auto _ : state) module.Process(command);
  state.SetItemsProcessed(state.iterations());
  module.Destroy();
}
BENCHMARK(BM_ModuleEvents);

}  // namespace

BENCHMARK_MAIN();
