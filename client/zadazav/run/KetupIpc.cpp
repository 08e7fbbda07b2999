/*
 * Registers a run's output modules with the command processor and settles at construction which
 * process, if any, is the engine's daemon. DaemonGone later compares that id with the current
 * parent, and Abandon reaches the forwarder through the pointer kept here.
 */
#include "zadazav/run/KetupIpc.h"

#include <unistd.h>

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
#include "zadazav/run/KSyncRunEvents.h"

namespace {
const short gComponent = KEventPublisher::_FindOrCreateComponent("KetupIpc");
}  // namespace

KetupIpc::KetupIpc() {
  (void)gComponent;
  const std::list<std::string> forwarded{"status_report", "TestDebug", KEvent::kCommandName};
  KSyncConfig* config = KSyncConfig::GetInstance();
  if (!config->GetDisableIpc()) {
    mForwarder = new KipcModule_v1(kDaemonQueue, forwarded);
    KCommandProcessor::_RegisterCommandModule(mForwarder, true);
    // Read once, so that the process checked for the queue and the one remembered are the same.
    const pid_t parent = ::getppid();
    // Any answer but 1 leaves mDaemon at 0, and DaemonGone then stays false for the whole run.
    if (KipcQueue::_ProcessMapsQueue(parent, kDaemonQueue) == 1) {
      mDaemon = parent;
      ksyncrun::Debug(0, "The engine's daemon is process " + std::to_string(parent), __LINE__);
    }
  }
  KCommandProcessor::_RegisterCommandModule(new KSymlinkLogger, true);
  KCommandProcessor::_RegisterCommandModule(new KUnsupportedLogger, true);
  KCommandProcessor::_RegisterCommandModule(new KSyncLogger, true);
  KCommandProcessor::_RegisterCommandModule(new KListCutNotes, true);
  if (config->GetShowStats()) KCommandProcessor::_RegisterCommandModule(new KConsoleStats, true);
}

KetupIpc::~KetupIpc() { KCommandProcessor::_Destroy(); }

bool KetupIpc::DaemonGone() const { return mDaemon != 0 && ::getppid() != mDaemon; }

void KetupIpc::Abandon() {
  // Null with disable_ipc, where there is no sender to stop.
  if (mForwarder) mForwarder->mSender.Abandon();
}
