/*
 * Moves ranges from the read queue through an outstanding read to the write queue, and counts what
 * is out of the queues. The first GetReadIO closes generation; writing begins once no read is
 * queued or outstanding. The asserts stop a call made in the wrong phase, and equal ranges in one
 * queue.
 */
#include "zadazav/copy/KSyncCopyExtents.h"

#include "zadazav/copy/KSyncCopyAssert.h"

typedef KSyncCopyScope::CopyFile CopyFile;

CopyFile::Extents::Ptr CopyFile::Extents::_Create() { return std::make_shared<Extents>(); }

CopyFile::Extents::Extents()
    : mState(STATE_GENERATE),
      mTotalExtents(0),
      mTotalBytes(0),
      mReadingExtents(0),
      mReadingBytes(0),
      mWritingExtents(0),
      mWritingBytes(0),
      mFirst(FIRST_IO_OFF),
      mFinal(FINAL_IO_OFF),
      mSpanStart(0),
      mSpanLength(0),
      mSpanValid(false) {}

void CopyFile::Extents::AddIO(const DataIO::Ptr& io) {
  kcopy_assert(mState == STATE_GENERATE);
  auto insertResult = mReadQueue.insert(io);
  kcopy_assert(insertResult.second);
  ++mTotalExtents;
  mTotalBytes += io->GetToRead();
  if (io->GetFirst() == FIRST_IO_ON) mFirst = FIRST_IO_ON;
  if (io->GetFinal() == FINAL_IO_ON) mFinal = FINAL_IO_ON;
  if (!mSpanValid || io->GetPos() < mSpanStart) mSpanStart = io->GetPos();
  // Relies on ranges arriving in ascending order: 100 bytes at 0, then 50 at 300, give a start of
  // 0 and a length of 350, with the gap counted in.
  const int64_t end = io->GetPos() + io->GetToRead() - mSpanStart;
  if (!mSpanValid || mSpanLength < end) mSpanLength = end;
  mSpanValid = true;
}

CopyFile::DataIO::Ptr CopyFile::Extents::GetReadIO() {
  // The write phase is allowed too, because the last ReadComplete may have moved the pass on
  // before the reader asks again and gets an empty answer.
  kcopy_assert(mState == STATE_GENERATE || mState == STATE_READ ||
               (mState == STATE_WRITE && mReadQueue.empty() && !mReadingExtents));
  if (mState == STATE_GENERATE) mState = STATE_READ;
  if (!mReadQueue.empty()) {
    DataIO::Ptr io = *mReadQueue.begin();
    mReadQueue.erase(mReadQueue.begin());
    ++mReadingExtents;
    mReadingBytes += io->GetToRead();
    return io;
  }
  // With a read still outstanding the phase stays, since its completion may requeue a tail.
  if (!mReadingExtents) {
    kcopy_assert(!mReadingBytes);
    mState = STATE_WRITE;
  }
  return DataIO::Ptr();
}

CopyFile::DataIO::Ptr CopyFile::Extents::ReadComplete(const DataIO::Ptr& completeIo, int64_t length) {
  kcopy_assert(mState == STATE_READ);
  kcopy_assert(mReadingExtents > 0);
  kcopy_assert(mReadingBytes >= completeIo->GetToRead());
  const DataIO::Ptr& io = completeIo;
  kcopy_assert(!io || io->GetToRead() || (io->GetFirst() && io->GetFinal()));
  --mReadingExtents;
  // The full requested size is taken off even for a short read; the tail is counted again when it
  // is handed out.
  mReadingBytes -= completeIo->GetToRead();

  DataIO::Ptr goesOn = completeIo;
  if (length != completeIo->GetToRead()) {
    DataIO::Ptr tail;
    // A read of 100 bytes at 0 that brought 60 sends 0..60 on to writing and requeues 60..100.
    completeIo->Split(&goesOn, &tail, length);
    auto insertResult = mReadQueue.insert(tail);
    kcopy_assert(insertResult.second);
  }
  // Tested after the requeue, so that a tail keeps the pass reading.
  if (mReadQueue.empty() && !mReadingExtents) {
    kcopy_assert(!mReadingBytes);
    mState = STATE_WRITE;
  }
  auto insertResult = mWriteQueue.insert(goesOn);
  kcopy_assert(insertResult.second);
  return goesOn;
}

void CopyFile::Extents::AddReadingSplit() {
  kcopy_assert(mState == STATE_READ);
  kcopy_assert(mReadingExtents > 0);
  ++mReadingExtents;
}

CopyFile::DataIO::Ptr CopyFile::Extents::GetWriteIO() {
  kcopy_assert(mState == STATE_WRITE || (mState == STATE_COMPLETE && mWriteQueue.empty() && !mWritingExtents));
  kcopy_assert(mWritingExtents || !mWritingBytes);
  DataIO::Ptr ret;
  if (!mWriteQueue.empty()) {
    ret = *mWriteQueue.begin();
    mWriteQueue.erase(mWriteQueue.begin());
    ++mWritingExtents;
    mWritingBytes += ret->GetToWrite();
  } else if (!mWritingExtents && mState == STATE_WRITE) {
    mState = STATE_COMPLETE;
  }
  // A range without bytes passes only when it is both first and final, as for an empty file.
  kcopy_assert(!ret || (ret->GetBuf() && ret->GetToWrite()) || (ret->GetFirst() && ret->GetFinal()));
  return ret;
}

CopyFile::Extents::PutExtents CopyFile::Extents::GetMultiWrite() {
  kcopy_assert(mState == STATE_WRITE);
  if (mWriteQueue.empty()) return PutExtents();
  PutExtents extents = std::make_shared<std::vector<KOpPutExtent>>();
  extents->reserve(mWriteQueue.size());
  for (const DataIO::Ptr& io : mWriteQueue) {
    // The extent is given a bare buffer pointer; the range left in the queue holds on to the
    // buffer.
    extents->emplace_back(io->GetPos(), io->GetBuf().get(), io->GetToWrite());
    ++mWritingExtents;
    mWritingBytes += io->GetToWrite();
  }
  return extents;
}

uint64_t CopyFile::Extents::MultiWriteComplete(bool success) {
  kcopy_assert(mState == STATE_WRITE);
  const uint64_t written = success ? static_cast<uint64_t>(mWritingBytes) : 0;
  // Cleared on failure as well, because the ranges still queued are counted anew when GetWriteIO
  // hands them out singly.
  mWritingExtents = 0;
  mWritingBytes = 0;
  if (success) mWriteQueue.clear();
  return written;
}
