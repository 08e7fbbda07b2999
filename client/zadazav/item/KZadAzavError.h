// Severity of an engine error-log entry; the run statistics count per level.
#pragma once

class KZadAzavError {
 public:
  enum Level : int {
    TH_UNKNOWN = 0,  // no entry
    TH_WARNING = 10,
    TH_ERROR = 20,
  };
};
