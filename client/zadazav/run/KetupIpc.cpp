#include "zadazav/run/KetupIpc.h"

#include <list>
#include <string>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/ipc/KipcModule_v1.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KConsoleStats.h"
#include "zadazav/report/KEngineLogModules.h"
#include "zadazav/report/KListCutNotes.h"

namespace {
const short gComponent = KEventPublisher::_FindOrCreateComponent("KetupIpc");
}  // namespace

KetupIpc::KetupIpc() {
  (void)gComponent;
  const std::list<std::string> forwarded{"status_report", "TestDebug", KEvent::kCommandName};
  KSyncConfig* config = KSyncConfig::GetInstance();
  if (!config->GetDisableIpc())
    KCommandProcessor::_RegisterCommandModule(new KipcModule_v1(kDaemonQueue, forwarded), true);
  KCommandProcessor::_RegisterCommandModule(new KSymlinkLogger, true);
  KCommandProcessor::_RegisterCommandModule(new KUnsupportedLogger, true);
  KCommandProcessor::_RegisterCommandModule(new KSyncLogger, true);
  KCommandProcessor::_RegisterCommandModule(new KListCutNotes, true);
  if (config->GetShowStats()) KCommandProcessor::_RegisterCommandModule(new KConsoleStats, true);
}

KetupIpc::~KetupIpc() { KCommandProcessor::_Destroy(); }
