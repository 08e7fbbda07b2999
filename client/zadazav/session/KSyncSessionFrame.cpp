// The report steps of the primitives' common frame.
#include "zadazav/session/KSyncSessionFrame.h"

#include "zadazav/session/KSyncSessionEvents.h"

namespace {

// Offsets of a primitive's events from its base code.
const long long kFallbackNumber = 1;
const long long kNullObjectNumber = 43;

}  // namespace

namespace ksyncframe {

void Report(const KOpResult::EventPtr& held, int32_t status, long long fallbackBase, int line,
            const KNotice::Fields& fields) {
  if (held) {
    held->Fire();
    return;
  }
  if (status >= 0 || fallbackBase == 0) return;
  KNotice::_FireVariant(fallbackBase, KTranslationNone, kFallbackNumber, ksyncsession::Origin(line), fields);
}

void NullObject(long long base, int line, const KNotice::Fields& fields) {
  KNotice::_FireVariant(base, KTranslationNone, kNullObjectNumber, ksyncsession::Origin(line, true), fields);
}

}  // namespace ksyncframe
