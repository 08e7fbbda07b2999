// The engine's assertion reports: what the assertion handlers of the engine
// (the program body's and the session's tree dump) record when a check
// fails.  A report goes into the sync log and becomes a notice; both name the
// object the failure concerns.  No state of their own; any thread.  Events
// carry the component "zadazav/utils" and the source name "KZadAzavUtils.cpp",
// as they always have.
#pragma once
#include <string>

#include "platform/kassert.h"

class KSyncAssertReport {
 public:
  KSyncAssertReport() = delete;

  // Once per failure (the first handler): a sync-log line and notice 231
  // (assertion) or 244 (desire) with file, line, function and expression.
  static void LogAssert(const kassert_state* state, std::string object);
  // LogAssert, then a sync-log line with the detail and notice 246 or 247.
  static void LogAssertKString(const kassert_state* state, std::string object, std::string detail);
};
