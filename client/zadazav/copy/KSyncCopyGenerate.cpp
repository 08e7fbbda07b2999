// Which byte ranges each pass of a copy moves, and the completion of every
// master read: the running whole-file SHA-1 is fed while the exclusive call
// reads in file order, so the data are hashed once, as they arrive.
#include <cstring>

#include "zadazav/copy/KSyncCopyAssert.h"
#include "zadazav/copy/KSyncCopyNotices.h"
#include "zadazav/copy/KSyncCopyState.h"

typedef KSyncCopyScope::CopyFile CopyFile;

// The handler captures a bare `this`, so the state must outlive every range that carries it.
CopyFile::ReadSuccessHandler CopyFile::State::MasterReadHandler() {
  return [this](CallState& callState, const std::shared_ptr<IO>& io, const Buffer& buffer, int64_t length,
                const std::string& chunkSha1) { MasterReadSuccess(callState, io, buffer, length, chunkSha1); };
}

CopyFile::ReadSuccessHandler CopyFile::State::DumpReadHandler() {
  return [this](CallState& callState, const std::shared_ptr<IO>& io, const Buffer& buffer, int64_t length,
                const std::string& chunkSha1) { DumpReadSuccess(callState, io, buffer, length, chunkSha1); };
}

// ---------------------------------------------------------------- change lists

bool CopyFile::State::ChangeUsableExclusive(const KChangeList::Change& change, std::string* why) const {
  const int64_t end = change.GetOffset() + change.GetLength();
  // In a file of 1000 bytes, 200 bytes at 900 are refused, while 100 bytes at 900 end exactly at
  // the limit and pass.
  if (end > mConst.mFileSize) {
    *why = "the change at offset " + std::to_string(change.GetOffset()) + " with length " +
           std::to_string(change.GetLength()) + " ends past the end of the file (" +
           std::to_string(mConst.mFileSize) + " bytes)";
    return false;
  }
  // Dump data must follow on without a gap. The check applies only when the change names a dump
  // offset and mLastDumpEnd is not negative: after an end of 4096, the offset 4096 passes and 5000
  // is refused.
  if (GetDump() && change.GetDumpOffset() && mExclusive.mLastDumpEnd >= 0 &&
      *change.GetDumpOffset() != mExclusive.mLastDumpEnd) {
    *why = "the change at offset " + std::to_string(change.GetOffset()) + " has dump offset " +
           std::to_string(*change.GetDumpOffset()) + " where the dump data continue at " +
           std::to_string(mExclusive.mLastDumpEnd);
    return false;
  }
  return true;
}

// While the first range has not been taken, a refusal falls back to a sequential copy: without a
// reader GenerateIOExclusiveLocked picks the sequential generator, and position 0 makes it cover
// the whole file. Later than that the copy fails instead.
void CopyFile::State::RefuseChangeListExclusiveLocked(CallState& callState, const std::string& why) {
  const std::string path = mExclusive.mItem->GetPath();
  if (mExclusive.mFirst != FIRST_IO_ON) {
    // Ranges of the list were generated already: too late to start over.
    KSyncError::_PushWarning("Read change failed", why, EINVAL, kcopy::kModule, path, true);
    FailedLocked(callState);
    return;
  }
  kcopy::ChangeListRefusedNotice(path, why, __LINE__);
  mExclusive.mChangeListRefused = true;
  mExclusive.mChangeReader.reset();
  mExclusive.mMasterDumpSession.reset();
  mExclusive.mChangeQueue.clear();
  mExclusive.mChangeQueueBytes = 0;
  mExclusive.mChangesTotalExtents = 0;
  mExclusive.mChangesTotalBytes = 0;
  mExclusive.mNextPos = 0;
}

// ---------------------------------------------------------------- generation

