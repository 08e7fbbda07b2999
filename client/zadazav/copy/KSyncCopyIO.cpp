/*
 * Builds the read units of a copy, carries read data into them, and cuts them when a read comes
 * back short. A master read goes through its handler, which receives the unit itself; SetWrite
 * then turns a data unit into something that can be written. A dump unit first collects data units
 * whose dump bytes adjoin, then hands them out again in the same order, and the first hand-out
 * ends the collecting. Splitting makes new units and gives them the old handler.
 */
#include "zadazav/copy/KSyncCopyIO.h"

#include <utility>

#include "zadazav/copy/KSyncCopyAssert.h"

typedef KSyncCopyScope::CopyFile CopyFile;

// ---------------------------------------------------------------- IO

CopyFile::IO::IO(Type type, ReadSuccessHandler handler, int64_t pos, int64_t toRead)
    : mType(type), mReadSuccess(std::move(handler)), mPos(pos), mToRead(toRead) {}

CopyFile::IO::~IO() {}

void CopyFile::IO::ReadSuccess(CallState& callState, const Buffer& buffer, int64_t length,
                               const std::string& chunkSha1) {
  // The handler gets a shared pointer to this unit, so the unit must already be owned by one when
  // this is called.
  mReadSuccess(callState, shared_from_this(), buffer, length, chunkSha1);
}

// ---------------------------------------------------------------- DataIO

CopyFile::DataIO::DataIO(const State& state, ReadSuccessHandler handler, int64_t pos, int64_t toRead, FirstIO first,
                         FinalIO final)
    : IO(TYPE_DATA, std::move(handler), pos, toRead),
      mState(state),
      mFirst(first),
      mFinal(final),
      mToWrite(0),
      mDataUploaded(0) {}

CopyFile::DataIO::DataIO(const State& state, ReadSuccessHandler handler, const KChangeList::Change& change,
                         FirstIO first)
    : IO(TYPE_DATA, std::move(handler), change.GetOffset(), change.GetLength()),
      mState(state),
      mFirst(first),
      mFinal(change.GetFinal() != KChangeList::FINAL_NO ? FINAL_IO_ON : FINAL_IO_OFF),
      mChange(change),
      mToWrite(0),
      mDataUploaded(0) {}

CopyFile::DataIO::~DataIO() {}

void CopyFile::DataIO::SetWrite(const Buffer& buffer, int64_t length, const SetInfoCallback& setInfo,
                                const std::string& chunkSha1) {
  mBuffer = buffer;
  mToWrite = length;
  mSetInfoCallback = setInfo;
  // Drops the information computed from an earlier callback, so that GetSetInfo asks the new one.
  mSetInfo.reset();
  mChunkSha1 = chunkSha1;
}

SyncObjectInfo::Ptr CopyFile::DataIO::GetSetInfo() {
  // A callback that returns empty is not remembered as having run: the next call asks it again.
  if (!mSetInfo && mSetInfoCallback) mSetInfo = mSetInfoCallback(mState);
  return mSetInfo;
}

// For example, a range at 1000 of 300 bytes cut at 100 gives 1000 to 1100 and 1100 to 1300. With a
// change record, offsets, lengths and the final mark come from the split records instead.
void CopyFile::DataIO::Split(Ptr* head, Ptr* tail, int64_t length) const {
  kcopy_assert(0 < length);
  kcopy_assert(length < GetToRead());
  if (!mChange) {
    *head = std::make_shared<DataIO>(mState, GetReadSuccess(), GetPos(), length, mFirst, FINAL_IO_OFF);
    *tail = std::make_shared<DataIO>(mState, GetReadSuccess(), GetPos() + length, GetToRead() - length, FIRST_IO_OFF,
                                     mFinal);
    return;
  }
  KChangeList::Change headChange, tailChange;
  mChange->Split(&headChange, &tailChange, length);
  *head = std::make_shared<DataIO>(mState, GetReadSuccess(), headChange, mFirst);
  *tail = std::make_shared<DataIO>(mState, GetReadSuccess(), tailChange, FIRST_IO_OFF);
}

