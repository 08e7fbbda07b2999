// The body of the sync engine program TovriHarbor_Sync (main_sync.cpp calls
// it): prepares the process (assertion reports, logging, YAML, the "Debug"
// configuration group, randomness, core dumps off), parses the options,
// registers the console, the logs and the daemon link, builds the session
// and the status reporter, then either ends (help: 0; a configuration error:
// the usage and 26), runs one configured cache maintenance alone (its
// result), or runs the implied maintenances and one sync through the run
// driver (its exit code), which SIGINT, SIGTERM or the end of the engine's
// daemon may cut short (KSyncRunInterrupt.h).
//
// Threading: runs on the main thread; every other thread is started and
// joined by the run driver. Secrets: the argument vector is logged masked.
#pragma once
#include <functional>
#include <string>

#include "zadazav/session/KSyncSession.h"

class KSyncConfig;
class KSyzygy;

// Called on the session once its item steps are installed, before the run:
// a test replaces or wraps steps there (test-tool engine-first).
typedef std::function<void(KSyncSession::KSyncSessionInfo&)> KSyncEnginePrepare;

// The process exit code.
int KSyncEngineMain(int argc, char** argv, const KSyncEnginePrepare& prepare = nullptr);

// "usage: PROGRAM" on a line of its own, the usage text, then the version
// line, on standard output.
void _usage(const char* program, const std::string& usage);

// The cache maintenance before a sync: a complete configured request runs
// alone and its result (0, or 11) is returned; otherwise the implied ones
// run on the same request (the sub-file cache removed for subfile_mode clear
// or output_only, then the manifests renamed when rawmaster_obsolete differs
// from the raw master), their results ignored, and -1 says the sync runs.
int KSyncRunCacheMaintenance(KSyzygy& request, KSyncConfig& config);
