#include "ZarazOvevOridari/daemon/TovriSyncDaemon.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <boost/date_time/gregorian/greg_month.hpp>
#include <boost/thread/thread.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/command/KDebugModule.h"
#include "ZarazOvevOridari/command/KKeyPhraseSetting.h"
#include "ZarazOvevOridari/command/ZarazOvevOridariSetup.h"
#include "ZarazOvevOridari/daemon/CareAndFeedingSSL.h"
#include "ZarazOvevOridari/daemon/KDaemonOptions.h"
#include "ZarazOvevOridari/daemon/KDaemonize.h"
#include "ZarazOvevOridari/daemon/TovriSignalHandling.h"
#include "ZarazOvevOridari/jobrun/KMountLinux.h"
#include "platform/TovriException.h"
#include "platform/dirs/KDirectories.h"
#include "platform/dirs/KTovriHome.h"

namespace kdaemon {

bool gForeground = false;
bool gCloseStdIo = false;
ZarazOvevOridariSetup* gService = nullptr;
boost::mutex gDoormat;
boost::condition_variable_any gDoorbutton;
int gSignalReceived = 0;

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("TovriSyncDaemon");

const char kProcessName[] = "service";
const char kApplicationName[] = "TovriHarbor";

void ExitServiceLastChance() {
  if (gService) gService->ExitLastChance();
}

// Into the logging folder: the system location itself, else its "Logs".
void EnterLoggingFolder() {
  std::string dir;
  bool isSystem = false;
  KUtilities::GetLoggingDirectory(kApplicationName, dir, &isSystem);
  if (!isSystem) KUtilities::AppendDirectory(dir, "Logs", '/');
  if (::chdir(dir.c_str()) != 0) FireSystemCallNotice(kChdirFailedBase, errno, gEventId, dir, __LINE__);
}

// The pause of an upgrade's completion: waits on the signal hand-off and
// ends early at SIGTERM (false), which stays pending for the wait loop.
bool PauseUnlessStopped(int seconds) {
  boost::unique_lock<boost::mutex> lock(gDoormat);
  const auto until = boost::chrono::steady_clock::now() + boost::chrono::seconds(seconds);
  while (gSignalReceived != SIGTERM)
    if (gDoorbutton.wait_until(lock, until) == boost::cv_status::timeout) return gSignalReceived != SIGTERM;
  return false;
}

}  // namespace

bool InitDaemon() {
  const uint32_t mask = Tovri::SignalHandling::SignalBit(SIGHUP) | Tovri::SignalHandling::SignalBit(SIGTERM) |
                        Tovri::SignalHandling::SignalBit(SIGPIPE);
  Tovri::SignalHandling::CaptureSignals(mask, gSignalReceived, gDoormat, gDoorbutton);
  try {
    CareAndFeedingSSL::Init();
  } catch (Tovri::LoggableException& e) {
    KDEBUG_LOG(KDEBUG_V_Level, gEventId, std::string("ERROR: ") + e.what());
    return false;
  }
  if (!gService) gService = new ZarazOvevOridariSetup();
  gService->SetUpgradePause(&PauseUnlessStopped);
  gService->Initialize();
  if (!gService->QueueFailure().empty()) {
    KDEBUG_LOG(KDEBUG_V_Level, gEventId, "ERROR: start ended, " + gService->QueueFailure());
    ReportNotStarted(gService->QueueFailure());
    gService->Shutdown();
    return false;
  }
  KDEBUG_LOG(KDEBUG_V_Level, gEventId,
             std::string("Started TovriHarbor Service Daemon. Version ") + KConfigManager::kClientVersion);
  gService->Start();
  if (!gForeground) EnterLoggingFolder();
  std::atexit(ExitServiceLastChance);
  return true;
}

void SitOnCouchWaitForDoorbell() {
  boost::unique_lock<boost::mutex> lock(gDoormat);
  int conditionErrors = 0;
  // A signal handed over during start-up is kept and acted on at once.
  bool waitFirst = gSignalReceived == 0;
  for (;;) {
    try {
      if (waitFirst) gDoorbutton.wait_for(lock, boost::chrono::seconds(kWaitStep_sec));
      waitFirst = true;
      if (gSignalReceived == SIGHUP) {
        KCommandProcessor::_Process(std::string(KDebugModule::kReloadReg));
        gSignalReceived = 0;
        continue;
      }
      if (gSignalReceived == SIGTERM) break;
      gSignalReceived = 0;
    } catch (boost::condition_error&) {
      if (++conditionErrors >= kMaxConditionErrors) {
        KDEBUG_LOG(KDEBUG_V_Level, gEventId, "ERROR: Exit after 10 condition errors");
        break;
      }
    } catch (boost::thread_interrupted&) {
    } catch (boost::gregorian::bad_day_of_month&) {
    }
  }
}

bool DestroyDaemon() {
  // Long work gives up first (the log line below may wait on the
  // configuration store an answer being stored holds).
  KCommandProcessor::_RequestStop();
  KDEBUG_LOG(KDEBUG_V_Level, gEventId,
             std::string("Shutting down TovriHarbor Service Daemon. Version ") + KConfigManager::kClientVersion);
  if (gService) gService->Shutdown();
  Tovri::SignalHandling::ReleaseSignals();
  CareAndFeedingSSL::Teardown();
  return true;
}

void TovriSyncDaemonMain(int argc, char** argv) {
  try {
    KUtilities::AdoptTovriHome();
    KEventPublisher::_SetProcessName(kProcessName);
    KDaemonOptions options;
    if (!ProcessOptions(argc, argv, options)) std::exit(1);
    gForeground = options.foreground;
    gCloseStdIo = options.closeStdIo;
    if (!ProcessCheck(gEventId)) std::exit(1);
    if (!gForeground)
      Daemonize(gEventId);
    else if (gCloseStdIo)
      CloseStdIo();
    KConfigManager::_Recall("Debug");
    KEventPublisher::_LoadConfig();
    kservice::ApplyInstallationKeyPhrase();
    if (!InitDaemon()) {
      KNotice::_FireVariant(kStartFailedBase, KTranslationNone, kStartFailedOffset,
                            KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__, true), {std::string()});
      std::exit(1);
    }
    // A share's password that a killed job runner left on disk.
    MountLinux::RemoveLeftCredentials();
    ReportStarted();
    SitOnCouchWaitForDoorbell();
    DestroyDaemon();
  } catch (Tovri::LoggableException& e) {
    std::fprintf(stderr, "TovriHarbor: stopped by an unexpected error: %s\n", e.what());
    std::exit(1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TovriHarbor: stopped by an unexpected error: %s\n", e.what());
    std::exit(1);
  } catch (...) {
    std::fprintf(stderr, "TovriHarbor: stopped by an unexpected error\n");
    std::exit(1);
  }
  std::exit(0);
}

}  // namespace kdaemon
