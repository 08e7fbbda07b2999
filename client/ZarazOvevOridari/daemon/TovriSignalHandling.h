// Signal hand-off: the daemon never acts inside a signal handler. The handler
// only writes the signal's number into a private pipe (async-signal-safe); a
// watcher thread reads it and hands the number to the main thread through
// three objects the main thread owns: an int that receives the number, the
// mutex that guards it and a condition that is notified.
//
// Contract the main wait loop relies on:
//  - the int is written only by the watcher, only while it holds the mutex,
//    and only with a captured signal number (never 0); the caller clears it
//    after acting on it;
//  - the condition is notified while the mutex is held, so a caller that
//    keeps the mutex except while it waits finds the number set when the wait
//    returns; while the caller works with the mutex held, nothing is handed
//    over (the watcher waits for the mutex);
//  - one number is pending at a time. A later signal replaces a pending one
//    unless the pending one weighs more: SIGTERM (stop) outweighs SIGHUP
//    (reload), which outweighs every other signal, so a stop or a reload is
//    never lost to a lesser signal that follows it.
//
// Handlers are installed for the signals of the mask (bit n-1 for signal n,
// signals 1 to 30) before CaptureSignals returns, with restarted system calls
// so that other threads' I/O is not interrupted. The pipe is closed on exec,
// so started programs never inherit it.
//
// Threading: CaptureSignals and ReleaseSignals run on the main thread; the
// handler on whatever thread the system picks. Capture works once per
// process; a second call, also after a release, does nothing. Secrets: none.
#pragma once
#include <cstdint>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace Tovri {
namespace SignalHandling {

// The mask bit of signal n.
constexpr uint32_t SignalBit(int n) { return n >= 1 && n <= 32 ? 1u << (n - 1) : 0u; }

// Installs the handlers and starts the watcher. Throws a
// Tovri::LoggableSystemErrorException when the pipe cannot be made (nothing
// is then installed); an exception from thread creation passes on.
void CaptureSignals(uint32_t mask, int& received, boost::mutex& mutex,
                    boost::condition_variable_any& condition);

// Stops the watcher and waits for it; afterwards the captured signals have
// their default actions again. Never throws.
void ReleaseSignals();

// Whether signal `next` replaces the pending `pending` (0: none pending).
bool Replaces(int next, int pending);

}  // namespace SignalHandling
}  // namespace Tovri
