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
// summary notice is also printed as "** Sync complete: SUMMARY", and a run
// with a manifest mode ends with the line
// "manifest: read N written N missing_directory N omitted N".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "EventPrinter.h"
#include "TestTool.h"
#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/report/KSyncStatusReporter.h"
#include "zadazav/run/KSyncRunDriver.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/utils/KShutdownFnList.h"

namespace {

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession S;

const char kUsage[] = "sync ENGINE-ARGS...";

// The run's summary notice.
const long long kSummaryNotice = 234;

// Prints every event, and the summary notice once more as the summary line.
class SyncEventPrinter : public testtool::EventPrinter {
 public:
  bool Process(const KCommandObject& command) override {
    const bool handled = testtool::EventPrinter::Process(command);
    auto code = command.mData.find(KEvent::kEventCode);
    if (code != command.mData.end() && std::atoll(code->second.c_str()) == kSummaryNotice) {
      auto summary = command.mData.find("1");
      std::printf("** Sync complete: %s\n", summary == command.mData.end() ? "" : summary->second.c_str());
      std::fflush(stdout);
    }
    return handled;
  }
};

}  // namespace

TESTTOOL_COMMAND(sync, kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new SyncEventPrinter, false);
  KSyncConfig* config = KSyncConfig::GetInstance();
  const KConfigResult configured = testsupport::ConfigureEngine(*config, args);
  if (configured.GetResultValue() == KConfigResult::kError) {
    std::cerr << "configuration: " << configured.GetArgument() << ": " << configured.GetReason() << "\n";
    return 26;
  }
  KSyncStats* stats = KSyncStats::GetInstance();
  KShutdownFnList shutdown;
  Info session(*config, *stats, shutdown);
  session.InstallItemSteps();

  KSyncStatusReporter reporter(*config, session, *stats);
  const int result = _ActualSyncOperation(*config, session, reporter);
  if (config->GetManifestMode() != KSyncManifest::MODE_NONE) {
    S::KSyncSessionStats snapshot;
    session.GetStats(&snapshot);
    std::printf("manifest: read %lld written %lld missing_directory %lld omitted %lld\n",
                static_cast<long long>(snapshot.mManifestReadCount), static_cast<long long>(snapshot.mManifestWriteCount),
                static_cast<long long>(snapshot.mManifestMissingDirectory),
                static_cast<long long>(snapshot.mManifestOmittedEntryUnknownAncestor));
  }
  std::fflush(stdout);
  return result;
}
