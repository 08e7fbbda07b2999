// The tether's command debouncer: holds commands for a short delay and sends
// each once the delay has passed without a newer command of its name. A
// command accepted while an older one of the same name still waits replaces
// it (data included) and the delay starts over, so a burst of identical
// requests becomes one command, sent a fixed time after the last of them.
//
// Who calls it: the Tev tether (KTevTether.h) creates one with its own thread
// when it starts and queues the configuration reloads that Tev pushes there
// ("LoadConfig", 2000 ms); its stop flushes the queue on the stopping thread,
// then interrupts and joins the thread.
//
// Contract:
//  - At most one waiting command per name; deadlines are wall-clock times
//    (the system clock), so a clock set forward sends early, one set back
//    sends late. Repeated acceptances postpone a command without limit.
//  - Due commands are sent in ascending byte order of their names, through
//    the command processor, on the thread that processes the queue, always
//    with the mutex released (a handler may accept commands again). A
//    handler that throws is logged (level v, component "KTevTether") with
//    the command's name and what it threw; the pass sends the others.
//  - The debounce thread sleeps until the earliest deadline, never longer
//    than kMaximumWait_sec; every acceptance wakes it.
//  - The destructor drops whatever still waits, unsent.
//
// Threading: AcceptCommand, ProcessQueue, FlushCommands and GetWakeTime may
// be called from any thread; a flush and a pass of the thread running at the
// same time each send only what they took out, so every command goes once.
// Secrets: none logged; a queued command's data is kept in memory only.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "KCommandFramework/command/KCommandObject.h"

class KTevTetherDebounce {
 public:
  using Clock = std::chrono::system_clock;
  using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

  // The longest the debounce thread sleeps without looking at the queue.
  static constexpr int kMaximumWait_sec = 10;

  // One waiting command: a copy of it (node pointers shared, not cloned) and
  // the time at or after which it is sent.
  struct QueueMember {
    KCommandObject mCommand;
    TimePoint mWhen;
  };

  KTevTetherDebounce();
  ~KTevTetherDebounce();
  KTevTetherDebounce(const KTevTetherDebounce&) = delete;
  KTevTetherDebounce& operator=(const KTevTetherDebounce&) = delete;

  // Queues a copy of `command`, due `delay_ms` from now (0 or less: due at
  // the next pass), replacing a waiting command of its name.
  void AcceptCommand(const KCommandObject& command, long delay_ms);
  // The same for a command that has only a name.
  void AcceptCommand(const std::string& name, long delay_ms);
  // Makes a waiting `dueNow` command due at once, then accepts `name`.
  void AcceptCommand(const std::string& name, long delay_ms, const std::string& dueNow);

  // Sends the due commands, or every waiting one when `flush` is set.
  void ProcessQueue(bool flush);
  void FlushCommands() { ProcessQueue(true); }
  // The time the queue next needs attention: the earliest deadline, at most
  // kMaximumWait_sec from now (a deadline in the past is given unchanged).
  void GetWakeTime(TimePoint& when) const;

  // How many commands wait (tests).
  size_t Waiting() const;

 private:
  friend class KTevTetherDebounceThread;

  void Accept(std::unique_ptr<QueueMember> member, const std::string* dueNow);

  mutable boost::mutex mMutex;
  boost::condition_variable mWakeCondition;
  std::map<std::string, std::unique_ptr<QueueMember>> mQueue;
};

// The debounce thread's body: sleeps until the wake time or an acceptance,
// then sends what is due; ends when the thread is interrupted (or cannot
// wait); any other exception is logged and the loop goes on. Copyable;
// the copy the thread runs keeps the debouncer alive.
class KTevTetherDebounceThread {
 public:
  explicit KTevTetherDebounceThread(std::shared_ptr<KTevTetherDebounce> debounce) : mDebounce(std::move(debounce)) {}
  void operator()();

 private:
  std::shared_ptr<KTevTetherDebounce> mDebounce;
};
