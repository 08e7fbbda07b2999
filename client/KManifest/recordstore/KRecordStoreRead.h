// The sequential reader: one record-store file from its header to its
// trailer, checking each line's CRC, the key order, the format version and
// the file digest as it goes.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include <boost/shared_ptr.hpp>

#include "KManifest/recordstore/KRecordStoreAPI.h"
#include "KManifest/recordstore/KRecordStoreCRCBatch.h"
#include "KManifest/recordstore/KRecordStoreDigest.h"
#include "KManifest/recordstore/KRecordStoreFile.h"
#include "KManifest/recordstore/KRecordStoreRecord.h"
#include "KManifest/recordstore/KRecordStoreRecordView.h"

namespace KRecordStore {

class ReadSequential : public ReadAPI {
 public:
  ReadSequential(const PrimaryKeyLess& less, Record::CRCInputMode crcMode);
  ~ReadSequential() override;
  ReadSequential(const ReadSequential&) = delete;
  ReadSequential& operator=(const ReadSequential&) = delete;

  // With unique keys, a payload key equal to the previous one is refused
  // like one that sorts before it (files whose records each name one thing,
  // such as manifests). Off by default: equal keys are handed out in turn.
  // Set before Open.
  void SetUniqueKeys(bool unique);
  // The owner promises that no two calls on this reader ever overlap: one
  // thread at a time, handed from thread to thread under a lock of the
  // owner's (as a sync session hands its manifest reader on with its work
  // lock). Read, ReadView and _GetLastLine then take no lock of the reader's
  // own, which costs about a tenth of a view's read. Off by default. Set
  // before Open.
  void SetCallsSerialised(bool serialised);

  std::string GetPath() override;
  // Opens the file and checks its header; hands out the header's user values.
  KStatus Open(std::string path, boost::shared_ptr<KeyValueMap>* headerValues);
  // The next payload record, or success with an empty pointer at the end.
  KStatus Read(boost::shared_ptr<const Record>* record) override;
  // The same next payload record as Read gives, shown without copies and
  // with the same checks made (RecordView says how long the view lasts);
  // success with a view that is not valid at the end. Read and ReadView may
  // be mixed on one reader.
  KStatus ReadView(RecordView* view);
  // The bytes of the line of the record that Read or ReadView handed out
  // last, without its line feed (a caller may write that record again
  // unchanged); empty when the last call handed out none. Valid until the
  // next Read, ReadView or Close.
  std::string_view _GetLastLine();
  KStatus Close() override;
  // Releases the file and hands out the trailer's user values; always succeeds.
  virtual KStatus Close(boost::shared_ptr<KeyValueMap>* trailerValues);

  static void _SetUserValues(const boost::shared_ptr<const Record>& record,
                             boost::shared_ptr<KeyValueMap>* values);

 private:
  // The next line and whether its CRC was checked in advance; false, with
  // mEOF or a failure in mStatus, when there is none to parse.
  bool NextLineLocked(const char** line, size_t* length, bool* crcChecked) {
    // The common case: a line of the batch in hand, before the trailer.
    LineCRCBatch& batch = mState.mCRCBatch;
    if (!batch.UsedUp() && mState.mStatus.GetSuccess() && !mState.mTrailer && !mState.mEOF) {
      *length = batch.NextLength();
      *crcChecked = batch.NextChecked();
      *line = mState.mStream->TakeLine(*length);
      return true;
    }
    return NextLineSlowlyLocked(line, length, crcChecked);
  }
  bool NextLineSlowlyLocked(const char** line, size_t* length, bool* crcChecked);
  KStatus ReadLocked(boost::shared_ptr<const Record>* record);
  // Parses one line into *record; true for a payload record that passed its
  // checks, false for a header or trailer (processed here) or a failure.
  bool ParseRecordLocked(const boost::shared_ptr<Record>& record, const char* line, size_t length,
                         bool crcChecked);
  // Whether a payload key may follow the last one; sets mStatus when not.
  bool AcceptOrderLocked(const std::string& key);
  // The last payload key, copied into mLastPayloadKey when it still lies in
  // the read buffer (before the buffer may move).
  void KeepLastKeyLocked() {
    if (mState.mLastKey.data() == mState.mLastPayloadKey.data()) return;
    _AssignBytes(&mState.mLastPayloadKey, mState.mLastKey.data(), mState.mLastKey.length());
    mState.mLastKey = mState.mLastPayloadKey;
  }
  void SetLastKeyLocked(const std::string& key) {
    _AssignBytes(&mState.mLastPayloadKey, key.data(), key.length());
    mState.mLastKey = mState.mLastPayloadKey;
  }
  void ProcessHeaderLocked(const boost::shared_ptr<const Record>& record);
  void ProcessTrailerLocked(const boost::shared_ptr<const Record>& record);
  void ProcessSha1Locked(const boost::shared_ptr<const Record>& record);
  std::string GetSha1Locked();

  struct State {
    std::mutex mMutex;
    std::string mPath;
    // The key of the payload record handed out last, for the order check of
    // the next: mLastKey shows it, either from mLastPayloadKey or, after a
    // view of a line, from the read buffer (until the buffer may move).
    std::string mLastPayloadKey;
    std::string_view mLastKey;
    bool mLastPayloadKeyValid = false;
    boost::shared_ptr<InputFile> mStream;
    FileDigest mSha1;
    KStatus mStatus = KStatus::_Success();
    boost::shared_ptr<const Record> mHeader;
    boost::shared_ptr<const Record> mTrailer;
    bool mEOF = false;
    std::string_view mLastLine;  // see _GetLastLine
    LineCRCBatch mCRCBatch;  // CRCs of the lines already in the read buffer
    // The payload record handed out last. When nobody else holds it by the
    // next Read (or the caller's pointer passed to it is the only other
    // holder), that record is parsed into again instead of a new one being made.
    boost::shared_ptr<Record> mLastHandedOut;
    boost::shared_ptr<Record> mSpare;  // such a record, waiting to be filled
    boost::shared_ptr<Record> mViewRecord;  // the general parse's record for ReadView
  };

  // The reader's own lock for a call that reads a record: none when the
  // owner serialises the calls.
  std::unique_lock<std::mutex> LockForRead() {
    std::unique_lock<std::mutex> lock(mState.mMutex, std::defer_lock);
    if (!mCallsSerialised) lock.lock();
    return lock;
  }

  PrimaryKeyLess mLess;
  Record::CRCInputMode mCRCInputMode;
  bool mUniqueKeys = false;
  bool mCallsSerialised = false;
  State mState;
};

}  // namespace KRecordStore
