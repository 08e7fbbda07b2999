// Carries SIGUSR1 out of the signal context: the handler only writes one byte
// into a pipe (async-signal-safe); a watcher thread blocked on the pipe runs
// the reload on an ordinary thread. Signals that arrive while a reload runs
// are folded into one more reload.
//
// A forked child gets a fresh pipe (so it never takes its parent's signals)
// and no watcher thread; _EnsureWatcher starts one again there.
#pragma once

namespace KDebugSignal {

// Installs `handler` for SIGUSR1 with an empty mask and restarted system
// calls; false when that fails.
bool _Route(void (*handler)(int));
// Notes a SIGUSR1 for the watcher. Async-signal-safe; does nothing before
// _EnsureWatcher has run.
void _Notify();
// Makes sure the watcher thread runs, calling `reload` after each noted signal.
void _EnsureWatcher(void (*reload)());

}  // namespace KDebugSignal
