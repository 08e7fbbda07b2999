#include "zadazav/utils/KSyncPassedReason.h"

#include <cstring>

namespace {

const size_t kPooledDepths = 48;

struct ThreadBuffers {
  std::string mText[kPooledDepths];
  size_t mDepth = 0;
};

thread_local ThreadBuffers tBuffers;

const std::string& Empty() {
  static const std::string empty;
  return empty;
}

}  // namespace

KSyncPassedReason::KSyncPassedReason(bool on, const std::string& reason, const char* trace)
    : mText(&Empty()), mDepth(0), mPooled(false) {
  if (!on) return;
  ThreadBuffers& buffers = tBuffers;
  mDepth = buffers.mDepth;
  std::string* text = &mOwn;
  if (mDepth < kPooledDepths) {
    text = &buffers.mText[mDepth];
    buffers.mDepth = mDepth + 1;
    mPooled = true;
  }
  // `reason` is never this depth's buffer: that belongs to an object that
  // has ended.
  text->assign(reason).append(trace, std::strlen(trace));
  mText = text;
}

KSyncPassedReason::~KSyncPassedReason() {
  if (mPooled) tBuffers.mDepth = mDepth;
}
