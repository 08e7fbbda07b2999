// The body of the scheduler's own thread: one evaluation pass at once, then
// one after every wait of at most the interval (10 seconds as Kcheduler::Start
// makes it). A wake of the scheduler (a queued call, a new pending job, a
// pass asked for from another thread) ends the wait early. When the scheduler
// stops this timer (Kcheduler::Stop), the body pauses the scheduler, stops
// every running job synchronously and returns.
//
// Threading: a copyable function object; the thread runs a copy, whose shared
// pointer keeps the scheduler alive until the thread has ended. A pass takes
// and releases the scheduler's mutex itself; passes never overlap. An
// exception escaping a pass is logged as a debug line and the loop goes on.
#pragma once
#include <cstdint>
#include <memory>

class Kcheduler;

class KcheduleTimer {
 public:
  // `generation` identifies this timer to Kcheduler::WaitForNextPass.
  KcheduleTimer(const std::shared_ptr<Kcheduler>& scheduler, int intervalSeconds, uint64_t generation)
      : mScheduler(scheduler), mIntervalSeconds(intervalSeconds), mGeneration(generation) {}
  virtual ~KcheduleTimer() = default;

  void operator()();

 private:
  std::shared_ptr<Kcheduler> mScheduler;
  int mIntervalSeconds;
  uint64_t mGeneration;
};