CopyFile::DataIO::Ptr CopyFile::State::GenerateIOExclusiveLocked(CallState& callState, Extents& extents) {
  kcopy_assert(callState.GetExclusive());
  kcopy_assert(!mExclusive.mScheduled);
  kcopy_assert(mExclusive.mExclusive == 1);

  DataIO::Ptr candidate;
  // A pass that holds the first range takes no other, and without a change list a pass is a single
  // range.
  if (callState.GetProceed() && (mExclusive.mChangeReader || !extents.GetTotalExtents()) &&
      extents.GetFirst() != FIRST_IO_ON) {
    if (!mExclusive.mPending.empty()) {
      candidate = mExclusive.mPending.back();
      mExclusive.mPending.pop_back();
    } else if (!mExclusive.mFinalIOGenerated) {
      // Every record was read ahead in the first round: a list without one
      // gives the copy nothing to move.
      if (mExclusive.mChangeReader && mExclusive.mChangeQueue.empty())
        RefuseChangeListExclusiveLocked(callState, "the change list holds no change");
      // The refusal above may have failed the copy rather than dropped the list, so the state is
      // asked again before a generator runs.
      if (!callState.GetProceed()) return DataIO::Ptr();
      candidate = mExclusive.mChangeReader ? GenerateIOChangeListExclusiveLocked(callState)
                                           : GenerateIOSequentialExclusiveLocked(callState);
    }
  }
  if (!candidate) return candidate;

  if (candidate->GetFirst() == FIRST_IO_ON && mExclusive.mFirst == FIRST_IO_ON) mExclusive.mFirst = FIRST_IO_OFF;
  // Marks the final range as generated, not as handed out: it may still wait in mPending, which is
  // served before this flag is looked at.
  if (candidate->GetFinal() == FINAL_IO_ON && !mExclusive.mFinalIOGenerated) mExclusive.mFinalIOGenerated = 1;
  if (candidate->GetToRead() > mConst.mReadSize) {
    DataIO::Ptr head, tail;
    candidate->Split(&head, &tail, mConst.mReadSize);
    // mPending works as a stack. The tail goes in before a head that is held back below, so the
    // head comes out first and file order is kept. With a read size of 100, a range 0..250 gives
    // 0..100 now and leaves 100..250 to be split on the next call.
    mExclusive.mPending.push_back(tail);
    candidate = head;
  }

  // The final range goes alone, and only once no other call works on the copy.
  bool holdBack = candidate->GetFinal() == FINAL_IO_ON &&
                  ((mParallel == PARALLEL_ON && mShared.mCount > 1) || extents.GetTotalExtents());
  // These limits apply only to a pass that already holds a range, so they cannot keep a range out
  // of an empty pass.
  if (!holdBack && extents.GetTotalExtents()) {
    const bool patch = mConst.mPatch == PATCH_ON;
    const int64_t bytes = extents.GetTotalBytes() + candidate->GetToRead();
    // A plain copy takes one range per pass, a patch is bound by count and bytes, and a dump by
    // the read size. With mPatchExtents at 4, a pass of four ranges refuses a fifth because 4 + 1
    // > 4.
    holdBack = (!patch && !GetDump()) ||
               (patch && (static_cast<uint64_t>(extents.GetTotalExtents()) + 1 > mConst.mPatchExtents ||
                          bytes > mConst.mPatchBytes)) ||
               (GetDump() && bytes > mConst.mReadSize);
  }
  if (holdBack) {
    // Pushed last, so the next call that takes a candidate gets this range first.
    mExclusive.mPending.push_back(candidate);
    return DataIO::Ptr();
  }
  extents.AddIO(candidate);
  kcopy_assert(extents.GetTotalBytes() <= mConst.mReadSize ||
               (mConst.mPatch && extents.GetTotalBytes() <= mConst.mPatchBytes));
  return candidate;
}

CopyFile::DataIO::Ptr CopyFile::State::GenerateIOSequentialExclusiveLocked(CallState& /*callState*/) {
  const int64_t p = mExclusive.mNextPos;
  const int64_t r = mConst.mReadSize;
  // Reaches to the next multiple of the read size, which brings the ranges back into step after a
  // cut: with a read size of 100, position 130 gives 70 bytes and ends at 200.
  int64_t length = r - (p % r);
  if (mExclusive.mNextExtentSignature) {
    // A stored block signature starts a new range.
    const int64_t o = static_cast<int64_t>(mExclusive.mNextExtentSignature->GetOffset());
    // Both bounds are strict, so the cut never makes an empty range: from 100 with a signature at
    // 130 the length becomes 30, and a signature at 100 itself changes nothing.
    if (p < o && o < p + length) length = o - p;
  }
  if (p + length > mConst.mFileSize) length = mConst.mFileSize - p;
  // An empty file gives a range of length 0 that is final at once, so the copy still has one range
  // to carry through.
  const FinalIO final = mConst.mFileSize <= p + length ? FINAL_IO_ON : FINAL_IO_OFF;
  DataIO::Ptr io = std::make_shared<DataIO>(*this, MasterReadHandler(), p, length, mExclusive.mFirst, final);
  mExclusive.mNextPos = p + length;
  return io;
}

CopyFile::DataIO::Ptr CopyFile::State::GenerateIOChangeListExclusiveLocked(CallState& callState) {
  kcopy_assert(!mExclusive.mFinalIOGenerated);
  KChangeList::Change change;
  if (callState.GetProceed() && !mExclusive.mChangeQueue.empty()) {
    change = mExclusive.mChangeQueue.front();
    mExclusive.mChangeQueue.pop_front();
    kcopy_assert(change.GetValid());
    // Keeps the counter equal to the lengths still queued.
    mExclusive.mChangeQueueBytes -= change.GetLength();
  }
  DataIO::Ptr io;
  if (change.GetValid()) io = std::make_shared<DataIO>(*this, MasterReadHandler(), change, mExclusive.mFirst);
  // Coming out empty is accepted only when the final range exists or the copy has stopped.
  kcopy_assert(io || mExclusive.mFinalIOGenerated || !callState.GetProceed());
  return io;
}

