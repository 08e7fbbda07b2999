#include "ZarazOvevOridari/daemon/TovriSignalHandling.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include <boost/thread/thread.hpp>

#include "KCommandFramework/events/KEvent.h"
#include "platform/TovriException.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("TovriSignalHandler");

constexpr int kHighestSignal = 30;
// Written into the pipe by ReleaseSignals: no signal has this number.
constexpr unsigned char kStopByte = 0;

boost::thread* gSignalThread = nullptr;  // never freed: capture works once
int gReadFd = -1;  // the pipe is never closed (see SignalWatcher)
std::atomic<int> gWriteFd{-1};
std::atomic<bool> gShutDown{false};
uint32_t gMask = 0;

void HandleSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  const int fd = gWriteFd.load();
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, &byte, 1);  // a full pipe drops the signal
    (void)ignored;
  }
  errno = saved;
}

// Installs `handler` (null: the default action) for every signal of the mask.
void HandleSignals(uint32_t mask, void (*handler)(int)) {
  for (int sig = 1; sig <= kHighestSignal; ++sig) {
    if (!(mask & Tovri::SignalHandling::SignalBit(sig))) continue;
    struct sigaction action = {};
    action.sa_handler = handler ? handler : SIG_DFL;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler ? SA_RESTART : 0;
    ::sigaction(sig, &action, nullptr);
  }
}

int Weight(int sig) {
  if (sig == SIGTERM) return 2;
  if (sig == SIGHUP) return 1;
  return 0;
}

// The watcher thread's body.
class SignalWatcher {
 public:
  SignalWatcher(int& received, boost::mutex& mutex, boost::condition_variable_any& condition)
      : mReceived(received), mMutex(mutex), mCondition(condition) {}

  void operator()() {
    try {
      Watch();
    } catch (Tovri::LoggableException& e) {
      KDEBUG_LOG(KDEBUG_V_Level, gEventId, std::string("SignalWatcher: ") + e.what());
    }
    HandleSignals(gMask, nullptr);
    // The pipe stays open: a handler that ran just before the default actions
    // came back may still write into it, and must not hit a reused descriptor.
    gWriteFd = -1;
  }

 private:
  void Watch() {
    unsigned char bytes[64];
    for (;;) {
      const ssize_t got = ::read(gReadFd, bytes, sizeof bytes);
      if (gShutDown) return;
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        throw Tovri::LoggableValueException(errno, "read signal pipe", nullptr);
      }
      if (got == 0) return;
      for (ssize_t i = 0; i < got; ++i) {
        if (bytes[i] == kStopByte) return;
        HandOver(bytes[i]);
      }
    }
  }

  void HandOver(int sig) {
    boost::lock_guard<boost::mutex> lock(mMutex);
    if (Tovri::SignalHandling::Replaces(sig, mReceived)) mReceived = sig;
    mCondition.notify_one();
  }

  int& mReceived;
  boost::mutex& mMutex;
  boost::condition_variable_any& mCondition;
};

}  // namespace

namespace Tovri {
namespace SignalHandling {

bool Replaces(int next, int pending) { return pending == 0 || Weight(next) >= Weight(pending); }

void CaptureSignals(uint32_t mask, int& received, boost::mutex& mutex,
                    boost::condition_variable_any& condition) {
  if (gSignalThread) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw Tovri::LoggableSystemErrorException("initializing signal pipe", nullptr);
  // A handler must never block on a full pipe.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  gReadFd = fds[0];
  gWriteFd = fds[1];
  gShutDown = false;
  gMask = mask;
  HandleSignals(mask, HandleSignal);
  gSignalThread = new boost::thread(SignalWatcher(received, mutex, condition));
}

void ReleaseSignals() {
  if (!gSignalThread || !gSignalThread->joinable()) return;
  gShutDown = true;
  const int fd = gWriteFd.load();  // -1 once the watcher has ended by itself
  const unsigned char stop = kStopByte;
  // The stop byte may find the pipe full: keep trying until it fits.
  for (int attempt = 0; fd >= 0 && attempt < 100; ++attempt) {
    if (::write(fd, &stop, 1) == 1) break;
    if (errno != EAGAIN && errno != EINTR) {
      KDEBUG_LOG(KDEBUG_V_Level, gEventId,
                 "ReleaseSignals: " + std::string(Tovri::LoggableSystemErrorException("Post stop signal", nullptr).what()));
      return;
    }
    ::usleep(10000);
  }
  gSignalThread->join();
}

}  // namespace SignalHandling
}  // namespace Tovri
