// A remote endpoint stand-in for the copy tests: a layer over a local folder
// endpoint that calls itself a remote network file store and applies delta
// patches the way a remote store does.  PatchFile reads the range's current
// bytes, rebuilds the range with librsync from the delta, refuses the result
// when its SHA-1 differs from the chunk SHA-1 sent with it (EIO, no retry)
// and writes it through the local endpoint; a plain write sent with a chunk
// SHA-1 is refused the same way when its bytes do not match it; every other
// call is the local endpoint's.  Tests can make the next patches or writes fail, make every
// read answer short or empty, say that hashing is not cheap, and slow every
// data call down by a fixed delay (a store at the far end of a network).
// Every write that reaches the store is recorded (Writes).
//
// Threading: as the wrapped endpoint; the settings are atomic and the write
// record has its own lock.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zadazav/fileops/layers/KDelegateOps.h"

namespace testsupport {

// One write as the store received it.  `length` is the range written (a
// patch's rebuilt range, a multi-range write's extent); `kind` is "put",
// "patch" or "multi".
struct RemoteWrite {
  int64_t offset;
  int64_t length;
  std::string kind;
  bool truncate;
  KFileOpSession::HashMode hashMode;
  bool chunkHash = false;  // a chunk SHA-1 came with it (and matched)
};

class RemoteOps : public KDelegateOps {
 public:
  // How reads answer: as the folder does, with at most half of what was
  // asked (at least one byte), or successfully with no data at all.
  enum class Reads { kNormal, kShort, kEmpty };

  explicit RemoteOps(KFileOps::Ptr local);

  KOpSysInfo::Ptr GetSysInfo() const override { return mSysInfo; }
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override;
  bool GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length) override {
    return mState->mCheapHash && KDelegateOps::GetInexpensiveHash(std::move(info), length);
  }

  // The next `count` patches, or plain and multi-range writes, fail (EIO,
  // not to be retried) without touching the file; refused writes are not
  // recorded.
  void FailPatches(int count) { mState->mFailPatches = count; }
  bool TakePatchFailure() { return mState->TakePatchFailure(); }
  // After `after` more writes succeed, the next `count` fail.
  void FailWrites(int count, int after = 0) {
    mState->mSkipWrites = after;
    mState->mFailWrites = count;
  }
  bool TakeWriteFailure() { return mState->TakeWriteFailure(); }
  void SetReads(Reads reads) { mState->mReads = reads; }
  Reads GetReads() const { return mState->mReads; }
  void SetCheapHash(bool cheap) { mState->mCheapHash = cheap; }
  // Every read, write, patch and hash waits this long before it starts.
  void SetCallDelay(std::chrono::microseconds delay) { mState->mDelay = delay.count(); }
  void Delay() const { mState->Delay(); }

  void Record(const RemoteWrite& write) { mState->Record(write); }
  std::vector<RemoteWrite> Writes() const;
  void ClearWrites();

  // The settings and the write record, shared with the sessions: a session
  // may outlive the endpoint that made it (an engine's session cache).
  struct State {
    bool TakePatchFailure() { return Take(mFailPatches); }
    bool TakeWriteFailure() { return !Take(mSkipWrites) && Take(mFailWrites); }
    void Delay() const;
    void Record(const RemoteWrite& write);
    static bool Take(std::atomic<int>& count);

    std::atomic<int> mFailPatches{0};
    std::atomic<int> mFailWrites{0};
    std::atomic<int> mSkipWrites{0};
    std::atomic<Reads> mReads{Reads::kNormal};
    std::atomic<bool> mCheapHash{true};
    std::atomic<int64_t> mDelay{0};
    mutable std::mutex mMutex;
    std::vector<RemoteWrite> mWrites;
  };

 private:
  KOpSysInfo::Ptr mSysInfo;
  std::shared_ptr<State> mState = std::make_shared<State>();
};

// Rebuilds `basis` with an rsync delta; false when the delta is broken.
bool ApplyRsyncDelta(const std::string& basis, const unsigned char* delta, int64_t length, std::string* out);

}  // namespace testsupport