// ---------------------------------------------------------------- read completion

void CopyFile::State::MasterReadSuccess(CallState& callState, const std::shared_ptr<IO>& ioArg, const Buffer& buffer,
                                        int64_t length, const std::string& chunkSha1) {
  const Extents::Ptr extents = callState.GetExtents();
  kcopy_assert(extents);
  kcopy_assert(ioArg && ioArg->GetType() == IO::TYPE_DATA);
  const DataIO::Ptr io = std::static_pointer_cast<DataIO>(ioArg);
  {
    Lock lock(mMutex, mParallel);
    if (callState.GetExclusive() && mExclusive.mUpdateHash == UPDATE_HASH_ON) {
      // The digest needs the bytes without gaps: after 0..100, a range at 300 cannot be fed, and
      // hashing is switched off below so that no later range is added to a broken sum.
      bool hashFailed = io->GetPos() != mExclusive.mHashedPos;
      kcopy_desire(!hashFailed);
      if (mExclusive.mShaUpdateCount) {
        kcopy_desire(!mExclusive.mShaUpdateCount);
        hashFailed = true;
      }
      // Another update under way owns the context: this one stays out of it.
      if (!hashFailed) {
        // The count marks the digest context as in use while the lock is released for the hashing
        // itself. Position and count are checked again after relocking, because the shared state
        // could have changed meanwhile.
        ++mExclusive.mShaUpdateCount;
        lock.unlock();
        if (length > 0) EVP_DigestUpdate(mExclusive.mSha, buffer.get(), static_cast<size_t>(length));
        lock.lock();
        hashFailed = io->GetPos() != mExclusive.mHashedPos;
        kcopy_desire(!hashFailed);
        --mExclusive.mShaUpdateCount;
        if (mExclusive.mShaUpdateCount) {
          kcopy_desire(!mExclusive.mShaUpdateCount);
          hashFailed = true;
        }
        // Advances by the bytes read, not those asked for, so the requeued tail of a short read
        // fits on: 60 of 100 bytes at 0 move it to 60, where the tail starts.
        mExclusive.mHashedPos += length;
      }
      if (hashFailed) mExclusive.mUpdateHash = UPDATE_HASH_OFF;
    }
  }
  // Comes before the test for a stopped copy, so the pass's counters are settled either way.
  const DataIO::Ptr goesOn = extents->ReadComplete(io, length);
  if (!callState.GetProceed()) return;
  // Asks the range that goes on, not the one that was read, because a short read splits it.
  const SetInfoCallback setInfo = goesOn->GetFinal() == FINAL_IO_ON ? mConst.mFinalInfo : SetInfoCallback();
  goesOn->SetWrite(buffer, length, setInfo, chunkSha1);
  if (mConst.mClientUsed == CLIENT_USED_ON) callState.EnqueueSpaceIO(goesOn);
}

// One dump read serves several data ranges: it is cut up here and each piece is completed through
// MasterReadSuccess like a read of its own.
void CopyFile::State::DumpReadSuccess(CallState& callState, const std::shared_ptr<IO>& io, const Buffer& buffer,
                                      int64_t length, const std::string& /*chunkSha1*/) {
  DumpIO::Ptr dumpIo = std::dynamic_pointer_cast<DumpIO>(io);
  kcopy_assert(dumpIo);
  if (length != dumpIo->GetToRead()) {
    DumpIO::Ptr head, tail;
    // A range cut in two is completed as two reads.
    if (dumpIo->Split(&head, &tail, length)) callState.GetExtents()->AddReadingSplit();
    // Only the head's ranges have their bytes now; the tail waits for another read.
    callState.PushDumpIO(tail);
    dumpIo = head;
  }
  // Counts within the dump buffer, where the pieces lie back to back whatever their file
  // positions: sizes 30 and 70 take bytes 0..30 and 30..100.
  int64_t place = 0;
  for (DataIO::Ptr data = dumpIo->TakeIO(); data; data = dumpIo->TakeIO()) {
    const int64_t size = data->GetToRead();
    // Each range gets a buffer of its own, since it keeps it until it is written.
    Buffer piece(new unsigned char[static_cast<size_t>(size)]);
    std::memcpy(piece.get(), buffer.get() + place, static_cast<size_t>(size));
    // The piece is reported at its full size, so ReadComplete does not split it again.
    MasterReadSuccess(callState, data, piece, size, std::string());
    place += size;
  }
}
