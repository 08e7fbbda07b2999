// The service daemon "TovriHarbor": its entry point, start-up, main wait loop
// and shut-down.
//
// The main thread runs, in order: adopt a test home (TOVRI_HOME); options
// (KDaemonOptions.h; usage, version and bad command lines exit 1); the
// single-instance check and, unless -d, daemonising (KDaemonize.h); the recall
// of the group "Debug" with the debug levels and the key phrase; InitDaemon
// (signal capture, OpenSSL locks, the service set-up and start, the move into
// the logging folder); the wait loop; DestroyDaemon; exit 0. A failed start-up
// raises notice 185025 and exits 1 without a shut-down.
//
// Wait loop: the main thread holds gDoormat except while it waits on
// gDoorbutton (10-second steps). The signal watcher hands over numbers
// (TovriSignalHandling.h): SIGHUP processes "DEBUG_ReloadReg" on the main
// thread, SIGTERM leaves the loop, anything else is cleared. A signal handed
// over while the daemon was still starting is acted on when the loop begins.
// The tenth condition error of the daemon's life logs "ERROR: Exit after 10
// condition errors" and leaves the loop as SIGTERM does. The service start's
// upgrade pause waits on the same hand-off: SIGTERM ends it, and the daemon
// then stops as soon as the loop begins.
//
// Secrets: none.
#pragma once
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

class ZarazOvevOridariSetup;

namespace kdaemon {

constexpr long long kStartFailedBase = 185000;
constexpr long long kStartFailedOffset = 25;
constexpr int kWaitStep_sec = 10;
constexpr int kMaxConditionErrors = 10;

// The process state shared by start-up, wait loop and shut-down.
extern bool gForeground;
extern bool gCloseStdIo;
extern ZarazOvevOridariSetup* gService;  // created by InitDaemon, never deleted
extern boost::mutex gDoormat;
extern boost::condition_variable_any gDoorbutton;
extern int gSignalReceived;  // guarded by gDoormat

// The whole program; never returns.
[[noreturn]] void TovriSyncDaemonMain(int argc, char** argv);

bool InitDaemon();
// Returns when the daemon is to stop.
void SitOnCouchWaitForDoorbell();
bool DestroyDaemon();

}  // namespace kdaemon
