// The command processor's pending command timers as tests see them: whether
// a timer of a command name is pending, and a copy of its state. Reads the
// processor's timer list under its timer lock and changes nothing
// (KCommandProcessor::_DeleteCommandTimer answers true whether or not a
// timer had the name, so it cannot tell).
//
//   if (testsupport::CommandTimerPending("SysInfo")) ...
//
// Threading: any thread; the copy is a snapshot. Secrets: none.
#pragma once
#include <string>

#include "KCommandFramework/command/KCommandTimer.h"

namespace testsupport {

// A copy of the first timer of the command `name` into `out`; false when no
// timer has that name (or no command processor runs).
bool PeekCommandTimer(const std::string& name, KCommandProcessor::KCommandTimer* out);
bool CommandTimerPending(const std::string& name);

}  // namespace testsupport
