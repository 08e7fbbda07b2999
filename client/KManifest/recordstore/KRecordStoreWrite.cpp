/*
 * Writes a record file front to back: a header, payload records in key order, and a trailer
 * holding the SHA-1 of every line's hash form, line feeds left out. One mutex guards the state,
 * and the helpers ending in Locked expect it held. The first failure stays in mStatus until the
 * next Open and stops later writes. Ready-encoded lines may gather in mHeld; they enter the digest
 * when held, so they must reach the file before any other line does.
 */
#include "KManifest/recordstore/KRecordStoreWrite.h"

#include <cerrno>

#include "platform/TovriException.h"
#include "platform/kassert.h"

namespace KRecordStore {

namespace {

KStatus IOFailure(const char* what, const std::string& path, int error) {
  return KStatus(KStatus::kIOError, std::string(what) + path + ": " + Tovri::ErrorToKString(error),
                 error);
}

}  // namespace

WriteSequential::WriteSequential(const PrimaryKeyLess& less, Record::CRCOutputMode crcMode)
    : mLess(less), mCRCOutputMode(crcMode) {}

// Closes without a trailer and without writing held lines; only Close completes a file.
WriteSequential::~WriteSequential() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  mState.mStream.reset();
}

std::string WriteSequential::GetPath() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  return mState.mPath;
}

boost::shared_ptr<Record> WriteSequential::_CreateHeader(const KeyValueMap* headerValues) {
  boost::shared_ptr<Record> header = boost::make_shared<Record>(_headerPrimaryKey);
  header->SetValue(_internalTypeKey, _internalTypeHeader);
  header->SetValue(_headerVersionKey, _GetCurrentVersionString());
  if (headerValues) header->MergeUserValues(*headerValues);
  return header;
}

// The digest field starts as forty zeros, because the trailer is itself hashed in that form before
// Close puts in the real digest.
boost::shared_ptr<Record> WriteSequential::_CreateTrailer(const KeyValueMap* trailerValues) {
  boost::shared_ptr<Record> trailer = boost::make_shared<Record>(_trailerPrimaryKey);
  trailer->SetValue(_internalTypeKey, _internalTypeTrailer);
  trailer->SetValue(_fileSha1HashKey, _sha1HashZeroes);
  if (trailerValues) trailer->MergeUserValues(*trailerValues);
  return trailer;
}

KStatus WriteSequential::Open(const std::string& path, const KeyValueMap* headerValues) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  kassert(!mState.mStream);
  mState.mPath = path;
  mState.mLastPayloadKey.clear();
  mState.mLastPayloadKeyValid = false;
  mState.mSha1.Init();
  mState.mStatus = KStatus::_Success();
  // Cleared first, so that a failure that sets no errno is not reported with a stale code.
  errno = 0;
  mState.mStream = boost::make_shared<OutputFile>();
  // A failed open leaves mStream set, so Close must still come before the next Open.
  if (!mState.mStream->Open(path)) {
    mState.mStatus = IOFailure("Failed to open ", path, errno);
  } else {
    WriteLocked(_CreateHeader(headerValues), WRITE_SHA1_UPDATE);
  }
  return mState.mStatus;
}

KStatus WriteSequential::Write(const boost::shared_ptr<const Record>& record) {
  kassert(record->GetValid());
  std::lock_guard<std::mutex> lock(mState.mMutex);
  // Equal keys may follow each other; only a step backwards trips this. In plain byte order, after
  // "b" another "b" passes and "a" does not.
  kassert(!mState.mLastPayloadKeyValid || !mLess(record->GetPrimaryKey(), mState.mLastPayloadKey));
  if (mState.mStatus.GetSuccess()) WriteLocked(record, WRITE_SHA1_UPDATE);
  if (mState.mStatus.GetSuccess()) {
    mState.mLastPayloadKey = record->GetPrimaryKey();
    mState.mLastPayloadKeyValid = true;
  }
  return mState.mStatus;
}

// Lines held earlier go out first, in the same write as this one.
KStatus WriteSequential::WriteEncoded(const std::string& key, std::string_view line) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  if (!mState.mStatus.GetSuccess()) return mState.mStatus;
  HoldEncodedLocked(key, line);
  FlushLocked();
  return mState.mStatus;
}

KStatus WriteSequential::HoldEncoded(const std::string& key, std::string_view line) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  if (mState.mStatus.GetSuccess()) HoldEncodedLocked(key, line);
  return mState.mStatus;
}

KStatus WriteSequential::Flush() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  FlushLocked();
  return mState.mStatus;
}

