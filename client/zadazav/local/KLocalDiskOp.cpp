/*
 * Starts a throttle operation before a disk call and ends it once, through Done() or the
 * destructor.
 */
#include "zadazav/local/KLocalDiskOp.h"

#include "platform/kassert.h"
#include "zadazav/throttle/KSyncThrottle.h"

KLocalDiskOp KLocalDiskOp::_StartRead(const std::shared_ptr<KSyncThrottle>& throttle, uint64_t count) {
  return KLocalDiskOp(throttle ? throttle->StartDiskReadOp(count) : std::shared_ptr<KThrottleOp>());
}

KLocalDiskOp KLocalDiskOp::_StartWrite(const std::shared_ptr<KSyncThrottle>& throttle, uint64_t bytes) {
  return KLocalDiskOp(throttle ? throttle->StartDiskWriteOp(bytes) : std::shared_ptr<KThrottleOp>());
}

KLocalDiskOp::~KLocalDiskOp() {
  if (mOpen) Done();
}

void KLocalDiskOp::Done() {
  kassert(mOpen);
  // Cleared before the throttle call, so the destructor will not end the bracket again.
  mOpen = false;
  if (mOp) mOp->Done();
}
