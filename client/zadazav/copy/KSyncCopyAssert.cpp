/*
 * Defines the source names that the copy's check macros report.
 */
#include "zadazav/copy/KSyncCopyAssert.h"

namespace kcopy {

const char kSourceFile[] = "client/zadazav/KSyncSessionCopy";
const char kCacheSourceFile[] = "client/zadazav/KSyncSessionCache";

}  // namespace kcopy
