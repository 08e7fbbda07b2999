// One file-system call of the local back end, bracketed on the run throttle.
//
//   KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, bytes);
//   int rc = ::unlinkat(...);
//   op.Done();
//
// A write bracket charges its byte count against the disk-write budget; a
// read bracket counts one operation whatever its count.  Done() ends the
// bracket and must be called exactly once, right after the call and before
// its outcome is looked at.
//
// ADAPTER: the run throttle (KSyncThrottle with StartDiskReadOp and
// StartDiskWriteOp) is not in the tree yet.  Until it is, a bracket admits
// its call at once; only this class's source changes when the throttle
// lands (StartDiskReadOp / StartDiskWriteOp in the two factories, the
// returned operation's Done in Done()).
#pragma once
#include <cstdint>
#include <memory>

class KSyncThrottle;

class KLocalDiskOp {
 public:
  static KLocalDiskOp _StartRead(const std::shared_ptr<KSyncThrottle>& throttle, uint64_t count);
  static KLocalDiskOp _StartWrite(const std::shared_ptr<KSyncThrottle>& throttle, uint64_t bytes);

  KLocalDiskOp(KLocalDiskOp&& other) noexcept : mOpen(other.mOpen) { other.mOpen = false; }
  KLocalDiskOp(const KLocalDiskOp&) = delete;
  KLocalDiskOp& operator=(const KLocalDiskOp&) = delete;
  // A bracket left open (an exception passing through) is ended here.
  ~KLocalDiskOp();

  void Done();

 private:
  KLocalDiskOp() : mOpen(true) {}

  bool mOpen;
};
