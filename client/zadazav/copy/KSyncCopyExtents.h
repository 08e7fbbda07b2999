// One pass of a copy: the ranges it reads and writes, in a read queue and a
// write queue ordered by file position, with the pass's phase
// (generate -> read -> write -> complete) and its counters.
//
// Ranges are added in ascending position while the pass is generated, handed
// out for reading lowest first, completed (a short read requeues its tail),
// then handed out one by one for writing or all together as one multi-range
// write.  Nothing is ever dropped: a failed multi-range write leaves its
// ranges queued for single writes.
//
// Threading: a pass belongs to the call state of one call and is used only by
// that call's thread; nothing here locks.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "zadazav/copy/KSyncCopyIO.h"
#include "zadazav/fileops/KOpResult.h"

class KSyncCopyScope::CopyFile::Extents : public std::enable_shared_from_this<Extents> {
 public:
  typedef std::shared_ptr<Extents> Ptr;
  typedef std::shared_ptr<std::vector<KOpPutExtent>> PutExtents;
  enum ExtentsState : int32_t { STATE_GENERATE = 0, STATE_READ = 1, STATE_WRITE = 2, STATE_COMPLETE = 3 };

  static Ptr _Create();
  Extents();

  // ---- generating
  void AddIO(const DataIO::Ptr& io);

  // ---- reading
  // The lowest range still to read, or empty (the pass then moves on to
  // writing once no read is outstanding).
  DataIO::Ptr GetReadIO();
  // Retires a read of `length` bytes of `completeIo`; a short read requeues
  // the rest.  Answers the range that goes on to the write queue.
  DataIO::Ptr ReadComplete(const DataIO::Ptr& completeIo, int64_t length);
  // One range handed out for reading became two (a short dump read cut it):
  // both halves will be completed, so one more read is outstanding.  Their
  // bytes are the ones already counted.
  void AddReadingSplit();

  // ---- writing
  // The lowest range still to write, or empty.
  DataIO::Ptr GetWriteIO();
  // Every queued range as one list of extents, ascending; the ranges stay
  // queued until MultiWriteComplete.  Empty with nothing queued.
  PutExtents GetMultiWrite();
  // The bytes written (0 on failure, when the ranges stay queued).
  uint64_t MultiWriteComplete(bool success);

  ExtentsState GetState() const { return mState; }
  int64_t GetTotalExtents() const { return mTotalExtents; }
  int64_t GetTotalBytes() const { return mTotalBytes; }
  FirstIO GetFirst() const { return mFirst; }
  FinalIO GetFinal() const { return mFinal; }
  int64_t GetStart() const { return mSpanStart; }
  int64_t GetLength() const { return mSpanLength; }
  size_t GetQueuedExtents() const { return mReadQueue.size() + mWriteQueue.size(); }
  int64_t GetReadingExtents() const { return mReadingExtents; }
  int64_t GetWritingExtents() const { return mWritingExtents; }

 private:
  typedef std::set<DataIO::Ptr, DataIOLess> Queue;

  ExtentsState mState;
  int64_t mTotalExtents;
  int64_t mTotalBytes;
  Queue mReadQueue;
  int64_t mReadingExtents;
  int64_t mReadingBytes;
  Queue mWriteQueue;
  int64_t mWritingExtents;
  int64_t mWritingBytes;
  FirstIO mFirst;
  FinalIO mFinal;
  int64_t mSpanStart;
  int64_t mSpanLength;
  bool mSpanValid;
};
