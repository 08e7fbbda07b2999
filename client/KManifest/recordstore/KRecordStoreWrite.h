// The sequential writer: header record, payload records in key order, and a
// trailer carrying the digest of every line's hash form.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include <boost/shared_ptr.hpp>

#include "KManifest/recordstore/KRecordStoreAPI.h"
#include "KManifest/recordstore/KRecordStoreDigest.h"
#include "KManifest/recordstore/KRecordStoreFile.h"
#include "KManifest/recordstore/KRecordStoreRecord.h"

namespace KRecordStore {

class WriteSequential : public WriteAPI {
 public:
  enum WriteSha1Mode { WRITE_SHA1_SKIP = 0, WRITE_SHA1_UPDATE = 1 };

  WriteSequential(const PrimaryKeyLess& less, Record::CRCOutputMode crcMode);
  ~WriteSequential() override;
  WriteSequential(const WriteSequential&) = delete;
  WriteSequential& operator=(const WriteSequential&) = delete;

  std::string GetPath() override;
  // Creates (mode 0600) or empties the file and writes the header record.
  KStatus Open(const std::string& path, const KeyValueMap* headerValues);
  KStatus Write(const boost::shared_ptr<const Record>& record) override;
  // Writes the payload record of `key` given as its encoded line: exactly
  // what Record::AppendEncoded gives with a CRC and no digest field, without
  // a line feed. For writers with CRC output.
  KStatus WriteEncoded(const std::string& key, std::string_view line);
  // As WriteEncoded, but the line is held in the writer until Flush (or the
  // next Write, WriteEncoded or Close) writes every line held in one go: a
  // writer of many records makes one write(2) per batch instead of one per
  // record.  The lines reach the file whole and in order; what is held when
  // the process dies is lost, as if it had died before taking them.  A
  // failed write shows in the status of the Flush (or later call) that made
  // it.
  KStatus HoldEncoded(const std::string& key, std::string_view line);
  KStatus Flush();
  KStatus Close() override;
  // Writes the trailer with the file digest and closes the file.
  virtual KStatus Close(const KeyValueMap* trailerValues);

  static boost::shared_ptr<Record> _CreateHeader(const KeyValueMap* headerValues);
  static boost::shared_ptr<Record> _CreateTrailer(const KeyValueMap* trailerValues);

 private:
  KStatus WriteLocked(const boost::shared_ptr<const Record>& record, WriteSha1Mode sha1Mode);
  void HoldEncodedLocked(const std::string& key, std::string_view line);
  void FlushLocked();
  void UpdateSha1Locked(const std::string& text);
  std::string GetSha1Locked();

  struct State {
    std::mutex mMutex;
    std::string mPath;
    std::string mLastPayloadKey;
    bool mLastPayloadKeyValid = false;
    boost::shared_ptr<OutputFile> mStream;
    FileDigest mSha1;
    KStatus mStatus = KStatus::_Success();
    std::string mLine;  // the line being written, kept to reuse its buffer
    std::string mHeld;  // lines taken by HoldEncoded and not yet written
  };

  PrimaryKeyLess mLess;
  Record::CRCOutputMode mCRCOutputMode;
  State mState;
};

}  // namespace KRecordStore
