// Reading several record-store files of one key order as if they were one,
// and merging them into a new file.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "KManifest/recordstore/KRecordStoreAPI.h"
#include "KManifest/recordstore/KRecordStoreRead.h"
#include "KManifest/recordstore/KRecordStoreWrite.h"

namespace KRecordStore {

typedef std::vector<boost::shared_ptr<const Record>> RecordVector;
typedef std::vector<boost::shared_ptr<const KeyValueMap>> KeyValueMapVector;

// Reads a set of inputs in lock step; a subclass decides, from every input's
// current record, what each Read hands out.
class ReadMultiBase : public virtual CloseAPI {
 public:
  enum ErrorMode { ERROR_ANY_INPUT = 0, ERROR_FIRST_INPUT = 1 };

  struct ProcessState {
    RecordVector mInputs;
    boost::shared_ptr<const Record> mResumeRecord;
    bool mResumeDone = false;
    RecordVector mOutputs;
    bool mOutputReady = false;
  };

  explicit ReadMultiBase(int errorMode);
  ~ReadMultiBase() override {}

  // Starts a new read over already opened inputs (at least one).
  void Open(const std::vector<boost::shared_ptr<ReadAPI>>& readers);
  // Opens one reader of type ReadType per path, in order, every record of
  // every input carrying a correct CRC.
  template <class ReadType, class Iterator>
  KStatus Open(PrimaryKeyLess& less, Iterator first, Iterator end,
               KeyValueMapVector* headerValues = nullptr);

  KStatus Read(RecordVector* outputs);
  boost::shared_ptr<const Record> GetResumeRecord();
  KStatus Close() override;

 protected:
  virtual KStatus ProcessInputLocked(ProcessState* state) = 0;

 private:
  void OpenStartLocked();
  KStatus ReadOneLocked(size_t input);

  struct State {
    std::mutex mMutex;
    std::vector<boost::shared_ptr<ReadAPI>> mReaders;
    ProcessState mProcessState;
    KStatus mStatus = KStatus::_Success();
  };

  int mErrorMode;
  State mState;
};

template <class ReadType, class Iterator>
KStatus ReadMultiBase::Open(PrimaryKeyLess& less, Iterator first, Iterator end,
                            KeyValueMapVector* headerValues) {
  if (headerValues) headerValues->clear();
  std::lock_guard<std::mutex> lock(mState.mMutex);
  OpenStartLocked();
  for (; first != end && mState.mStatus.GetSuccess(); ++first) {
    const std::string path = *first;
    boost::shared_ptr<ReadType> reader =
        boost::make_shared<ReadType>(less, Record::CRC_INPUT_REQUIRED);
    boost::shared_ptr<KeyValueMap> header;
    KStatus status = reader->Open(path, headerValues ? &header : nullptr);
    if (status.GetSuccess()) {
      mState.mReaders.push_back(reader);
      if (headerValues) headerValues->push_back(header);
    } else {
      mState.mStatus = KStatus(status, "Open reader " + path);
    }
  }
  return mState.mStatus;
}

// Ordered merge: always hands out the record with the smallest key.
class ReadMerge : public ReadMultiBase, public ReadAPI {
 public:
  enum DuplicateMode { DUPLICATE_ERROR = 0, DUPLICATE_LAST_WINS = 1 };

  ReadMerge(const PrimaryKeyLess& less, int duplicateMode, int errorMode);

  using ReadMultiBase::Open;
  template <class ReadType, class Iterator>
  KStatus Open(Iterator first, Iterator end, KeyValueMapVector* headerValues = nullptr) {
    return ReadMultiBase::Open<ReadType>(mLess, first, end, headerValues);
  }
  KStatus Read(boost::shared_ptr<const Record>* record) override;
  using ReadMultiBase::Read;
  KStatus Close() override { return ReadMultiBase::Close(); }

 protected:
  KStatus ProcessInputLocked(ProcessState* state) override;

 private:
  PrimaryKeyLess mLess;
  int mDuplicateMode;
};

// Merges input files into a new record-store file.
class Merge : public virtual CloseAPI {
 public:
  typedef boost::function<KStatus(const std::vector<std::string>& inputPaths,
                                  const KeyValueMapVector& headerValues, KeyValueMap* merged)>
      HeaderMergeFunction;

  Merge(PrimaryKeyLess& less, int duplicateMode, int errorMode);
  ~Merge() override {}

  KStatus Open(const std::string& outputPath, const std::vector<std::string>& inputPaths,
               const HeaderMergeFunction& headerMerge);
  KStatus MergeOne(boost::shared_ptr<const Record>* record = nullptr);
  KStatus MergeRest();
  boost::shared_ptr<const Record> GetResumeRecord();
  KStatus Close() override;

 private:
  KStatus MergeOneLocked(boost::shared_ptr<const Record>* record);

  struct State {
    std::mutex mMutex;
    boost::shared_ptr<ReadMerge> mReader;
    boost::shared_ptr<const Record> mResumeRecord;
    boost::shared_ptr<WriteSequential> mWriter;
    std::string mPath;
    KStatus mStatus = KStatus::_Success();
  };

  PrimaryKeyLess mLess;
  int mDuplicateMode;
  int mErrorMode;
  State mState;
};

}  // namespace KRecordStore
