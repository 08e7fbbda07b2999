#include "KManifest/recordstore/KRecordStoreRead.h"

#include <cerrno>
#include <utility>

#include "platform/TovriException.h"
#include "platform/kassert.h"

namespace KRecordStore {

namespace {

KStatus Malformed(const std::string& description, int error) {
  return KStatus(KStatus::kMalformed, description, error);
}

}  // namespace

ReadSequential::ReadSequential(const PrimaryKeyLess& less, Record::CRCInputMode crcMode)
    : mLess(less), mCRCInputMode(crcMode) {
  // The digest's compression runs beside the parsing of the next lines.
  mState.mSha1.SetBackground(true);
}

ReadSequential::~ReadSequential() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  mState.mStream.reset();
}

void ReadSequential::SetUniqueKeys(bool unique) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  mUniqueKeys = unique;
}

void ReadSequential::SetCallsSerialised(bool serialised) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  mCallsSerialised = serialised;
}

std::string ReadSequential::GetPath() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  return mState.mPath;
}

void ReadSequential::_SetUserValues(const boost::shared_ptr<const Record>& record,
                                    boost::shared_ptr<KeyValueMap>* values) {
  if (!values) return;
  if (!record)
    *values = boost::make_shared<KeyValueMap>();
  else
    *values = record->GetUserValues();
}

KStatus ReadSequential::Open(std::string path, boost::shared_ptr<KeyValueMap>* headerValues) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  kassert(!mState.mStream);
  mState.mPath = path;
  mState.mLastPayloadKey.clear();
  mState.mLastKey = mState.mLastPayloadKey;
  mState.mLastPayloadKeyValid = false;
  mState.mSha1.Init();
  mState.mStatus = KStatus::_Success();
  mState.mHeader.reset();
  mState.mTrailer.reset();
  mState.mEOF = false;
  mState.mCRCBatch.Clear();
  errno = 0;
  mState.mStream = boost::make_shared<InputFile>();
  if (!mState.mStream->Open(path)) {
    const int error = errno;
    mState.mStatus = KStatus(KStatus::kIOError,
                             "Failed to open " + path + ": " + Tovri::ErrorToKString(error), error);
  } else {
    ReadLocked(nullptr);
    if (mState.mStatus.GetSuccess() && !mState.mHeader)
      mState.mStatus = Malformed(path + " did not start with header", EINVAL);
  }
  _SetUserValues(mState.mHeader, headerValues);
  return mState.mStatus;
}

bool ReadSequential::NextLineSlowlyLocked(const char** line, size_t* length, bool* crcChecked) {
  kassert(mState.mStream);
  if (!mState.mStatus.GetSuccess() || mState.mEOF) return false;
  // The whole lines already in the buffer are split and their CRCs checked
  // together; the line that runs past the buffer's end is read on its own.
  LineCRCBatch& batch = mState.mCRCBatch;
  if (batch.UsedUp()) {
    const char* pending;
    size_t pendingLength;
    mState.mStream->PendingLines(&pending, &pendingLength);
    if (pendingLength) batch.Check(pending, pendingLength, mCRCInputMode != Record::CRC_INPUT_IGNORED);
  }
  errno = 0;
  *crcChecked = false;
  InputFile::LineResult got = InputFile::LINE_OK;
  if (!batch.UsedUp()) {
    *length = batch.NextLength();
    *crcChecked = batch.NextChecked();
    *line = mState.mStream->TakeLine(*length);
  } else {
    KeepLastKeyLocked();
    got = mState.mStream->NextLine(line, length);
  }
  const int error = errno;
  if (got == InputFile::LINE_EOF) {
    mState.mEOF = true;
    if (!mState.mTrailer)
      mState.mStatus = Malformed("EOF reading " + mState.mPath + " without trailer: " +
                                     Tovri::ErrorToKString(error),
                                 error);
    return false;
  }
  if (got == InputFile::LINE_ERROR) {
    mState.mStatus = KStatus(KStatus::kIOError,
                             "Failed to read " + mState.mPath + ": " + Tovri::ErrorToKString(error),
                             error);
    return false;
  }
  if (mState.mTrailer) {
    mState.mStatus = Malformed(mState.mPath + " has data after trailer", error);
    return false;
  }
  return true;
}

