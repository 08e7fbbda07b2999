// One command timer: processes a named command object through the command
// processor after a delay, once or repeatedly, optionally spreading each delay
// at random and stopping (and later disappearing) after deadlines.
//
// Timers live in KCommandProcessor::mTimers, are created and found by their
// command name through the KCommandProcessor::_UpsertCommandTimer* front ends,
// and are served by the processor's timer thread (_RunCommandTimers), which
// looks at them once a second. Every field is guarded by
// KCommandProcessor::_mTimerLock.
#pragma once
#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"

class KCommandProcessor::KCommandTimer {
 public:
  using Time = boost::posix_time::ptime;

  // All three times start as not-a-time.
  KCommandTimer(int32_t interval_ms, int32_t fuzz_ms, const std::string& name,
                const KCommandObject::DataMap& data, bool once);

  // The next delay: the interval, spread evenly over
  // [interval - fuzz/2, interval + fuzz - 1 - fuzz/2] when a fuzz is set, never below 0.
  int32_t Timeout_ms() const;
  // Processes the timer's command through the command processor.
  void Publish();

  // The wall clock (UTC) the timers run on.
  static Time _Now();

  int32_t mInterval_ms;  // delay between firings
  int32_t mFuzz_ms;      // width of the random spread; 0 = none
  bool mOnce;            // removed when it fires
  Time mNextDue;         // when it fires next
  Time mStopAfter;       // no firing after this; not-a-time = never stops
  Time mDropAfter;       // a stopped timer is removed after this; not-a-time = at once
  KCommandObject mCommand;
};
