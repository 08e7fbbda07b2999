// The state numbers that the job manager, the scheduler, the job runner and
// the user-interface proxy share for tasks, jobs and results. They travel in
// "TaskState" and are stored in "Stats" as their decimal numbers: never
// renumber. The job runner's and scheduler's own copies
// (jobrun/KJobStatesStandIn.h, schedule/KErrorStateStandIn.h) carry the
// same numbers.
#pragma once
#include <cstdint>

namespace kjobstates {

// A task: the end states are 2, 3, 4, 5 and 7; the failure states 4 and 5.
enum TaskState : int32_t {
  TASK_PENDING = 0,
  TASK_IN_PROGRESS = 1,
  TASK_COMPLETED = 2,
  TASK_SKIPPED = 3,
  TASK_CANCELLED = 4,
  TASK_FAILED = 5,
  TASK_STARTING = 6,
  TASK_DROPPED = 7,
};

enum JobState : int32_t {
  JOB_PENDING = 0,
  JOB_IN_PROGRESS = 1,
  JOB_COMPLETED = 2,
  JOB_CANCELLED = 3,
  JOB_STARTING = 4,
  JOB_STOPPING = 5,
  JOB_DISABLED = 6,
};

// The severity of a result.
enum ErrorState : int32_t {
  ERROR_NONE = 0,
  ERROR_WARNINGS = 1,
  ERROR_ERRORS = 2,
};

inline bool IsTaskEndState(int32_t state) {
  return state == TASK_COMPLETED || state == TASK_SKIPPED || state == TASK_CANCELLED || state == TASK_FAILED ||
         state == TASK_DROPPED;
}

}  // namespace kjobstates
