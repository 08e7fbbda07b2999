// Command timers and the timer thread of the command processor.
#include "KCommandFramework/command/KCommandTimer.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <vector>

#include "platform/TovriException.h"
#include "platform/crypto/KRandomness.h"
#include "platform/filed/KFiledMessages.h"

namespace {

std::atomic<KCommandProcessor::FailureReporter> gFailureReporter{nullptr};

// A command module threw while a timer fired: filed always, reported when
// a reporter is installed.
void ReportFailure(const std::string& where, const std::string& text, const char* file, int line) {
  KUtilities::FiledMessages::_Message(where + ": " + text, true);
  if (const KCommandProcessor::FailureReporter reporter = gFailureReporter.load()) reporter(where, text, file, line);
}

// True while the processor runs; the caller holds _mTimerLock, so a processor
// seen running here is not destroyed before the lock is released.
bool ProcessorRuns() {
  return !KCommandProcessor::_mShutdown.load() && KCommandProcessor::_mInstance != nullptr;
}

std::shared_ptr<KCommandProcessor::KCommandTimer> FindTimer(KCommandProcessor::TimerList& timers,
                                                             const std::string& name) {
  for (auto& timer : timers)
    if (timer->mCommand.mCommandName == name) return timer;
  return nullptr;
}

}  // namespace

KCommandProcessor::KCommandTimer::KCommandTimer(int32_t interval_ms, int32_t fuzz_ms,
                                                const std::string& name,
                                                const KCommandObject::DataMap& data, bool once)
    : mInterval_ms(interval_ms),
      mFuzz_ms(fuzz_ms),
      mOnce(once),
      mNextDue(boost::posix_time::not_a_date_time),
      mStopAfter(boost::posix_time::not_a_date_time),
      mDropAfter(boost::posix_time::not_a_date_time),
      mCommand(name) {
  mCommand.mData = data;
}

int32_t KCommandProcessor::KCommandTimer::Timeout_ms() const {
  if (mFuzz_ms <= 0) return mInterval_ms;
  const uint32_t r = KUtilities::Randomness::PseudoRandom();
  const int64_t d = static_cast<int64_t>(r % static_cast<uint32_t>(mFuzz_ms)) - mFuzz_ms / 2;
  if (d < 0 && mInterval_ms < -d) return 0;
  const int64_t delay = static_cast<int64_t>(mInterval_ms) + d;
  return delay > INT32_MAX ? INT32_MAX : static_cast<int32_t>(delay);
}

void KCommandProcessor::KCommandTimer::Publish() { KCommandProcessor::_Process(mCommand); }

KCommandProcessor::KCommandTimer::Time KCommandProcessor::KCommandTimer::_Now() {
  return boost::posix_time::microsec_clock::universal_time();
}

bool KCommandProcessor::_UpsertCommandTimer(int32_t interval, int32_t fuzz,
                                            const std::string& name,
                                            const KCommandObject::DataMap& data, bool merge,
                                            bool once, int32_t stopAfter, int32_t dropAfter,
                                            bool rearm, bool bumpOnly) {
  std::lock_guard<std::recursive_mutex> lock(_mTimerLock);
  if (!ProcessorRuns()) return false;
  const KCommandTimer::Time now = KCommandTimer::_Now();
  TimerList& timers = _mInstance->mTimers;

  if (auto timer = FindTimer(timers, name)) {
    if (stopAfter > 0) return false;
    if (bumpOnly) {
      timer->mNextDue = now + boost::posix_time::seconds(interval);
      return false;
    }
    KCommandObject::DataMap& held = timer->mCommand.mData;
    if (merge) {
      for (const auto& pair : data) {
        bool present = false;
        for (auto range = held.equal_range(pair.first); range.first != range.second; ++range.first)
          if (range.first->second == pair.second) present = true;
        if (!present) held.insert(pair);
      }
    } else {
      held = data;
    }
    timer->mInterval_ms = interval * 1000;
    timer->mFuzz_ms = fuzz * 1000;
    timer->mOnce = once;
    if (rearm) timer->mNextDue = now + boost::posix_time::milliseconds(timer->Timeout_ms());
    return false;
  }

  if (bumpOnly) return false;
  auto timer = std::make_shared<KCommandTimer>(interval * 1000, fuzz * 1000, name, data, once);
  timer->mNextDue = now + boost::posix_time::milliseconds(timer->Timeout_ms());
  if (stopAfter > 0) {
    timer->mStopAfter = now + boost::posix_time::seconds(stopAfter);
    if (dropAfter > 0) timer->mDropAfter = timer->mStopAfter + boost::posix_time::seconds(dropAfter);
  }
  timers.push_back(timer);
  return true;
}

