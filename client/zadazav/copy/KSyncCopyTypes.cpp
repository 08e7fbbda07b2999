/*
 * Turns a copy result into a static string that needs no freeing.
 */
#include "zadazav/copy/KSyncCopyTypes.h"

const char* KSyncCopyScope::ToString(CopyReturn value) {
  switch (value) {
    case COPY_RETURN_INVALID:
      return "invalid";
    case COPY_RETURN_FAILURE:
      return "failure";
    case COPY_RETURN_SUCCESS:
      return "success";
    case COPY_RETURN_SKIP:
      return "skipped";
    case COPY_RETURN_RUNNING:
      return "running";
  }
  // Reached only for numbers without an enumerator, such as 3.
  return "unknown";
}
