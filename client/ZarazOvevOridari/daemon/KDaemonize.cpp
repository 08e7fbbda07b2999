/*
 * Makes sure that this daemon is alone, detaches it, and carries the outcome of its start-up back
 * to the launcher. Daemonize opens a pipe and forks: the parent stays in AwaitChild and exits with
 * the result, while the child keeps the write end in gReadyFd. ReportStarted or ReportNotStarted
 * later sends the word and closes that end, so only the first report reaches the parent.
 * ProcessCheck does not use the pipe and prints its refusal directly.
 */
#include "ZarazOvevOridari/daemon/KDaemonize.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/daemon/ExamineProcesses.h"
#include "platform/TovriException.h"
#include "platform/dirs/KDirectories.h"

namespace kdaemon {

namespace {

// Stays -1 in a foreground run and returns to -1 after a report, which turns further pipe writes
// off.
int gReadyFd = -1;  // the child's end of the start-up pipe
const char kStartedWord = '0';
const char kNotStartedWord = '1';
const char kNotStartedPrefix[] = "TovriHarbor: not started: ";

// The parent's side: waits for the child's word and exits.
[[noreturn]] void AwaitChild(int fd) {
  // The deadline is fixed once, so a signal does not prolong the wait: interrupted after 12
  // seconds, poll is called again with the remaining 18. The steady clock ignores changes of the
  // system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReadyWait_sec);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // _exit skips the exit handlers and buffered output inherited across the fork, which belong to
    // the child as well.
    if (left.count() <= 0) _exit(0);  // still starting: not a failure (yet)
    struct pollfd wait = {fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char word = 0;
    ssize_t got;
    do {
      got = ::read(fd, &word, 1);
    } while (got < 0 && errno == EINTR);
    // A read of 0 bytes means that the child ended without a word; it passes both tests and
    // reaches the exit with 1.
    if (got == 1 && word == kStartedWord) _exit(0);
    if (got == 1 && word == kNotStartedWord) {
      // The reason follows the word, up to the end of the pipe.
      std::string reason;
      char chunk[256];
      for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reason.append(chunk, static_cast<size_t>(n));
      }
      // Standard error is unbuffered by default, so the text is out before _exit, which flushes
      // nothing.
      if (!reason.empty()) std::fprintf(stderr, "%s%s\n", kNotStartedPrefix, reason.c_str());
    }
    _exit(1);
  }
}

}  // namespace

void FireSystemCallNotice(long long base, int error, short component, const std::string& path,
                          int line) {
  KNotice::Fields fields = {KTranslationTypeNames[KTranslationLocal], std::to_string(error),
                            Tovri::ErrorToKString(error)};
  if (!path.empty()) fields.push_back(path);
  KNotice::_FireVariant(base, KTranslationLocal, error,
                        KNoticeOrigin(component, KEVENT_FILE, line, true), fields);
}

bool ProcessCheck(short component) {
  std::string self;
  KUtilities::GetExecutableName(self);
  // Left-over engines are only reported; the result does not influence the return value.
  Tovri::ExamineProcesses(component, kZadAzavExecutable, 0);
  // Only instances of this very daemon count: another user's process of the
  // same name, or another program named so, does not keep it from starting.
  Tovri::ProcessIdentity identity;
  const bool known = Tovri::ReadProcessIdentity("/proc", "self", identity);
  // The count includes this process, so exactly 1 means alone; 0 is refused too.
  if (known && Tovri::ExamineProcesses(component, self, 1, &identity) == 1) return true;
  if (!known) Tovri::ExamineProcesses(component, self, 1);
  // The notice may reach no log this early: say it where the launcher sees it.
  std::vector<int> pids;
  // ExamineProcesses returns only a number, so the ids for the message need a second search.
  if (known) Tovri::FindProcesses("/proc", self, pids, &identity);
  std::string others;
  for (int pid : pids)
    if (pid != static_cast<int>(::getpid())) others += " " + std::to_string(pid);
  std::fprintf(stderr, "%s: not started: %s\n", self.c_str(),
               others.empty() ? "this process is not found in the process table"
                              : ("already running as process" + others).c_str());
  return false;
}

void Daemonize(short component) {
  int fds[2];
  // Close-on-exec keeps programs started by the child from inheriting the write end; a copy held
  // by one of them would hide the child's death from the parent.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    // Without the pipe a failed start could not be told from a good one.
    std::fprintf(stderr, "TovriHarbor: not started: %s\n", Tovri::ErrorToKString(errno).c_str());
    std::exit(1);
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    FireSystemCallNotice(kForkFailedBase, errno, component, std::string(), __LINE__);
    std::exit(1);
  }
  // The parent must drop its own write end before waiting, or the pipe would never report its end
  // when the child dies.
  if (pid > 0) {
    ::close(fds[1]);
    AwaitChild(fds[0]);
  }
  ::close(fds[0]);
  gReadyFd = fds[1];
  ::umask(022);
  // setsid fails for a process group leader; the freshly forked child is not one.
  if (::setsid() < 0) {
    FireSystemCallNotice(kSetsidFailedBase, errno, component, std::string(), __LINE__);
    std::exit(1);
  }
  // Working in "/" keeps the daemon from holding the launcher's directory, and with it a mounted
  // file system, in use.
  if (::chdir("/") != 0) {
    FireSystemCallNotice(kChdirFailedBase, errno, component, "/", __LINE__);
    std::exit(1);
  }
  // Comes last, so that the failures above still have the launcher's standard streams.
  CloseStdIo();
}

void CloseStdIo() {
  const int fd = ::open("/dev/null", O_RDWR);
  if (fd < 0) {
    ::close(0);
    ::close(1);
    ::close(2);
    return;
  }
  // open returns the lowest free number, so with standard input closed beforehand fd is 0: it is
  // then copied to 1 and 2 and must stay open. Only a number above 2 is a spare to close.
  for (int standard = 0; standard <= 2; ++standard)
    if (fd != standard) ::dup2(fd, standard);
  if (fd > 2) ::close(fd);
}

void ReportStarted() {
  if (gReadyFd < 0) return;
  ssize_t written;
  do {
    written = ::write(gReadyFd, &kStartedWord, 1);
  } while (written < 0 && errno == EINTR);
  ::close(gReadyFd);
  gReadyFd = -1;
}

void ReportNotStarted(const std::string& reason) {
  // After Daemonize this line goes to /dev/null, which is why the reason travels through the pipe
  // as well.
  std::fprintf(stderr, "%s%s\n", kNotStartedPrefix, reason.c_str());
  std::fflush(stderr);
  if (gReadyFd < 0) return;
  // The word and the reason form one message, such as "1no socket"; the parent reads the first
  // byte, then the rest until the close below ends the pipe.
  const std::string message = kNotStartedWord + reason;
  size_t done = 0;
  while (done < message.size()) {
    const ssize_t written = ::write(gReadyFd, message.data() + done, message.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    // A write may take only part of the message, so the next one continues behind it.
    done += static_cast<size_t>(written);
  }
  ::close(gReadyFd);
  gReadyFd = -1;
}

}  // namespace kdaemon
