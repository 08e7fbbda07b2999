// The command modules that carry one engine run's output out of the process,
// and the engine's link to its daemon.
//
// The entry point creates exactly one KetupIpc after it has started the
// command processor (without its timer thread) and registered the console
// output module and the raw sync logger. The constructor registers, in this
// order: unless disable_ipc, the forwarder of "status_report", "TestDebug"
// and "KEvent" commands to the daemon's queue tovri_service_queue (the queue
// is opened only when something is sent, so a missing daemon is not a
// set-up failure); the symlink, unsupported-item and sync loggers; with
// stats, the console statistics. The processor owns every module.
//
// The engine's daemon: the process that started the engine, when it is the
// reader of that queue (it has the queue's file mapped) as the constructor
// runs. An engine started by hand, or with no daemon running, has none, and
// neither has one with disable_ipc: nothing is watched then. The daemon has
// ended once the engine has another parent (the system adopts the orphans
// of a process that ends); a daemon started since, the new reader of the
// queue, is not the engine's daemon. A full queue alone says nothing: a
// daemon may be slow for a while.
//
// The destructor destroys the whole command processor and every module in
// it; events fired afterwards reach nothing.
//
// Threading: construct and destroy on the main thread while no other engine
// thread runs; DaemonGone and Abandon may be called from any thread in
// between.
#pragma once
#include <sys/types.h>

class KipcModule_v1;

class KetupIpc {
 public:
  static constexpr const char* kDaemonQueue = "tovri_service_queue";

  KetupIpc();
  ~KetupIpc();
  KetupIpc(const KetupIpc&) = delete;
  KetupIpc& operator=(const KetupIpc&) = delete;

  // The process id of the engine's daemon; 0 when it has none.
  pid_t Daemon() const { return mDaemon; }
  // True once the engine's daemon has ended.
  bool DaemonGone() const;
  // Nothing more is sent to the daemon's queue, and a send that waits for
  // room in it gives up.
  void Abandon();

 private:
  KipcModule_v1* mForwarder = nullptr;  // owned by the command processor; null with disable_ipc
  pid_t mDaemon = 0;
};