// ---------------------------------------------------------------- DumpIO

CopyFile::DumpIO::DumpIO(const ReadSuccessHandler& handler, int64_t pos)
    : IO(TYPE_DUMP, handler, pos, 0), mState(STATE_ADD) {}

CopyFile::DumpIO::~DumpIO() {}

CopyFile::DumpIO::Ptr CopyFile::DumpIO::_Create(const ReadSuccessHandler& handler, const DataIO::Ptr& data) {
  if (!data || !data->GetToRead() || !data->GetHasDump()) return Ptr();
  // The read starts with zero bytes at the range's own dump position, so the first AddIO finds it
  // adjoining and sets the length.
  Ptr dump = std::make_shared<DumpIO>(handler, data->GetDumpPos());
  const bool added = dump->AddIO(data);
  kcopy_assert(added);
  return dump;
}

bool CopyFile::DumpIO::AddIO(const DataIO::Ptr& data) {
  kcopy_assert(mState == STATE_ADD);
  // A read at 500 that holds 40 bytes accepts only a range whose dump data start at 540; a gap or
  // an overlap is refused and changes nothing.
  if (!data || !data->GetHasDump() || data->GetDumpPos() != GetPos() + GetToRead()) return false;
  mIos.push_back(data);
  Extend(data->GetToRead());
  return true;
}

CopyFile::DataIO::Ptr CopyFile::DumpIO::TakeIO() {
  // Closes the read to AddIO even when nothing is queued; GetToRead keeps the full length as
  // ranges leave.
  mState = STATE_TAKE;
  if (mIos.empty()) return DataIO::Ptr();
  DataIO::Ptr front = mIos.front();
  mIos.pop_front();
  return front;
}

// For example, a read at 100 feeds ranges of 50 and 50 bytes and returns 70: splitPos is 170, the
// first range goes whole to the head, and the second is cut into 20 bytes for the head and 30 for
// the tail.
bool CopyFile::DumpIO::Split(Ptr* head, Ptr* tail, int64_t length) {
  kcopy_assert(0 < length);
  kcopy_assert(length < GetToRead());
  kcopy_assert(!mIos.empty());
  kcopy_assert(mIos.front()->GetChange() != boost::none &&
               mIos.front()->GetChange().get().GetDumpOffset() == GetPos());
  const int64_t splitPos = GetPos() + length;
  *head = std::make_shared<DumpIO>(GetReadSuccess(), GetPos());

  // Whole ranges that the read returned go to the head.
  DataIO::Ptr dataLhs = TakeIO();
  while (dataLhs && dataLhs->GetHasDump() && dataLhs->GetDumpReadEnd() <= splitPos) {
    const bool added = (*head)->AddIO(dataLhs);
    kcopy_assert(added);
    dataLhs = TakeIO();
  }
  // The read was shorter than the ranges' total, so at least one range is left over here.
  kcopy_assert(dataLhs && dataLhs->GetHasDump());

  // A range the read returned only in part is cut at the split position.
  bool cut = false;
  DataIO::Ptr goesOn = dataLhs;
  // A range starting exactly at the split position moves whole to the tail, and the result is
  // false.
  if (dataLhs->GetDumpPos() < splitPos) {
    DataIO::Ptr part;
    dataLhs->Split(&part, &goesOn, splitPos - dataLhs->GetDumpPos());
    const bool added = (*head)->AddIO(part);
    kcopy_assert(added);
    cut = true;
  }

  *tail = std::make_shared<DumpIO>(GetReadSuccess(), splitPos);
  for (DataIO::Ptr dataRhs = goesOn; dataRhs; dataRhs = TakeIO()) {
    kcopy_assert(dataRhs->GetHasDump());
    const bool added = (*tail)->AddIO(dataRhs);
    kcopy_assert(added);
  }
  return cut;
}