// The line comes without its line feed and must end in its eight CRC digits. The key must be the
// line's own primary key; it is not compared with the text, yet the order check relies on it.
void WriteSequential::HoldEncodedLocked(const std::string& key, std::string_view line) {
  kassert(mCRCOutputMode == Record::CRC_OUTPUT_ENABLED && line.length() > _crcZeroes.length());
  kassert(!mState.mLastPayloadKeyValid || !mLess(key, mState.mLastPayloadKey));
  kassert(mState.mStream);
  // The hash form and the line as in WriteLocked.
  const size_t crcAt = line.length() - _crcZeroes.length();
  // For a line of 50 bytes, crcAt is 42: bytes 0 to 41 are hashed as they stand, then eight '0's
  // in place of the CRC.
  mState.mSha1.Update(line.data(), crcAt);
  mState.mSha1.Update(_crcZeroes);
  mState.mHeld.append(line.data(), line.length());
  mState.mHeld.push_back('\n');
  mState.mLastPayloadKey = key;
  mState.mLastPayloadKeyValid = true;
}

// The buffer is emptied whether or not the write worked, and after an earlier failure it is
// dropped unwritten, so no line goes out twice.
void WriteSequential::FlushLocked() {
  if (mState.mHeld.empty()) return;
  if (mState.mStatus.GetSuccess()) {
    errno = 0;
    if (!mState.mStream->Write(mState.mHeld.data(), mState.mHeld.length()))
      mState.mStatus = IOFailure("Failed to write ", mState.mPath, errno);
  }
  // the buffer stays allocated for the next batch
  mState.mHeld.clear();
}

KStatus WriteSequential::WriteLocked(const boost::shared_ptr<const Record>& record,
                                     WriteSha1Mode sha1Mode) {
  kassert(mState.mStream);
  // Held lines came before this record and are already in the digest; writing them later would
  // make file order differ from hash order.
  FlushLocked();
  if (mState.mStatus.GetSuccess()) {
    std::string& line = mState.mLine;
    line.clear();
    record->AppendEncoded(&line, Record::MODE_NORMAL, mCRCOutputMode, _fileSha1HashKey);
    if (sha1Mode == WRITE_SHA1_UPDATE) {
      // A record with a digest field cannot use the shortcut below, as that field differs in the
      // hash form too, so it is encoded a second time.
      if (record->GetValue(_fileSha1HashKey)) {
        UpdateSha1Locked(
            record->GetEncoded(Record::MODE_FILE_HASH, mCRCOutputMode, _fileSha1HashKey));
      } else if (mCRCOutputMode == Record::CRC_OUTPUT_ENABLED) {
        // Without a digest field the hash form is the line with its CRC value
        // (the last field, eight digits) zeroed.
        const size_t crcAt = line.length() - _crcZeroes.length();
        mState.mSha1.Update(line.data(), crcAt);
        mState.mSha1.Update(_crcZeroes);
      } else {
        UpdateSha1Locked(line);
      }
    }
    // The line and its line feed in one write: each record is with the
    // operating system when Write returns.
    line.push_back('\n');
    errno = 0;
    // The digest already counts this line even if the write fails; the failed status then keeps
    // Close from writing a trailer with it.
    if (!mState.mStream->Write(line.data(), line.length()))
      mState.mStatus = IOFailure("Failed to write ", mState.mPath, errno);
  }
  return mState.mStatus;
}

void WriteSequential::UpdateSha1Locked(const std::string& text) { mState.mSha1.Update(text); }

std::string WriteSequential::GetSha1Locked() { return mState.mSha1.FinalHex(); }

KStatus WriteSequential::Close() { return Close(nullptr); }

KStatus WriteSequential::Close(const KeyValueMap* trailerValues) {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  if (mState.mStream) FlushLocked();
  if (mState.mStatus.GetSuccess()) {
    boost::shared_ptr<Record> trailer = _CreateTrailer(trailerValues);
    kassert(trailer->GetValue(_fileSha1HashKey));
    // The order matters: the zeroed trailer is hashed, the digest is finished, and only then is it
    // stored in the trailer. The final write skips hashing because the trailer is already counted.
    UpdateSha1Locked(trailer->GetEncoded(Record::MODE_FILE_HASH, mCRCOutputMode, _fileSha1HashKey));
    trailer->SetValue(_fileSha1HashKey, GetSha1Locked());
    WriteLocked(trailer, WRITE_SHA1_SKIP);
  }
  if (mState.mStream) {
    // Each line went to the kernel as it was written; what is left is the
    // close itself, whose failure (a remote file system that could not store
    // the data) must not pass for a complete file.
    errno = 0;
    const bool closed = mState.mStream->Close();
    // An earlier failure is kept, since it tells more than the close error that may follow it. The
    // stream is released either way, so Open can be called again.
    if (!closed && mState.mStatus.GetSuccess())
      mState.mStatus = IOFailure("Failed to flush ", mState.mPath, errno);
    mState.mStream.reset();
  }
  return mState.mStatus;
}

}  // namespace KRecordStore
