// The engine's thread bodies. The run driver creates one ZadAzavWorkerThread
// per configured thread over the run's session, starts a std::thread that
// calls its ThreadMain, joins it and deletes the object; ZadAzavThread is
// also the base of the reporting thread (ZadAzavReportingThread.h).
//
// A worker calls the session's work loop until the session says the work is
// over (shut down or walk complete). A fatal work result ends the whole
// process at once with exit code 28: no destructors, no exit handlers, no
// joining of the other threads (the session is already aborted).
//
// Threading: the workers share only the session, which serialises them.
#pragma once
#include <functional>

#include "zadazav/session/KSyncSession.h"

class ZadAzavThread {
 public:
  virtual ~ZadAzavThread() {}
  virtual void ThreadMain() = 0;
};

class ZadAzavWorkerThread : public ZadAzavThread {
 public:
  // The exit code of a process whose worker met a fatal work result.
  static constexpr int kFatalExitCode = 28;

  explicit ZadAzavWorkerThread(KSyncSession::KSyncSessionInfo& session) : mSession(session) {}
  void ThreadMain() override;

  // The worker's loop over any work function: calls it until it returns
  // shutdown (-3) or complete (4), ends the process with 28 on fatal (8),
  // writes the "Done working.  Return value: N" line and returns N.
  static int _WorkLoop(const std::function<int()>& work);

 private:
  KSyncSession::KSyncSessionInfo& mSession;
};
