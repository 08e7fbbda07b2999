/*
 * Merges sorted record files through one slot per input. ReadMultiBase::Read fills the empty
 * slots, then lets ProcessInputLocked choose an output or ask for another round; ReadMerge picks
 * the smallest key and empties its slot, so only that input is read next time. Merge passes each
 * record from a ReadMerge to a WriteSequential, one per MergeOne or until the end in MergeRest.
 * Statuses are sticky: after a failure, further reads and merges do nothing but return it. Success
 * without a record means the end.
 */
#include "KManifest/recordstore/KRecordStoreMerge.h"

#include <cerrno>

#include "platform/kassert.h"

namespace KRecordStore {

// ---------------------------------------------------------------- ReadMultiBase

ReadMultiBase::ReadMultiBase(int errorMode) : mErrorMode(errorMode) {}

void ReadMultiBase::OpenStartLocked() {
  // A reader set must be closed before another is opened, since Close is what empties mReaders.
  kassert(mState.mReaders.empty());
  mState.mProcessState.mInputs.clear();
  mState.mProcessState.mOutputs.clear();
  mState.mProcessState.mOutputReady = false;
  mState.mStatus = KStatus::_Success();
}

void ReadMultiBase::Open(const std::vector<boost::shared_ptr<ReadAPI>>& readers) {
  kassert(!readers.empty());
  std::lock_guard<std::mutex> lock(mState.mMutex);
  OpenStartLocked();
  mState.mReaders = readers;
}

KStatus ReadMultiBase::ReadOneLocked(size_t input) {
  kassert(!mState.mProcessState.mInputs[input]);
  KStatus status = mState.mReaders[input]->Read(&mState.mProcessState.mInputs[input]);
  // With ERROR_FIRST_INPUT, a failure of input 0 stops the read, while a failure of a later input
  // only leaves its slot empty, so that input counts as ended and the rest carry on.
  if (mErrorMode == ERROR_ANY_INPUT || (mErrorMode == ERROR_FIRST_INPUT && input == 0))
    mState.mStatus = status;
  else if (!status.GetSuccess())
    mState.mProcessState.mInputs[input].reset();
  return mState.mStatus;
}

KStatus ReadMultiBase::Read(RecordVector* outputs) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  kassert(!mState.mReaders.empty());
  ProcessState& ps = mState.mProcessState;
  const size_t count = mState.mReaders.size();
  ps.mInputs.resize(count);
  while (mState.mStatus.GetSuccess() && !ps.mOutputReady) {
    if (ps.mInputs.size() != count) ps.mInputs.resize(count);
    size_t ended = 0;
    for (size_t i = 0; i < count && mState.mStatus.GetSuccess(); ++i) {
      if (ps.mInputs[i]) continue;
      ReadOneLocked(i);
      if (!ps.mInputs[i]) ++ended;
      if (i + 1 == count && !ps.mResumeDone) {
        // Remembers the newest record of the last input. If that input gives K1, K2 and then ends
        // or fails, K2 stays as the resume record. Holding the pointer also keeps ReadSequential
        // from parsing its next line into this record.
        if (mState.mStatus.GetSuccess() && ps.mInputs[i])
          ps.mResumeRecord = ps.mInputs[i];
        else
          ps.mResumeDone = true;
      }
    }
    // A failed pass may leave slots unread, so choosing a smallest key from them could skip a
    // record.
    if (!mState.mStatus.GetSuccess()) break;
    // An empty vector, rather than a vector of empty slots, tells ProcessInputLocked that no input
    // has a record left.
    if (ended == count) ps.mInputs.clear();
    mState.mStatus = ProcessInputLocked(&ps);
  }
  if (mState.mStatus.GetSuccess()) {
    kassert(ps.mOutputReady);
    // The swap followed by the clear also drops whatever the caller's vector held before; on
    // failure that vector is left untouched.
    outputs->swap(ps.mOutputs);
    ps.mOutputs.clear();
    ps.mOutputReady = false;
  }
  return mState.mStatus;
}

// Stays empty until the last input has ended or failed, because before that a later record could
// still replace the candidate.
boost::shared_ptr<const Record> ReadMultiBase::GetResumeRecord() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  if (mState.mProcessState.mResumeDone) return mState.mProcessState.mResumeRecord;
  return boost::shared_ptr<const Record>();
}

KStatus ReadMultiBase::Close() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  // Every reader is closed even when an earlier one fails, and the first failure is the one kept.
  for (boost::shared_ptr<ReadAPI>& reader : mState.mReaders) {
    KStatus status = reader->Close();
    reader.reset();
    if (mState.mStatus.GetSuccess()) mState.mStatus = status;
  }
  mState.mReaders.clear();
  return mState.mStatus;
}

// ---------------------------------------------------------------- ReadMerge

ReadMerge::ReadMerge(const PrimaryKeyLess& less, int duplicateMode, int errorMode)
    : ReadMultiBase(errorMode), mLess(less), mDuplicateMode(duplicateMode) {}

