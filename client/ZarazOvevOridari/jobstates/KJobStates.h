// The state numbers that the job manager, the scheduler, the job runner and
// the user-interface proxy share for tasks, jobs and results. They travel in
// "TaskState" and are stored in "Stats" as their decimal numbers: never
// renumber.
#pragma once
#include <cstdint>

// A task: the end states are 2, 3, 4, 5 and 7; the failure states 4 and 5.
enum KTaskState : int32_t {
  KTASK_PENDING = 0,
  KTASK_IN_PROGRESS = 1,
  KTASK_COMPLETED = 2,
  KTASK_SKIPPED = 3,
  KTASK_CANCELLED = 4,
  KTASK_FAILED = 5,
  KTASK_STARTING = 6,
  KTASK_DROPPED = 7,
};

enum KJobState : int32_t {
  KJOB_PENDING = 0,
  KJOB_IN_PROGRESS = 1,
  KJOB_COMPLETED = 2,
  KJOB_CANCELLED = 3,
  KJOB_STARTING = 4,
  KJOB_STOPPING = 5,
  KJOB_DISABLED = 6,
};

// The severity of a result.
enum KErrorState : int32_t {
  KERROR_NONE = 0,
  KERROR_WARNINGS = 1,
  KERROR_ERRORS = 2,
};

inline bool IsTaskEndState(int32_t state) {
  return state == KTASK_COMPLETED || state == KTASK_SKIPPED || state == KTASK_CANCELLED || state == KTASK_FAILED ||
         state == KTASK_DROPPED;
}
