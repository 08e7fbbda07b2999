#include "zadazav/local/KLocalDiskOp.h"

#include "platform/kassert.h"

KLocalDiskOp KLocalDiskOp::_StartRead(const std::shared_ptr<KSyncThrottle>& /*throttle*/, uint64_t /*count*/) {
  return KLocalDiskOp();
}

KLocalDiskOp KLocalDiskOp::_StartWrite(const std::shared_ptr<KSyncThrottle>& /*throttle*/, uint64_t /*bytes*/) {
  return KLocalDiskOp();
}

KLocalDiskOp::~KLocalDiskOp() {
  if (mOpen) Done();
}

void KLocalDiskOp::Done() {
  kassert(mOpen);
  mOpen = false;
}