KStatus ReadSequential::ReadLocked(boost::shared_ptr<const Record>* record) {
  boost::shared_ptr<const Record> result;
  const char* line = nullptr;
  size_t length = 0;
  bool crcChecked = false;
  if (NextLineLocked(&line, &length, &crcChecked)) {
    boost::shared_ptr<Record> parsed;
    parsed.swap(mState.mSpare);
    if (!parsed) parsed = boost::make_shared<Record>();
    if (ParseRecordLocked(parsed, line, length, crcChecked)) {
      mState.mLastHandedOut = parsed;
      result = std::move(parsed);
    }
  }
  if (record) *record = std::move(result);
  return mState.mStatus;
}

bool ReadSequential::ParseRecordLocked(const boost::shared_ptr<Record>& record, const char* line, size_t length,
                                       bool crcChecked) {
  kassert(mState.mStatus.GetSuccess());
  bool internalType = false;
  if (!record->_ParseLine(line, length, mCRCInputMode, _fileSha1HashKey, nullptr, crcChecked, &mState.mStatus,
                          &mState.mSha1, &internalType))
    return false;
  if (!internalType) {
    if (!mLess._AcceptsRecordQuickly(*record)) {
      mState.mStatus = mLess.ValidateRecord(*record);
      if (!mState.mStatus.GetSuccess()) return false;
    }
    mState.mLastLine = std::string_view(line, length);
    return true;
  }
  boost::shared_ptr<Value> type = record->GetValue(_internalTypeKey);
  std::string typeText;
  mState.mStatus = type->Get(&typeText);
  if (mState.mStatus.GetSuccess()) {
    if (typeText == _internalTypeHeader)
      ProcessHeaderLocked(record);
    else if (typeText == _internalTypeTrailer)
      ProcessTrailerLocked(record);
  }
  return false;
}

void ReadSequential::ProcessHeaderLocked(const boost::shared_ptr<const Record>& record) {
  kassert(mState.mStatus.GetSuccess() && record->GetValid());
  if (mState.mHeader) {
    mState.mStatus = Malformed(mState.mPath + " had second header", EINVAL);
    return;
  }
  mState.mHeader = record;
  boost::shared_ptr<Value> version = record->GetValue(_headerVersionKey);
  if (!version) return;
  std::string text;
  mState.mStatus = version->Get(&text);
  if (mState.mStatus.GetSuccess() && text != _currentVersion)
    mState.mStatus = Malformed(
        mState.mPath + " is version " + text + " but only " + _currentVersion + " is supported", EINVAL);
}

void ReadSequential::ProcessTrailerLocked(const boost::shared_ptr<const Record>& record) {
  kassert(mState.mStatus.GetSuccess() && record->GetValid());
  mState.mTrailer = record;
  ProcessSha1Locked(record);
}

void ReadSequential::ProcessSha1Locked(const boost::shared_ptr<const Record>& record) {
  kassert(mState.mStatus.GetSuccess() && record->GetValid());
  boost::shared_ptr<Value> stored = record->GetValue(_fileSha1HashKey);
  if (!stored) return;
  std::string storedText;
  mState.mStatus = stored->Get(&storedText);
  const std::string computed = GetSha1Locked();
  if (mState.mStatus.GetSuccess() && storedText != computed)
    mState.mStatus =
        Malformed(mState.mPath + " had sha1 mismatch " + storedText + " not " + computed, EINVAL);
}

std::string ReadSequential::GetSha1Locked() { return mState.mSha1.FinalHex(); }

KStatus ReadSequential::Read(boost::shared_ptr<const Record>* record) {
  kassert(record);
  const std::unique_lock<std::mutex> lock = LockForRead();
  kassert(mState.mStream);
  // The common case: the caller hands back the record it got last, and
  // nobody but the caller and this reader holds it. The next payload line is
  // parsed into it where it stands, both pointers kept as they are (no
  // reference counts touched). Any other line ends this way: the record is
  // given up as below.
  if (*record && record->get() == mState.mLastHandedOut.get() && mState.mLastHandedOut.use_count() == 2) {
    const char* line;
    size_t length;
    bool crcChecked;
    if (NextLineLocked(&line, &length, &crcChecked) &&
        ParseRecordLocked(mState.mLastHandedOut, line, length, crcChecked)) {
      const std::string& key = mState.mLastHandedOut->GetPrimaryKey();
      if (AcceptOrderLocked(key))
        SetLastKeyLocked(key);
      else
        record->reset();
      return mState.mStatus;
    }
    // A header, trailer or other record of the store's own was parsed into
    // it (and may be kept), or the file ended or failed.
    record->reset();
    mState.mLastHandedOut.reset();
    if (!mState.mStatus.GetSuccess() || mState.mEOF) return mState.mStatus;
  }
  // The caller gives up what its pointer holds (it is overwritten below in
  // any case). The record handed out last is refilled with the next line
  // when nobody else holds it any more.
  if (*record && record->get() == mState.mLastHandedOut.get()) record->reset();
  if (mState.mLastHandedOut && mState.mLastHandedOut.use_count() == 1)
    mState.mSpare.swap(mState.mLastHandedOut);
  mState.mLastHandedOut.reset();
  mState.mLastLine = std::string_view();
  do {
    ReadLocked(record);
  } while (!*record && !mState.mEOF && mState.mStatus.GetSuccess());
  if (mState.mStatus.GetSuccess() && *record) {
    const std::string& key = (*record)->GetPrimaryKey();
    if (AcceptOrderLocked(key)) {
      SetLastKeyLocked(key);
    } else {
      record->reset();
      mState.mLastLine = std::string_view();
    }
  }
  return mState.mStatus;
}