// Runs with the base's mutex held, so it must not call the public methods, which lock it again.
KStatus ReadMerge::ProcessInputLocked(ProcessState* ps) {
  KStatus result = KStatus::_Success();
  kassert(!ps->mOutputReady);
  ps->mOutputReady = true;
  ps->mOutputs.clear();
  size_t smallest = 0;
  bool found = false;
  for (size_t i = 0; i < ps->mInputs.size() && result.GetSuccess() && ps->mOutputReady; ++i) {
    const boost::shared_ptr<const Record>& record = ps->mInputs[i];
    if (!record) continue;
    if (!found || mLess(*record, *ps->mInputs[smallest])) {
      smallest = i;
      // Neither key sorts before the other, so they are equal. Only records of different inputs
      // meet here, as each input has one slot.
      found = true;
    } else if (!mLess(*ps->mInputs[smallest], *record)) {
      // The later input wins. With keys A, A, B in slots 0 to 2, slot 0 is emptied and no output
      // is ready; the base refills slot 0, say with C, and the next round hands out A from slot 1.
      if (mDuplicateMode == DUPLICATE_LAST_WINS) {
        ps->mInputs[smallest].reset();
        smallest = i;
        ps->mOutputReady = false;
      } else if (mDuplicateMode == DUPLICATE_ERROR) {
        ps->mOutputReady = false;
        const std::string q("\"");
        result = KStatus(KStatus::kDuplicate,
                         "Duplicate records with primary key " + q + record->GetPrimaryKey() + q +
                             ": " + q + ps->mInputs[smallest]->GetPrintable() + q + " and " + q +
                             record->GetPrintable() + q,
                         EINVAL);
      }
    }
  }
  // With no slots at all, the output counts as ready but stays empty, which is how the end reaches
  // the caller.
  if (result.GetSuccess() && ps->mOutputReady && !ps->mInputs.empty()) {
    kassert(found);
    ps->mOutputs.push_back(ps->mInputs[smallest]);
    ps->mInputs[smallest].reset();
  }
  return result;
}

KStatus ReadMerge::Read(boost::shared_ptr<const Record>* record) {
  RecordVector outputs;
  KStatus status = ReadMultiBase::Read(&outputs);
  if (status.GetSuccess() && !outputs.empty()) {
    kassert(outputs.size() == 1);
    *record = outputs[0];
  } else {
    record->reset();
  }
  return status;
}

// ---------------------------------------------------------------- Merge

Merge::Merge(PrimaryKeyLess& less, int duplicateMode, int errorMode)
    : mLess(less), mDuplicateMode(duplicateMode), mErrorMode(errorMode) {}

KStatus Merge::Open(const std::string& outputPath, const std::vector<std::string>& inputPaths,
                    const HeaderMergeFunction& headerMerge) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  mState.mReader.reset();
  mState.mResumeRecord.reset();
  mState.mWriter.reset();
  mState.mPath.clear();
  mState.mStatus = KStatus::_Success();
  mState.mWriter = boost::make_shared<WriteSequential>(mLess, Record::CRC_OUTPUT_ENABLED);
  mState.mReader = boost::make_shared<ReadMerge>(mLess, mDuplicateMode, mErrorMode);
  KeyValueMapVector headers;
  mState.mStatus = mState.mReader->Open<ReadSequential>(inputPaths.begin(), inputPaths.end(),
                                                        headerMerge ? &headers : nullptr);
  KeyValueMap merged;
  if (mState.mStatus.GetSuccess() && headerMerge)
    mState.mStatus = headerMerge(inputPaths, headers, &merged);
  // The output is opened only after the inputs have opened and their headers have merged, so a bad
  // input never gets as far as the writer's Open.
  if (mState.mStatus.GetSuccess()) {
    KStatus status = mState.mWriter->Open(outputPath, headerMerge ? &merged : nullptr);
    if (status.GetSuccess())
      mState.mPath = outputPath;
    else
      mState.mStatus = KStatus(status, "Open writer " + outputPath);
  }
  return mState.mStatus;
}

KStatus Merge::MergeOneLocked(boost::shared_ptr<const Record>* out) {
  boost::shared_ptr<const Record> record;
  if (mState.mStatus.GetSuccess()) {
    KStatus status = mState.mReader->Read(&record);
    if (!status.GetSuccess()) mState.mStatus = KStatus(status, "Merge read");
  }
  if (mState.mStatus.GetSuccess() && record) {
    KStatus status = mState.mWriter->Write(record);
    if (!status.GetSuccess()) mState.mStatus = KStatus(status, "Merge write " + mState.mPath);
  }
  // The record is handed out even when writing it failed, so callers must check the status as well
  // as the pointer.
  if (out) *out = record;
  return mState.mStatus;
}

KStatus Merge::MergeOne(boost::shared_ptr<const Record>* record) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  return MergeOneLocked(record);
}

KStatus Merge::MergeRest() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  boost::shared_ptr<const Record> record;
  // Both conditions are needed: an empty record ends a complete merge, and a failed write still
  // leaves a record set.
  do {
    MergeOneLocked(&record);
  } while (record && mState.mStatus.GetSuccess());
  return mState.mStatus;
}

boost::shared_ptr<const Record> Merge::GetResumeRecord() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  if (!mState.mResumeRecord && mState.mReader)
    mState.mResumeRecord = mState.mReader->GetResumeRecord();
  return mState.mResumeRecord;
}

KStatus Merge::Close() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  if (mState.mStatus.GetSuccess() && mState.mReader) {
    KStatus status = mState.mReader->Close();
    if (!status.GetSuccess()) mState.mStatus = KStatus(status, "Close reader");
  }
  // Taken before the reader is released, so GetResumeRecord still answers after Close.
  if (mState.mReader) mState.mResumeRecord = mState.mReader->GetResumeRecord();
  mState.mReader.reset();
  // The writer is closed only if everything before succeeded; after a failure it is just released.
  if (mState.mWriter && mState.mStatus.GetSuccess())
    mState.mStatus = KStatus(mState.mWriter->Close(), "Close writer " + mState.mPath);
  mState.mWriter.reset();
  return mState.mStatus;
}

}  // namespace KRecordStore
