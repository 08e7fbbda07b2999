// The end of a sync run that is cut short: by SIGINT or SIGTERM, or because
// the engine's daemon has ended (KetupIpc.h says which daemon that is).
//
// The entry point holds one KSyncRunInterrupt around the run driver. While it
// lives, SIGINT and SIGTERM are caught, unless the process started with the
// signal ignored (a background job of a shell): that one stays ignored. The
// handler only notes the signal and writes one byte into a pipe; a watcher
// thread of this object does the rest outside the signal context. The same
// thread looks every half second whether the engine's daemon, when it has
// one, has ended.
//
// Either way the watcher, on its own thread while the workers go on:
//  - when the daemon has ended, stops every send to its queue, so nothing
//    more waits on a queue that nobody reads;
//  - holds the events of every other thread (KEvent::OthersHeld): what the
//    workers would say from now on is dropped, so that the closing line
//    comes last;
//  - raises notice 430 (the signal's name) or 431 (the daemon's process id)
//    with what was done so far ("P processed, S synced, D deleted ", the
//    folders made whose contents are still under way counted): the line
//    "Sync interrupted ...; the next run resumes it, and takes up each file
//    whose copy was cut short where that copy stopped. Done so far: ..." on
//    the console and in the engine's logs, like the run's other lines.
//    Where the next run cannot take up such a file from its temporary and
//    copies it again from its start (resuming turned off, a source other
//    than an unfiltered local folder, a WebDAV slave), 482 or 483 in their
//    place say so, and why;
//  - ends the process by the signal, SIGTERM for a daemon that has ended,
//    with the default action (exit status 128 + the signal, 130 or 143).
// The manifest and the source's lock are left as after any interrupted run:
// the new manifest stays beside the current one for the next run's set-up
// (which resumes or drops it), and the lock goes with the process. A second
// signal while the line is written ends the process at once.
//
// Threading: construct and destroy on the main thread; one at a time in a
// process. The destructor puts the signals' earlier actions back and joins
// the watcher; a signal noted by then still ends the process.
#pragma once
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

class KetupIpc;
class KSyncConfig;

class KSyncRunInterrupt {
 public:
  // How often the watcher looks whether the daemon has ended.
  static constexpr int kDaemonPoll_ms = 500;
  // How long the closing line waits for the lines other threads are writing.
  static constexpr int kSettle_ms = 2000;

  // Why the next run of `config` copies a file whose copy was cut short
  // again from its start; empty when it takes the copy up from the file's
  // temporary (a local folder from a local folder, resuming on: the next
  // run hashes the part written against the master's head).
  static std::string _WhyCutCopiesStartOver(const KSyncConfig& config);

  // `whyCutCopiesStartOver`: what _WhyCutCopiesStartOver says of the run.
  KSyncRunInterrupt(KetupIpc& link, const std::string& whyCutCopiesStartOver);
  ~KSyncRunInterrupt();
  KSyncRunInterrupt(const KSyncRunInterrupt&) = delete;
  KSyncRunInterrupt& operator=(const KSyncRunInterrupt&) = delete;

 private:
  void Watch();
  // The line, then the end. `signal` 0: the daemon's end is the cause (and
  // the process ends by SIGTERM); `daemonGone`: nothing more is sent to it.
  [[noreturn]] void Interrupt(int signal, bool daemonGone);

  KetupIpc& mLink;
  const std::string mWhyCutCopiesStartOver;
  int mPipe[2] = {-1, -1};
  std::atomic<bool> mStopping{false};
  struct Caught {
    int signal;
    bool installed;
    struct sigaction previous;
  } mCaught[2] = {{SIGINT, false, {}}, {SIGTERM, false, {}}};
  std::thread mWatcher;
};
