// The base of every child-output handler: the three pipes of one child
// process (standard input, output and error), the pump that reads the
// child's output and error streams on the handler's own reader thread, the
// bound on what one stream may hold back as a partial line, and the job and
// task the handler serves.
//
// Who uses it: the registry (KpawnIo) clones a registered prototype for each
// child, calls Prepare and DivulgePipes, hands the child's ends to the job
// runner and runs HandlePipes on a reader thread of its own. Concrete
// handlers derive from KpawnHandler<char> (KpawnHandler.h), which cuts the
// streams into lines; they never derive from this class directly.
//
// Contract of the pump (HandlePipes):
//   - Activated() first; then both read ends are waited on with poll() (a
//     500 ms time-out per wait) and each ready stream is read once into a
//     read-ahead of one buffer limit. The passes hand those bytes on to the
//     stream's line buffer as a read of the pipe would have, at most its free
//     space per pass, standard output before standard error, each followed by
//     DrainBuffer with that stream's own buffer and carriage-return flag; the
//     pipes are waited on again when both read-aheads are used up. (One
//     system call per buffer limit instead of two per free space.)
//   - A stream is read until end of file (all write ends closed: the child
//     has exited and KpawnIo::_ChildStarted closed the parent's copies); its
//     unterminated last piece then goes to DrainFinal, so nothing the child
//     wrote is lost.
//   - The pump ends only when its thread is interrupted. It notices the
//     request after the current wait and the callbacks of that pass; it then
//     still reads what the streams already hold (end of file, nothing ready,
//     or kDrainLimitMs, whichever comes first), calls Quiesced() and returns.
//     Bytes that arrive later, and a partial line of a stream that did not
//     reach end of file, are dropped. Interruption points inside callbacks
//     are disabled: a pass is never cut short.
//   - A stream's pending partial line is bounded by the buffer limit: see
//     PrepareBuffer. With its read-ahead a stream holds at most twice the
//     limit, whatever the child writes.
//
// Threading: Prepare, DivulgePipes, HashIds and Label run before the reader
// thread starts. HandlePipes and every callback run on the reader thread,
// which must be a boost::thread (the pump relies on its interruption).
// Quiesce and ReleaseChildEnds may be called from any thread, any number of
// times: each descriptor is taken under the handler's lock and closed once.
// Every pipe is created close-on-exec, so no handler's pipe leaks into
// another task's child; the read ends are non-blocking.
//
// Secrets: the handler passes the child's lines on unchanged. Handlers that
// log them log KpawnLogText(line), which drops the credentials of URLs.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/buffer/KResizableBuffer.h"

class KpawnHandlerBase {
 public:
  // The value of an absent or closed descriptor.
  static constexpr int InvalidPipe = -1;
  // buffer limits: the least one a handler gets, and the one every handler
  // of the daemon passes
  static constexpr uint64_t kMinBufferLimit = 1024;
  static constexpr uint64_t kHandlerBufferLimit = 10240;
  // a stream buffer's first capacity, and the free space made before a read
  static constexpr uint64_t kStreamBufferStart = 1024;
  static constexpr uint64_t kReadReserve = 512;
  // the longest wait for output before the pump looks for an interruption;
  // and how long it goes on reading what is ready once interrupted
  static constexpr int kWaitMs = 500;
  static constexpr int kDrainLimitMs = 500;

  // The limit becomes the larger of `bufferLimit` and kMinBufferLimit.
  explicit KpawnHandlerBase(unsigned long bufferLimit);
  // Takes only the buffer limit: the copy has no pipes and no identity.
  KpawnHandlerBase(const KpawnHandlerBase& other);
  KpawnHandlerBase& operator=(const KpawnHandlerBase&) = delete;
  // Closes whatever descriptors are still open (as Quiesce does).
  virtual ~KpawnHandlerBase();

  // A new handler of the same concrete class made by its copy constructor.
  virtual std::unique_ptr<KpawnHandlerBase> clone() const = 0;
  // On the reader thread: before the first wait, and after the interruption.
  virtual void Activated() = 0;
  virtual void Quiesced() = 0;
  // On the reader thread: newly read bytes of one stream are behind the
  // bytes still pending in `buffer`; consumes what it can. `isStderr` names
  // the stream; `crPending` is the stream's own carriage-return flag.
  virtual void DrainBuffer(bool isStderr, bool& crPending, KUtilities::ResizableBuffer& buffer) = 0;
  // On the reader thread, once per stream that reaches end of file: what is
  // still pending in `buffer` (possibly nothing) is the stream's last piece.
  virtual void DrainFinal(bool isStderr, KUtilities::ResizableBuffer& buffer) = 0;

  // Creates the input, output and error pipes, in that order, unless the
  // output read end is already valid. A pipe that cannot be made leaves its
  // two ends at InvalidPipe; nothing is reported.
  void Prepare();
  // The ends meant for the child: input read end, output write end, error
  // write end; and the input write end (the parent's end of the child's
  // input) where `inWrite` points, when given.
  void DivulgePipes(int& in, int& out, int& err, int* inWrite = nullptr) const;
  // Closes the handler's copies of the ends DivulgePipes gave out for the
  // child (not the input write end). Called once the child holds its own
  // copies, so the read ends report end of file when the child exits.
  void ReleaseChildEnds();
  // Closes all six descriptors; safe to repeat and from any thread.
  void Quiesce();

  // identity of the job and task whose child the handler serves
  void HashIds(const std::string& jobHashId, const std::string& taskHashId);
  void Label(const std::string& label);
  const std::string& JobHashId() const { return mJobHashId; }
  const std::string& TaskHashId() const { return mTaskHashId; }
  const std::string& Label() const { return mLabel; }
  uint64_t BufferLimit() const { return mBufferLimit; }

  // The pump (see above); returns after the thread has been interrupted.
  void HandlePipes();
  // Before every wait, for each stream: while the pending bytes plus
  // kReadReserve stay below the limit, makes sure kReadReserve bytes are free
  // (growing to exactly length + kReadReserve); otherwise drops the later
  // half of the pending bytes, keeping the capacity.
  void PrepareBuffer(KUtilities::ResizableBuffer& buffer) const;

 private:
  // descriptor slots, in the order they are closed
  enum Slot { kInRead, kInWrite, kOutRead, kOutWrite, kErrRead, kErrWrite, kSlots };

  // Takes the slots whose bit is set in `mask` under the lock (leaving
  // InvalidPipe behind), then closes them outside it, in slot order.
  void CloseSlots(unsigned mask);
  void MakePipe(Slot readSlot, Slot writeSlot);

  std::mutex mLock;
  // Read by the pump without the lock; atomic so that a close from another
  // thread (only at process exit) is seen as InvalidPipe.
  std::atomic<int> mPipes[kSlots];
  uint64_t mBufferLimit;
  std::string mJobHashId;
  std::string mTaskHashId;
  std::string mLabel;
};
