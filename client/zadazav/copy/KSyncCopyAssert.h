// The invariant checks of the file copy.  A failed check names the copy's
// fixed source ("client/zadazav/KSyncSessionCopy", or
// "client/zadazav/KSyncSessionCache" for the session cache) and the
// expression as written, whichever file of the copy it sits in.
#pragma once
#include "platform/kassert.h"

namespace kcopy {

extern const char kSourceFile[];
extern const char kCacheSourceFile[];

}  // namespace kcopy

#define kcopy_assert(expr) \
  ((expr) ? (void)0 : kassert_fail(#expr, kcopy::kSourceFile, __LINE__, __func__, 0))
#define kcopy_desire(expr) \
  ((expr) ? (void)0 : kdesire_fail(#expr, kcopy::kSourceFile, __LINE__, __func__, 0))
#define kcache_assert(expr) \
  ((expr) ? (void)0 : kassert_fail(#expr, kcopy::kCacheSourceFile, __LINE__, __func__, 0))
