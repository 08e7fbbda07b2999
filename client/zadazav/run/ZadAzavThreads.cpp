/*
 * Repeats the session's work turns on the calling thread until one returns a result that ends the
 * loop.
 */
#include "zadazav/run/ZadAzavThreads.h"

#include <unistd.h>

#include <string>

#include "zadazav/run/KSyncRunEvents.h"

int ZadAzavWorkerThread::_WorkLoop(const std::function<int()>& work) {
  int result;
  for (;;) {
    result = work();
    if (result == KSyncSession::ZADAZAV_WORK_FATAL) _exit(kFatalExitCode);
    // Other results go round again: after a warning (6) or an error (7) the worker carries on.
    if (result == KSyncSession::ZADAZAV_WORK_SHUTDOWN || result == KSyncSession::ZADAZAV_WORK_COMPLETE) break;
  }
  ksyncrun::Debug(2, "Done working.  Return value: " + std::to_string(result), __LINE__);
  return result;
}

void ZadAzavWorkerThread::ThreadMain() {
  _WorkLoop([this] { return static_cast<int>(mSession.ProcessWork()); });
}