bool ReadSequential::AcceptOrderLocked(const std::string& key) {
  KeepLastKeyLocked();
  if (mState.mLastPayloadKeyValid && mLess(key, mState.mLastPayloadKey)) {
    mState.mStatus = Malformed(mState.mPath + " had " + mState.mLastPayloadKey + " before " + key, EINVAL);
    return false;
  }
  if (mUniqueKeys && mState.mLastPayloadKeyValid && !mLess(mState.mLastPayloadKey, key)) {
    mState.mStatus = Malformed(mState.mPath + " had " + key + " twice", EINVAL);
    return false;
  }
  mState.mLastPayloadKeyValid = true;
  return true;
}

KStatus ReadSequential::ReadView(RecordView* view) {
  kassert(view);
  const std::unique_lock<std::mutex> lock = LockForRead();
  kassert(mState.mStream);
  view->Clear();
  mState.mLastLine = std::string_view();
  const char* line;
  size_t length;
  bool crcChecked;
  // The CRC field that LineCRCBatch checked: ',' key '=' eight digits.
  const size_t kCRCField = _recordCRCKey.length() + 10;
  while (NextLineLocked(&line, &length, &crcChecked)) {
    // A line of the common shape is shown where it stands: the checks of the
    // general parse hold for it without being made again, and its hash form
    // is the line with the CRC digits as '0's. Its key, checked and in order,
    // stays in the read buffer for the next record's order check.
    if (crcChecked && length > kCRCField && view->_ShowSimpleLine(line, length - kCRCField) &&
        mLess._AcceptsNextKeyQuickly(mState.mLastKey, mState.mLastPayloadKeyValid, mUniqueKeys,
                                     view->GetPrimaryKey())) {
      mState.mSha1.UpdateZeroTail(line, length - 8, 8);
      mState.mLastLine = std::string_view(line, length);
      mState.mLastKey = view->GetPrimaryKey();
      mState.mLastPayloadKeyValid = true;
      view->_SetValid();
      return mState.mStatus;
    }
    // Any other line, and one whose key the quick check did not accept, goes
    // through the general parse, into a record of the reader's own (made
    // again when a header or trailer kept the last one), and the full checks.
    boost::shared_ptr<Record>& record = mState.mViewRecord;
    if (!record || record.use_count() != 1) record = boost::make_shared<Record>();
    if (ParseRecordLocked(record, line, length, crcChecked)) {
      const std::string& key = record->GetPrimaryKey();
      if (!AcceptOrderLocked(key)) break;
      SetLastKeyLocked(key);
      view->_ShowRecord(*record);
      view->_ShowPrimaryKey(mState.mLastPayloadKey);
      view->_SetValid();
      return mState.mStatus;
    }
    view->Clear();
  }
  view->Clear();
  mState.mLastLine = std::string_view();
  return mState.mStatus;
}

std::string_view ReadSequential::_GetLastLine() {
  const std::unique_lock<std::mutex> lock = LockForRead();
  return mState.mLastLine;
}

KStatus ReadSequential::Close() { return Close(nullptr); }

KStatus ReadSequential::Close(boost::shared_ptr<KeyValueMap>* trailerValues) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  _SetUserValues(mState.mTrailer, trailerValues);
  mState.mStream.reset();
  mState.mCRCBatch.Clear();
  mState.mLastLine = std::string_view();
  mState.mLastHandedOut.reset();
  mState.mSpare.reset();
  mState.mViewRecord.reset();
  return KStatus::_Success();
}

}  // namespace KRecordStore
