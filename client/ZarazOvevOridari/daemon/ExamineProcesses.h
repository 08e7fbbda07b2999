// Counting the processes of one executable name in the system's process
// table. The daemon's single-instance check uses it to report engines left
// over from an earlier run and to make sure that it is the only daemon. It
// only reads the table: it never signals, stops or waits for a process.
//
// A process matches NAME when the file name of its executable (the link
// /proc/PID/exe, without the " (deleted)" the kernel adds for a replaced
// file) or of its argv[0] equals NAME. Only when neither can be read (another
// user's process without a command line, a zombie) is its short command name
// compared, which the kernel cuts to 15 characters, with the first 15
// characters of NAME. Comparisons are exact and case-sensitive. A process
// that has exited and waits to be reaped (a zombie) runs no more and is not
// counted: it must not keep a new daemon from starting.
//
// The single-instance check narrows the count to instances of itself
// (ProcessIdentity): processes of the same effective user whose executable
// is the same file (or, once that file was replaced on disk, was the file
// at the same path). Any other user can start a process of the daemon's name;
// it must not keep the daemon from starting.
//
// Threading: any thread; no state. Secrets: none (only ids and names).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace Tovri {

// Notice fired (under the caller's component) when the count differs from
// the expected one: base 207000, offset 70. Fields: the name, how many other
// processes match, their ids joined by ", ".
constexpr long long kProcessCountNoticeBase = 207000;
constexpr long long kProcessCountNoticeOffset = 70;

// Who a process is: its effective user and its executable file.
struct ProcessIdentity {
  uid_t uid = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;  // the executable's path, without " (deleted)"
};

// The identity of process `pid` ("self" for the caller) in the table under
// `procRoot`; false when its status or executable cannot be read.
bool ReadProcessIdentity(const std::string& procRoot, const std::string& pid, ProcessIdentity& identity);

// The matching processes, the caller included, in the order of the process
// table, found under `procRoot` ("/proc" on a running system); with
// `sameAs`, only those of that user and executable. False, and none, when the
// table cannot be read.
bool FindProcesses(const std::string& procRoot, const std::string& name, std::vector<int>& pids,
                   const ProcessIdentity* sameAs = nullptr);

// The number of matching processes (0 when the table cannot be read); fires
// the notice when it is not `expected`.
int ExamineProcesses(short component, const std::string& name, int expected,
                     const ProcessIdentity* sameAs = nullptr);
int ExamineProcessesIn(const std::string& procRoot, short component, const std::string& name,
                       int expected, const ProcessIdentity* sameAs = nullptr);

}  // namespace Tovri
