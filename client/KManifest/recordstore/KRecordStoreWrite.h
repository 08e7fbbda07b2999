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
  KStatus Close() override;
  // Writes the trailer with the file digest and closes the file.
  virtual KStatus Close(const KeyValueMap* trailerValues);

  static boost::shared_ptr<Record> _CreateHeader(const KeyValueMap* headerValues);
  static boost::shared_ptr<Record> _CreateTrailer(const KeyValueMap* trailerValues);

 private:
  KStatus WriteLocked(const boost::shared_ptr<const Record>& record, WriteSha1Mode sha1Mode);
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
  };

  PrimaryKeyLess mLess;
  Record::CRCOutputMode mCRCOutputMode;
  State mState;
};

}  // namespace KRecordStore
