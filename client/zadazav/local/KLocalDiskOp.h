// One file-system call of the local back end, bracketed on the run throttle.
//
//   KLocalDiskOp op = KLocalDiskOp::_StartWrite(mThrottle, bytes);
//   int rc = ::unlinkat(...);
//   op.Done();
//
// A write bracket charges its byte count against the disk-write throttle; a
// read bracket counts one operation whatever its count.  Starting a bracket
// blocks until the throttle admits it.  Done() ends the bracket and must be
// called exactly once, right after the call and before its outcome is
// looked at.  A back end built without a run throttle (the tools, some
// tests) admits every call at once.
#pragma once
#include <cstdint>
#include <memory>

class KSyncThrottle;
class KThrottleOp;

class KLocalDiskOp {
 public:
  static KLocalDiskOp _StartRead(const std::shared_ptr<KSyncThrottle>& throttle, uint64_t count);
  static KLocalDiskOp _StartWrite(const std::shared_ptr<KSyncThrottle>& throttle, uint64_t bytes);

  KLocalDiskOp(KLocalDiskOp&& other) noexcept : mOpen(other.mOpen), mOp(std::move(other.mOp)) { other.mOpen = false; }
  KLocalDiskOp(const KLocalDiskOp&) = delete;
  KLocalDiskOp& operator=(const KLocalDiskOp&) = delete;
  // A bracket left open (an exception passing through) is ended here.
  ~KLocalDiskOp();

  void Done();

 private:
  explicit KLocalDiskOp(std::shared_ptr<KThrottleOp> op) : mOpen(true), mOp(std::move(op)) {}

  bool mOpen;
  std::shared_ptr<KThrottleOp> mOp;
};
