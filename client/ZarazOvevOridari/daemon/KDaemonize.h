// Before any thread exists: the single-instance check, and detaching from the
// terminal and the launcher.
//
// Daemonize forks once. The parent waits, at most kReadyWait_sec, on a pipe
// (closed on exec) for the child's word that its start-up has finished, and
// exits 0 when it came, 1 when the child's start failed or it died first (the
// pipe then closes without a word), and 0 when the time ran out with the
// child still starting. The child sets the file-creation mask to 022, leads a
// new session, works in "/" and has its standard streams on /dev/null; once
// started it calls ReportStarted, or ReportNotStarted with the reason, which
// the parent prints as "TovriHarbor: not started: REASON" before it exits 1.
//
// Notices (component of the daemon, engineering only; "local" translation of
// errno; fields "local", the number, its text, and for chdir the directory):
// 77000 fork failed, 76000 setsid failed, 205000 chdir failed.
//
// Threading: main thread, single-threaded process. Secrets: none.
#pragma once
#include <string>

namespace kdaemon {

constexpr long long kForkFailedBase = 77000;
constexpr long long kSetsidFailedBase = 76000;
constexpr long long kChdirFailedBase = 205000;
constexpr int kReadyWait_sec = 30;
// The engine's executable, whose left-over processes are reported.
constexpr const char* kZadAzavExecutable = "TovriHarbor_Sync";

// Reports running engines (notice only), then true exactly when this process
// is the only instance of itself: the only process of its executable name
// that runs as the same user from the same executable file. A refusal also
// names the other daemons on standard error.
bool ProcessCheck(short component);

// Returns only in the detached child; the parent and every failure exit.
void Daemonize(short component);

// Standard input, output and error to /dev/null (closed when it can't be
// opened).
void CloseStdIo();

// In a daemonised child: tells the waiting parent that the start succeeded.
// Does nothing in the foreground or when told already.
void ReportStarted();

// A start that failed for REASON (one line): on standard error
// ("TovriHarbor: not started: REASON"), and in a daemonised child also
// through the pipe to the waiting parent, which prints the same line.
void ReportNotStarted(const std::string& reason);

// A notice for a failed system call with the "local" translation of `error`;
// `path` (when not empty) is the fourth field.
void FireSystemCallNotice(long long base, int error, short component, const std::string& path,
                          int line);

}  // namespace kdaemon
