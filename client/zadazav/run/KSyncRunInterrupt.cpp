#include "zadazav/run/KSyncRunInterrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "KCommandFramework/events/KEvent.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/fileops/KFileOps.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/run/KSyncRunDriver.h"
#include "zadazav/run/KSyncRunEvents.h"
#include "zadazav/run/KetupIpc.h"

namespace {

// Shared with the signal handler: lock-free atomics only.
std::atomic<int> gWriteFd{-1};
std::atomic<int> gSignal{0};  // the first signal noted, 0 while none

// Async-signal-safe: notes the first signal and wakes the watcher; a second
// one, while the watcher still writes its line, ends the process at once.
void OnStopSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  if (!gSignal.compare_exchange_strong(none, signal)) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
  }
  const int fd = gWriteFd.load();
  if (fd >= 0) {
    const char byte = 1;
    const ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
  }
  errno = savedErrno;
}

// The process ends by the signal's default action, as it would have without
// the handler.
[[noreturn]] void EndBy(int signal) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace

std::string KSyncRunInterrupt::_WhyCutCopiesStartOver(const KSyncConfig& config) {
  // The next run takes a file's temporary up only where both sides hash the
  // part written cheaply (local folders, the master unfiltered) and it may
  // resume at all.
  const auto local = [](const std::string& url) {
    const int type = KFileOps::DetermineURLType(url, nullptr);
    return type == URL_TYPE_LOCAL || type == URL_TYPE_FILE;
  };
  if (!config.GetAllowResume()) return "resuming is turned off (--disable_resume)";
  bool masterLocal = !config.GetMasterFilterConfig().IsValid();
  if (config.GetMasterURL().empty()) {
    for (const KSyncConfig::MultiMasterSpec& master : config.GetMultiMasters())
      masterLocal = masterLocal && local(master.mMaster);
  } else {
    masterLocal = masterLocal && local(config.GetMasterURL());
  }
  if (!masterLocal) {
    return KFileOps::DetermineURLType(config.GetMasterURL(), nullptr) == URL_TYPE_WEBDAV
               ? "the server gives no hash of the part already restored"
               : "the source gives no hash of the part already written";
  }
  if (!local(config.GetSlaveURL())) return "the server keeps no hash of a partial copy";
  return std::string();
}

KSyncRunInterrupt::KSyncRunInterrupt(KetupIpc& link, const std::string& whyCutCopiesStartOver)
    : mLink(link), mWhyCutCopiesStartOver(whyCutCopiesStartOver) {
  if (::pipe2(mPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Without the pipe the signals keep their actions; the daemon is still watched.
    const int error = errno;
    mPipe[0] = mPipe[1] = -1;
    ksyncrun::Debug(0, "Stop signals are not caught: no pipe: error " + std::to_string(error), __LINE__);
  }
  gSignal = 0;
  gWriteFd = mPipe[1];
  for (Caught& caught : mCaught) {
    if (mPipe[1] < 0) break;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(caught.signal, nullptr, &caught.previous) != 0 || caught.previous.sa_handler == SIG_IGN)
      continue;
    caught.installed = ::sigaction(caught.signal, &action, nullptr) == 0;
  }
  mWatcher = std::thread([this] { Watch(); });
}

KSyncRunInterrupt::~KSyncRunInterrupt() {
  for (Caught& caught : mCaught)
    if (caught.installed) ::sigaction(caught.signal, &caught.previous, nullptr);
  mStopping = true;
  if (mPipe[1] >= 0) {
    const char byte = 0;
    const ssize_t ignored = ::write(mPipe[1], &byte, 1);
    (void)ignored;
  }
  mWatcher.join();
  gWriteFd = -1;
  for (int fd : mPipe)
    if (fd >= 0) ::close(fd);
  // Noted while the run ended: the process ends as the signal asked.
  if (const int signal = gSignal.load()) EndBy(signal);
}

void KSyncRunInterrupt::Watch() {
  // Only an engine with a daemon has something to look at between signals.
  const int timeout = mLink.Daemon() != 0 ? kDaemonPoll_ms : -1;
  if (mPipe[0] < 0 && timeout < 0) return;
  for (;;) {
    struct pollfd wake = {mPipe[0], POLLIN, 0};  // without a pipe, only the time-out
    if (::poll(&wake, 1, timeout) > 0) {
      char bytes[16];
      while (::read(mPipe[0], bytes, sizeof bytes) > 0) {
      }
    }
    const bool daemonGone = mLink.DaemonGone();
    if (const int signal = gSignal.load()) Interrupt(signal, daemonGone);
    if (mStopping) return;
    if (daemonGone) {
      // Taken as SIGTERM, so that a signal from now on ends the process at once.
      int none = 0;
      if (gSignal.compare_exchange_strong(none, SIGTERM)) Interrupt(0, true);
      Interrupt(gSignal.load(), true);
    }
  }
}

void KSyncRunInterrupt::Interrupt(int signal, bool daemonGone) {
  // A console whose reader is gone (the daemon's pipe) must not end the
  // process before the line reaches the logs.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  if (daemonGone) mLink.Abandon();

  // The closing line comes last and counts what was done: from here on the
  // workers' lines (an item synced a moment later) are dropped, and the
  // counts are read once those under way are out.
  const KEvent::OthersHeld held{std::chrono::milliseconds(kSettle_ms)};
  const std::string summary = ksyncrun::DoneSoFarSummary(*KSyncStats::GetInstance());
  const bool startOver = !mWhyCutCopiesStartOver.empty();
  KNotice::Fields fields{signal == 0 ? std::to_string(mLink.Daemon()) : SignalName(signal), summary};
  if (startOver) fields.push_back(mWhyCutCopiesStartOver);
  if (signal == 0) {
    KNotice::_Fire(startOver ? ksyncrun::kDaemonGoneWholeNotice : ksyncrun::kDaemonGoneNotice,
                   ksyncrun::Origin(__LINE__), fields);
    EndBy(SIGTERM);
  }
  KNotice::_Fire(startOver ? ksyncrun::kInterruptedWholeNotice : ksyncrun::kInterruptedNotice,
                 ksyncrun::Origin(__LINE__), fields);
  EndBy(signal);
}
