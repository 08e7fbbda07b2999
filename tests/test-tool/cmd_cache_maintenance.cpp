// test-tool cache-maintenance: the engine's cache maintenance from its command
// line, as the engine's entry point runs it.
//
//   test-tool cache-maintenance ENGINE-ARGS...
//
// The engine configuration fills the request. A complete request runs alone:
// its log lines are printed (one a line) and the exit status is its result
// (0, or 11). Otherwise the implicit maintenances run as before a sync (the
// sub-file cache removed for subfile_mode clear or output_only, the manifests
// renamed when rawmaster_obsolete differs from the raw master), their lines
// are printed, then "sync" (the sync would start here) and the exit status
// is 0. A configuration error prints it and exits 26.
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "TestTool.h"
#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/manifest/KSyzygy.h"
#include "zadazav/run/KSyncEngineMain.h"

namespace {

const char kUsage[] = "cache-maintenance ENGINE-ARGS...";

// Prints the text of every debug line of the maintenance's component.
class LinePrinter : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    auto component = command.mData.find(KEvent::kComponent);
    auto text = command.mData.find("1");
    if (component != command.mData.end() && component->second == "syzygy" && text != command.mData.end())
      std::printf("%s\n", text->second.c_str());
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {KEvent::kCommandName}; }
  void Init() override {}
  void Destroy() override {}
};

}  // namespace

TESTTOOL_NAMED_COMMAND(cache_maintenance, "cache-maintenance", kUsage) {
  KSyncConfig* config = KSyncConfig::GetInstance();
  const KConfigResult result = testsupport::ConfigureEngine(*config, args);
  if (result.GetResultValue() == KConfigResult::kError) {
    std::printf("Configuration error: %s: %s\n", result.GetArgument().c_str(), result.GetReason().c_str());
    return 26;
  }
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new LinePrinter, true);

  KSyzygy request;
  const int maintenance = KSyncRunCacheMaintenance(request, *config);
  if (maintenance >= 0) return maintenance;
  std::printf("sync\n");
  return 0;
}
