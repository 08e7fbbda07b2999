// Starting a child program from the daemon, which has many threads and may
// hold thousands of descriptors when it forks.
//
// Who calls it: the job runner for executable tasks (KuperviseJobLaunch.cpp)
// and the mount layer for its programs (KMountLinux.cpp).
//
// Contract: everything the child needs (argument vector, environment, the
// /dev/null descriptor, the report pipe) is built before the fork. After the
// fork the child calls only async-signal-safe functions: it clears its
// signal mask, puts the default action back on SIGPIPE, sets up 0 (always
// /dev/null), 1 and 2 (the given descriptors, /dev/null for -1), closes every
// descriptor from 3 up (close_range, else a loop), and executes the program
// by its path (no search path). When the execution fails the child writes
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

  // Starts argv[0] with `argv` and `env` (null: the daemon's environment).
  // `out` and `err` become the child's 1 and 2 (-1: /dev/null).
  static KChildLaunch _Start(const KUtilities::TaskParameters& argv, const KUtilities::TaskParameters* env, int out,
                             int err);
};
