// The signal hand-off: which pending signal a later one replaces, and, with
// real signals raised in this process, the hand-over under the caller's
// mutex, the stop outweighing a reload that follows it, and the default
// actions coming back on release.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "ZarazOvevOridari/daemon/TovriSignalHandling.h"

namespace {

using Tovri::SignalHandling::Replaces;

TEST(SignalHandOff, WhichSignalReplacesThePendingOne) {
  struct Case {
    int next, pending;
    bool replaces;
  } cases[] = {
      {SIGHUP, 0, true},       {SIGPIPE, 0, true},       {SIGTERM, 0, true},
      {SIGHUP, SIGHUP, true},  {SIGTERM, SIGHUP, true},  {SIGHUP, SIGTERM, false},
      {SIGPIPE, SIGTERM, false}, {SIGPIPE, SIGHUP, false}, {SIGHUP, SIGPIPE, true},
      {SIGTERM, SIGTERM, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Replaces(c.next, c.pending), c.replaces) << c.next << " " << c.pending;
}

bool DefaultAction(int sig) {
  struct sigaction now;
  return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL;
}

// Waits (releasing the mutex) until a number is handed over, at most 5 s.
int AwaitNumber(boost::unique_lock<boost::mutex>& lock, boost::condition_variable_any& condition, int& received) {
  for (int i = 0; i < 600 && received == 0; ++i) condition.wait_for(lock, boost::chrono::milliseconds(100));
  return received;
}

TEST(SignalHandOff, RealSignalsReachTheWaitingThread) {
  boost::mutex mutex;
  boost::condition_variable_any condition;
  int received = 0;
  const uint32_t mask = Tovri::SignalHandling::SignalBit(SIGHUP) | Tovri::SignalHandling::SignalBit(SIGTERM) |
                        Tovri::SignalHandling::SignalBit(SIGPIPE);
  Tovri::SignalHandling::CaptureSignals(mask, received, mutex, condition);
  EXPECT_FALSE(DefaultAction(SIGHUP));
  EXPECT_TRUE(DefaultAction(SIGUSR2));  // outside the mask

  boost::unique_lock<boost::mutex> lock(mutex);
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_EQ(AwaitNumber(lock, condition, received), SIGHUP);
  received = 0;

  // While the caller works (mutex held) nothing is handed over; a stop then
  // a reload leave the stop pending.
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_EQ(raise(SIGHUP), 0);
  ASSERT_EQ(raise(SIGPIPE), 0);
  boost::this_thread::sleep_for(boost::chrono::milliseconds(100));
  EXPECT_EQ(received, 0);
  condition.wait_for(lock, boost::chrono::milliseconds(500));
  for (int i = 0; i < 5; ++i) condition.wait_for(lock, boost::chrono::milliseconds(100));
  EXPECT_EQ(received, SIGTERM);
  lock.unlock();

  Tovri::SignalHandling::ReleaseSignals();
  EXPECT_TRUE(DefaultAction(SIGHUP));
  EXPECT_TRUE(DefaultAction(SIGTERM));
  EXPECT_TRUE(DefaultAction(SIGPIPE));
  // Capture works once per process: a second call installs nothing.
  Tovri::SignalHandling::CaptureSignals(mask, received, mutex, condition);
  EXPECT_TRUE(DefaultAction(SIGHUP));
  Tovri::SignalHandling::ReleaseSignals();
}

}  // namespace
