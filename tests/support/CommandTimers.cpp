/*
 * Searches the processor's timer list for the first timer with a given command name and copies it
 * out; the pending check is the same search without the copy.
 */
#include "support/CommandTimers.h"

#include <mutex>

namespace testsupport {

bool PeekCommandTimer(const std::string& name, KCommandProcessor::KCommandTimer* out) {
  // Held until the copy is done.
  std::lock_guard<std::recursive_mutex> lock(KCommandProcessor::_mTimerLock);
  if (!KCommandProcessor::_mInstance) return false;
  for (auto& timer : KCommandProcessor::_mInstance->mTimers)
    if (timer->mCommand.mCommandName == name) {
      if (out) *out = *timer;
      return true;
    }
  return false;
}

bool CommandTimerPending(const std::string& name) { return PeekCommandTimer(name, nullptr); }

}  // namespace testsupport
