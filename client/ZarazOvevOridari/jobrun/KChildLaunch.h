// Starting a child program from the daemon, which has many threads and may
// hold thousands of descriptors when it forks.
//
// Who calls it: the job runner for executable tasks (KuperviseJobLaunch.cpp),
// the mount layer for its programs (KMountLinux.cpp) and the self-upgrade
// for the package tools and the system installer (upgrade/).
//
// Contract: everything the child needs (argument vector, environment, the
// /dev/null descriptor, the report pipe) is built before the fork. After the
// fork the child calls only async-signal-safe functions: it clears its
// signal mask, puts the default action back on SIGPIPE, sets up 0 (always
// /dev/null), 1 and 2 (the given descriptors, /dev/null for -1), closes every
// descriptor from 3 up (close_range, else a loop), with the new-session
// option starts a session of its own (setsid), and executes the program by
// its path (no search path). When a step fails the child writes the step and
// errno to a close-on-exec pipe and ends with _exit(1). The parent reads that
// pipe, so the launch knows whether the program started; it never waits on a
// lock the child might need.
//
// Threading: any thread. Secrets: none kept; the vectors may hold secrets
// (env mode) and are never logged here.
#pragma once
#include <sys/types.h>

#include "platform/buffer/KResizableBuffer.h"

struct KChildLaunch {
  // The child's process id (0 when the fork failed).
  pid_t mPid = 0;
  // errno of a failed fork, else 0.
  int mForkError = 0;
  // errno of a failed execution in the child, else 0 (the child has then
  // ended with status 1 and must still be reaped).
  int mExecError = 0;
  // errno of a failed setsid in the child (new-session option), else 0; the
  // child has then ended with status 1 without executing anything.
  int mSessionError = 0;

  struct Options {
    bool newSession = false;  // the child leads a session of its own
  };

  // Starts argv[0] with `argv` and `env` (null: the daemon's environment).
  // `out` and `err` become the child's 1 and 2 (-1: /dev/null).
  static KChildLaunch _Start(const KUtilities::TaskParameters& argv, const KUtilities::TaskParameters* env, int out,
                             int err, const Options& options);
  static KChildLaunch _Start(const KUtilities::TaskParameters& argv, const KUtilities::TaskParameters* env, int out,
                             int err) {
    return _Start(argv, env, out, err, Options());
  }
};
