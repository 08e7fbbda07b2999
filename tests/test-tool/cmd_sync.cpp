// A whole sync run from the shell, as the engine's run driver does it:
//
//   sync ENGINE-ARGS...
//
// The options are parsed by the engine configuration (26 when refused); the
// session is set up (27 on failure, the failure event fired), primed (12),
// worked by the configured number of threads (28 when a worker meets a
// fatal result) and its manifest closed; then the summary line
// "** Sync complete: N processed, N synced, N deleted " is printed and
// written to the sync log, and the exit code follows the run: 12 errors,
// 11 warnings, with diff_only 65 differences, 66 metadata differences, else
// 0.  Every event is printed on standard output as it is fired, as
// "event CODE[ eng]: FIELD | FIELD"; debug lines are not shown.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "TestTool.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/utils/KShutdownFnList.h"
#include "zadazav/utils/KZadAzavUtils.h"

namespace {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;

const char kUsage[] = "sync ENGINE-ARGS...";

class EventPrinter : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    const std::string code = Value(command, KEvent::kEventCode);
    const long long value = std::atoll(code.c_str());
    if (value >= 0 && value <= 2) return true;
    std::string line = "event " + code + (Value(command, KEvent::kEngineeringOnly) == "true" ? " eng" : "") + ":";
    for (int i = 1; command.mData.count(std::to_string(i)); ++i)
      line += (i == 1 ? " " : " | ") + Value(command, std::to_string(i));
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {KEvent::kCommandName}; }
  void Init() override {}
  void Destroy() override {}

 private:
  static std::string Value(const KCommandObject& command, const std::string& key) {
    auto found = command.mData.find(key);
    return found == command.mData.end() ? "" : found->second;
  }
};

void Fire(const std::shared_ptr<KEvent>& event) {
  if (event && event->IsValid()) {
    event->mEngineeringOnly = false;
    event->Fire();
  }
}

}  // namespace

TESTTOOL_COMMAND(sync, kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new EventPrinter, false);
  std::vector<const char*> argv{"TovriHarbor_Sync"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  KSyncConfig* config = KSyncConfig::GetInstance();
  const KConfigResult configured = config->Initialize(static_cast<int>(argv.size()), argv.data());
  if (configured.GetResultValue() == KConfigResult::kError) {
    std::cerr << "configuration: " << configured.GetArgument() << ": " << configured.GetReason() << "\n";
    return 26;
  }
  KSyncStats* stats = KSyncStats::GetInstance();
  KShutdownFnList shutdown;
  Info session(*config, *stats, shutdown);
  session.InstallItemSteps();

  KSyncError::_PushError("process init", "unable to initialize session", -1, "zadazav", "session", false);
  if (std::shared_ptr<KEvent> failure = session.Initialize()) {
    Fire(failure);
    KSyncError::_ReportLastError();
    return 27;
  }
  KSyncError::_ClearLog();
  if (std::shared_ptr<KEvent> failure = session.PrimeThePump()) {
    Fire(failure);
    return 12;
  }

  const int threads = config->GetThreadCount() > 0 ? config->GetThreadCount() : 1;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&session] {
      for (;;) {
        const S::WorkReturn result = session.ProcessWork();
        if (result == S::ZADAZAV_WORK_FATAL) {
          std::fflush(stdout);
          std::fflush(stderr);
          _exit(28);
        }
        if (result == S::ZADAZAV_WORK_COMPLETE || result == S::ZADAZAV_WORK_SHUTDOWN) return;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  KSyncStats::Count files, directories, bytes, subfileFiles, changed, processed, transferred;
  stats->GetProcessedStats(files, directories, bytes);
  std::string summary = std::to_string(files + directories) + " processed, ";
  stats->GetSyncedStats(files, subfileFiles, directories, changed, processed, transferred);
  summary += std::to_string(files + directories) + " synced, ";
  stats->GetDeletedStats(files, directories, bytes);
  summary += std::to_string(files + directories) + " deleted ";
  stats->LogSyncEvent("** Sync complete", summary, "");
  std::printf("** Sync complete: %s\n", summary.c_str());
  std::fflush(stdout);

  if (KZadAzavUtils::ErrorsFound()) return 12;
  if (KZadAzavUtils::WarningsFound()) return 11;
  if (config->GetDiffOnly() && KZadAzavUtils::DifferencesFound()) return 65;
  if (config->GetDiffOnly() && KZadAzavUtils::MetaDifferencesFound()) return 66;
  return 0;
}
