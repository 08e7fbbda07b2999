// STAND-IN: the severity of a job's or task's result, stored and sent as its
// decimal number (0 none, 1 warnings, 2 errors). The job manager's state
// enumerations replace this header; until then the scheduler and the job
// monitor's restore-point payload use the alias below.
#pragma once
#include <cstdint>

namespace kerrorstate_standin {

enum KErrorState : int32_t {
  KERROR_NONE = 0,
  KERROR_WARNINGS = 1,
  KERROR_ERRORS = 2,
};

}  // namespace kerrorstate_standin

using KErrorState = kerrorstate_standin::KErrorState;
