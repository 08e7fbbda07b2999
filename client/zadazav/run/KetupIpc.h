// The command modules that carry one engine run's output out of the process.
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
// The destructor destroys the whole command processor and every module in
// it; events fired afterwards reach nothing.
//
// Threading: construct and destroy on the main thread while no other engine
// thread runs.
#pragma once

class KetupIpc {
 public:
  static constexpr const char* kDaemonQueue = "tovri_service_queue";

  KetupIpc();
  ~KetupIpc();
  KetupIpc(const KetupIpc&) = delete;
  KetupIpc& operator=(const KetupIpc&) = delete;
};
