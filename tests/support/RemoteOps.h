// A remote endpoint stand-in for the copy tests: a layer over a local folder
// endpoint that calls itself a remote network file store and applies delta
// patches the way a remote store does.  PatchFile reads the range's current
// bytes, rebuilds the range with librsync from the delta, refuses the result
// when its SHA-1 differs from the chunk SHA-1 sent with it (EIO, no retry)
// and writes it through the local endpoint; every other call is the local
// endpoint's.  Tests can make the next patches fail (FailPatches).
//
// Threading: as the wrapped endpoint; the failure count is atomic.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "zadazav/fileops/layers/KDelegateOps.h"

namespace testsupport {

class RemoteOps : public KDelegateOps {
 public:
  explicit RemoteOps(KFileOps::Ptr local);

  KOpSysInfo::Ptr GetSysInfo() const override { return mSysInfo; }
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override;

  // The next `count` patches fail without touching the file.
  void FailPatches(int count) { mFailPatches = count; }
  bool TakePatchFailure();

 private:
  KOpSysInfo::Ptr mSysInfo;
  std::atomic<int> mFailPatches{0};
};

// Rebuilds `basis` with an rsync delta; false when the delta is broken.
bool ApplyRsyncDelta(const std::string& basis, const unsigned char* delta, int64_t length, std::string* out);

}  // namespace testsupport
