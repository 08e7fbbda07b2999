// STAND-IN: the state numbers of a task run and of a job run, as the job
// runner records them and sends them in "TaskState". The job manager's state
// enumerations replace this header; until then the job runner uses the
// aliases below. The numbers are part of the message format: never renumber.
#pragma once
#include <cstdint>

namespace kjobstates_standin {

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

}  // namespace kjobstates_standin

using KTaskState = kjobstates_standin::KTaskState;
using KJobState = kjobstates_standin::KJobState;