void KCommandProcessor::_UpsertCommandTimer(int32_t interval, const std::string& name, bool rearm) {
  _UpsertCommandTimer(interval, 0, name, KCommandObject::DataMap(), false, false, 0, 0, rearm,
                      false);
}

bool KCommandProcessor::_UpsertCommandTimer(int32_t interval, const std::string& name,
                                            const KCommandObject::DataMap& data, bool rearm) {
  return _UpsertCommandTimer(interval, 0, name, data, false, false, 0, 0, rearm, false);
}

void KCommandProcessor::_UpsertCommandTimerOnce(int32_t interval, const std::string& name,
                                                bool rearm) {
  _UpsertCommandTimer(interval, 0, name, KCommandObject::DataMap(), false, true, 0, 0, rearm,
                      false);
}

bool KCommandProcessor::_UpsertCommandTimerOnce(int32_t interval, const std::string& name,
                                                const KCommandObject::DataMap& data, bool rearm) {
  return _UpsertCommandTimer(interval, 0, name, data, false, true, 0, 0, rearm, false);
}

bool KCommandProcessor::_UpsertCommandTimerOnceMergeData(int32_t interval,
                                                         const std::string& name,
                                                         const KCommandObject::DataMap& data,
                                                         bool rearm) {
  return _UpsertCommandTimer(interval, 0, name, data, true, true, 0, 0, rearm, false);
}

void KCommandProcessor::_UpsertCommandTimerFuzzy(int32_t interval, int32_t fuzz,
                                                 const std::string& name, bool rearm) {
  _UpsertCommandTimer(interval, fuzz, name, KCommandObject::DataMap(), false, false, 0, 0, rearm,
                      false);
}

bool KCommandProcessor::_UpsertCommandTimerFuzzyLimited(int32_t interval, int32_t fuzz,
                                                        const std::string& name,
                                                        const KCommandObject::DataMap& data,
                                                        int32_t stopAfter, int32_t dropAfter,
                                                        bool rearm) {
  return _UpsertCommandTimer(interval, fuzz, name, data, false, false, stopAfter, dropAfter, rearm,
                             false);
}

void KCommandProcessor::_BumpExtantCommandTimer(int32_t interval, const std::string& name) {
  _UpsertCommandTimer(interval, 0, name, KCommandObject::DataMap(), false, false, 0, 0, false,
                      true);
}

bool KCommandProcessor::_DeleteCommandTimer(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(_mTimerLock);
  if (!ProcessorRuns()) return false;
  TimerList& timers = _mInstance->mTimers;
  for (auto it = timers.begin(); it != timers.end(); ++it) {
    if ((*it)->mCommand.mCommandName == name) {
      timers.erase(it);
      break;
    }
  }
  return true;
}

void KCommandProcessor::_SetFailureReporter(FailureReporter reporter) { gFailureReporter.store(reporter); }

void KCommandProcessor::_RunCommandTimers() {
  while (!_mTimerNotified.load() && !_mShutdown.load() && _mInstance != nullptr) {
    std::vector<std::shared_ptr<KCommandTimer>> due;
    {
      std::lock_guard<std::recursive_mutex> lock(_mTimerLock);
      if (_mTimerNotified.load()) return;
      if (!ProcessorRuns()) return;
      const KCommandTimer::Time now = KCommandTimer::_Now();
      TimerList& timers = _mInstance->mTimers;
      for (auto it = timers.begin(); it != timers.end();) {
        KCommandTimer& timer = **it;
        if (!timer.mStopAfter.is_not_a_date_time() && now >= timer.mStopAfter) {
          if (timer.mDropAfter.is_not_a_date_time() || now >= timer.mDropAfter)
            it = timers.erase(it);
          else
            ++it;
          continue;
        }
        if (now >= timer.mNextDue) {
          due.push_back(*it);
          if (timer.mOnce) {
            it = timers.erase(it);
            continue;
          }
          timer.mNextDue = now + boost::posix_time::milliseconds(timer.Timeout_ms());
        }
        ++it;
      }
    }

    // Fire without any lock held: a handler may create, bump or delete timers.
    // A throwing handler must not end the thread and with it every timer.
    for (auto& timer : due) {
      try {
        timer->Publish();
      } catch (Tovri::LoggableException& e) {
        ReportFailure("timer " + timer->mCommand.mCommandName, e.what(), __FILE__, __LINE__);
      } catch (std::exception& e) {
        ReportFailure("timer " + timer->mCommand.mCommandName, std::string("C++ exception ") + e.what(), __FILE__,
                      __LINE__);
      } catch (...) {
        ReportFailure("timer " + timer->mCommand.mCommandName, "Unknown exception", __FILE__, __LINE__);
      }
    }

    std::unique_lock<std::recursive_mutex> lock(_mTimerLock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    _mTimerCond.wait_until(lock, until, [] { return _mTimerNotified.load(); });
  }
}
