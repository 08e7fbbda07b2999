// A whole sync run from the shell through the engine's run driver (the code
// path of TovriHarbor_Sync after its start-up):
//
//   sync ENGINE-ARGS...
//
// The options are parsed by the engine configuration (26 when refused); the
// session is built and handed with a status reporter to the run driver,
// whose exit code is the tool's: 27 set-up failed, 12 priming failed or
// errors, 11 warnings, with diff_only 65 differences and 66 metadata
// differences, 28 a worker met a fatal result, else 0. Every event is
// printed on standard output as it is fired, as
// "event CODE[ eng]: FIELD | FIELD"; debug lines are not shown; the run's
// summary notice is also printed as "** Sync complete: SUMMARY".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "TestTool.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/report/KSyncStatusReporter.h"
#include "zadazav/run/KSyncRunDriver.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/utils/KShutdownFnList.h"

namespace {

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
    if (value == 234) std::printf("** Sync complete: %s\n", Value(command, "1").c_str());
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

  KSyncStatusReporter reporter(*config, session, *stats);
  return _ActualSyncOperation(*config, session, reporter);
}
