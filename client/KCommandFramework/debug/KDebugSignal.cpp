#include "KCommandFramework/debug/KDebugSignal.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Only lock-free atomics: the signal handler and the fork handler read them.
std::atomic<int> gReadFd{-1};
std::atomic<int> gWriteFd{-1};
std::atomic<bool> gWatcherRunning{false};
std::atomic<void (*)()> gReload{nullptr};
std::atomic<bool> gForkHandlerInstalled{false};

// Uses only async-signal-safe calls (pipe, fcntl, close).
bool MakePipe() {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  // A full pipe already holds a pending reload: the handler never blocks.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  gReadFd.store(fds[0]);
  gWriteFd.store(fds[1]);
  return true;
}

void ClosePipe() {
  const int readFd = gReadFd.exchange(-1);
  const int writeFd = gWriteFd.exchange(-1);
  if (readFd >= 0) ::close(readFd);
  if (writeFd >= 0) ::close(writeFd);
}

// In a forked child the watcher thread does not exist; the child gets its own
// pipe so that its parent's watcher and its own never read each other's
// signals.
void ChildAfterFork() {
  gWatcherRunning.store(false);
  ClosePipe();
  MakePipe();
}

void Watch(int fd) {
  char bytes[64];
  for (;;) {
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n > 0) {
      if (void (*reload)() = gReload.load()) reload();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // the pipe was closed
  }
  gWatcherRunning.store(false);
}

}  // namespace

namespace KDebugSignal {

bool _Route(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGUSR1, &action, nullptr) == 0;
}

void _Notify() {
  const int fd = gWriteFd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const int savedErrno = errno;
  const char byte = 1;
  ssize_t ignored = ::write(fd, &byte, 1);
  (void)ignored;
  errno = savedErrno;
}

void _EnsureWatcher(void (*reload)()) {
  gReload.store(reload);
  bool expected = false;
  if (!gForkHandlerInstalled.load() && gForkHandlerInstalled.compare_exchange_strong(expected, true))
    ::pthread_atfork(nullptr, nullptr, ChildAfterFork);
  expected = false;
  if (!gWatcherRunning.compare_exchange_strong(expected, true)) return;
  if (gReadFd.load() < 0 && !MakePipe()) {
    gWatcherRunning.store(false);
    return;
  }
  try {
    std::thread(Watch, gReadFd.load()).detach();
  } catch (...) {
    gWatcherRunning.store(false);
  }
}

}  // namespace KDebugSignal
