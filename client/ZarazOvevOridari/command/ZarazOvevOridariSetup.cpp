/*
 * Brings the daemon's parts up and takes them down again. Initialize registers the command
 * modules, opens the queues and starts the scheduler last; Start then announces the start, recalls
 * the stored configuration and completes a pending upgrade. A failure to open the queues does not
 * leave Initialize as an exception: StartQueues keeps it in mQueueFailure, which the caller has to
 * check. Shutdown stops whatever can bring in new work before it destroys the command processor,
 * and the two receivers are the objects shared between these steps.
 */
#include "ZarazOvevOridari/command/ZarazOvevOridariSetup.h"

#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/events/KDictionary.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/ipc/KipcQueue.h"
#include "KCommandFramework/ipc/KipcQueueReceiver.h"
#include "KCommandFramework/kpawn/KpawnIo.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/command/KKeyPhraseSetting.h"
#include "ZarazOvevOridari/command/KServiceHostFacts.h"
#include "ZarazOvevOridari/command/KServiceInbox.h"
#include "ZarazOvevOridari/command/KServiceModules.h"
#include "ZarazOvevOridari/command/KUIOutboundModule.h"
#include "ZarazOvevOridari/handlers/KOutputHandlers.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "ZarazOvevOridari/tev/KTevTether.h"
#include "platform/TovriException.h"
#include "platform/crypto/KRandomness.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("SyncService");

const char kStartupCommand[] = "Startup";

// Exactly "true" (case-sensitive, nothing trimmed) switches the framework on.
bool TestFramework() {
  std::string value;
  return KConfigManager::_Get("test_framework", value) && value == "true";
}

}  // namespace

ZarazOvevOridariSetup::ZarazOvevOridariSetup() = default;
ZarazOvevOridariSetup::~ZarazOvevOridariSetup() = default;

void ZarazOvevOridariSetup::Initialize() {
  // Must stay ahead of _Init, which starts the processor's timer thread.
  KYaml::_YamlNeedsHelpInitializingInThreadedEnvironments();
  KUtilities::Randomness::Seed(static_cast<int>(std::time(nullptr)));
  KCommandProcessor::_Init(true);
  // The network command module reaches the tether through these hooks, so they are set before any
  // module is registered; Shutdown replaces them with empty ones.
  KNetworkCommand_v1::TetherHooks tether;
  tether.start = &KTevTether::_Start;
  tether.resetConnection = &KTevTether::_ResetConnection;
  KNetworkCommand_v1::_SetTetherHooks(tether);
  _RegisterServiceModules(TestFramework());
  // The general log is there: dictionary load failures and what settling the
  // configuration files found go into it from now on.
  KDictionary::_StartLoggingLoadFailures();
  KYaml::_StartReportingSettled();

  kservice::ConfigureSslLobotomy(kservice::KOsInfo::_FromSystem());
  std::map<std::string, std::string> context;
  kservice::DecorateSessionContext(kservice::KOsInfo::_FromSystem(), context);
  // The root session gets its context before the queues open, so that commands arriving there find
  // it complete.
  KSessionManager::_SetRootContext(context, KSessionManager::ROOT_SESSIONID);

  StartQueues();
  RegisterOutputHandlers();
  // The scheduler gets its runner factory before it starts, since a job may be due at once.
  Kcheduler::_SetRunnerFactory(&JobRunner::_Make);
  Kcheduler::_Start();
}

void ZarazOvevOridariSetup::_RegisterServiceModules(bool testFramework) {
  for (const kservice::KServiceModuleRow& row : kservice::ServiceModuleTable()) {
    if (row.testOnly && !testFramework) continue;
    // Each row creates a new module, which is handed over to the processor and goes away with it
    // in Shutdown.
    KCommandProcessor::_RegisterCommandModule(row.create(), true);
  }
}

void ZarazOvevOridariSetup::StartQueues() {
  try {
    // Registered before the receivers start, so that an answer to the very first command already
    // has its way out to the user interface.
    KCommandProcessor::_RegisterCommandModule(new KUIOutboundModule(kservice::UserInterfaceCommandNames()), true);
    if (TestFramework()) mTestReceiver.reset(new KipcQueueReceiver(KipcQueue::kTestInputQueue));
    mServiceReceiver.reset(new KipcQueueReceiver(KipcQueue::kServiceQueue));
    // Set before Start, so that no command gets in unfiltered. The test receiver has no filter.
    mServiceReceiver->SetCommandFilter(kservice::AcceptInboxCommand);
    if (mTestReceiver) mTestReceiver->Start(1);
    mServiceReceiver->Start(1);
  } catch (Tovri::LoggableException& e) {
    KDEBUG_LOG(KDEBUG_V_Level, gEventId, "ERROR: IPC Receiver failed to initialise");
    // The exception's text is appended for the one-line refusal; the last handler below has no
    // text to add.
    mQueueFailure = std::string("its inbox cannot be opened: ") + e.what();
  } catch (const std::exception& e) {
    KDEBUG_LOG(KDEBUG_V_Level, gEventId, "ERROR: IPC Receiver failed to initialise");
    mQueueFailure = std::string("its inbox cannot be opened: ") + e.what();
  } catch (...) {
    KDEBUG_LOG(KDEBUG_V_Level, gEventId, "ERROR: IPC Receiver failed to initialise");
    mQueueFailure = "its inbox cannot be opened";
  }
}

void ZarazOvevOridariSetup::Start() {
  KNotice::_Fire(kStartNotice, KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__, false), {});
  KDEBUG_LOG(KDEBUG_VVV_Level, gEventId, "Service Startup...");
  // "Startup" is processed before the stored configuration is recalled, so a module handling it
  // cannot count on those settings yet.
  KCommandProcessor::_Process(std::string(kStartupCommand));
  KConfigManager::_Recall("System");
  KConfigManager::_Recall("Config");
  // This and the upgrade step read settings that the two recalls bring in, so they must come after
  // them.
  kservice::ApplyInstallationKeyPhrase();
  FinishUpgrade();
}

void ZarazOvevOridariSetup::Shutdown() {
  // Before anything that may wait on the configuration store: an answer
  // being stored gives up at once, or, when its keys are written already,
  // writes its nodes too before it lets the store go; the hold taken and
  // dropped here waits for that.
  KCommandProcessor::_RequestStop();
  KConfigManager::_Hold();
  KNotice::_Fire(kStopNotice, KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__, false), {});
  // The scheduler goes first, so that no new job starts while the output handlers, the tether and
  // the receivers are taken down.
  Kcheduler::_Stop(true);
  KpawnIo::_DeactivateSingleton();
  // No configuration change may start the tether again.
  KNetworkCommand_v1::_SetTetherHooks(KNetworkCommand_v1::TetherHooks());
  KTevTether::_Stop();
  // Either receiver can be null: the test one without the test framework, both after a failure in
  // StartQueues.
  if (mServiceReceiver) mServiceReceiver->Stop();
  if (mTestReceiver) mTestReceiver->Stop();
  KCommandProcessor::_Destroy();
  // The receivers are stopped before the processor is destroyed, but deleted only after it.
  mServiceReceiver.reset();
  mTestReceiver.reset();
}

void ZarazOvevOridariSetup::ExitLastChance() { KpawnIo::_Thunderstrike(); }
