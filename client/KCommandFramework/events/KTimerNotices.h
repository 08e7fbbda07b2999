// Turns a failure on the command processor's timer thread (a command module
// that threw while its timer fired; command/KCommandProcessor.h) into a debug
// line of level v with the exception's text, on the component
// "KCommandTimer". The processor files the failure itself. Installed by the
// event publisher when it comes into being.
#pragma once

namespace KTimerNotices {
void _Install();
}  // namespace KTimerNotices
