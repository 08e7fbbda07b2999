// Change lists: which byte ranges of one file changed between two generations
// of it. A change list is a record-store file keyed by the numeric offset of
// each changed extent; it is produced elsewhere and only read here.
#pragma once

#include <cstdint>
#include <string>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "KManifest/recordstore/KRecordStoreRead.h"
#include "KManifest/recordstore/KRecordStoreRecord.h"
#include "platform/KStatus.h"

namespace KChangeList {

inline const std::string _headerPreviousChangeKey("previous_change");
inline const std::string _headerCurrentChangeKey("current_change");
inline const std::string _lengthKey("length");
inline const std::string _dumpOffsetKey("dump_offset");
inline const std::string _changeSha1Key("change_sha1");

// Whether a change is the last of its list; a change counts as final when not FINAL_NO.
enum Final : signed char { FINAL_UNKNOWN = -1, FINAL_NO = 0, FINAL_YES = 1 };

// Reads a whole text as a signed 64-bit decimal number: an optional sign and
// at least one digit, nothing before or after, no overflow.
bool _ParseOffset(const std::string& text, int64_t* out);

class Header {
 public:
  Header() {}
  void Init();
  const boost::optional<std::string>& GetPreviousChange() const { return mPreviousChange; }
  const boost::optional<std::string>& GetCurrentChange() const { return mCurrentChange; }
  boost::shared_ptr<KRecordStore::KeyValueMap> Marshal() const;
  static KStatus _Unmarshal(const KRecordStore::KeyValueMap& values, Header* header);

 private:
  friend class Reader;
  boost::optional<std::string> mPreviousChange;
  boost::optional<std::string> mCurrentChange;
};

class Change {
 public:
  Change();
  Change(int64_t offset, int64_t length, const boost::optional<int64_t>& dumpOffset,
         const boost::optional<std::string>& sha1, Final final);

  bool operator==(const Change& other) const;
  bool operator!=(const Change& other) const { return !(*this == other); }

  int64_t GetOffset() const { return mOffset; }
  int64_t GetLength() const { return mLength; }
  bool GetValid() const { return mValid; }
  Final GetFinal() const { return mFinal; }
  boost::optional<int64_t> GetDumpOffset() const { return mDumpOffset; }
  void SetFinal(Final final) { mFinal = final; }

  // Cuts the extent at `length` into a head and a tail that together cover it.
  void Split(Change* head, Change* tail, int64_t length) const;

  boost::shared_ptr<KRecordStore::Record> Marshal() const;
  // Decodes one change record. Every number must be a whole decimal number,
  // the offset and dump offset not negative, the length positive, and neither
  // extent may reach past the largest signed 64-bit offset.
  static KStatus _Unmarshal(const KRecordStore::Record& record, Change* change);

 private:
  int64_t mOffset;
  int64_t mLength;
  boost::optional<int64_t> mDumpOffset;
  boost::optional<std::string> mSha1;
  bool mValid;
  Final mFinal;
};

// The order of change records: numeric order of their offsets.
class OffsetLess : public KRecordStore::PrimaryKeyLess {
 public:
  class Impl : public KRecordStore::PrimaryKeyLess::Impl {
   public:
    bool operator()(const std::string& lhs, const std::string& rhs) const override;
    bool operator()(const KRecordStore::Record& lhs, const KRecordStore::Record& rhs) const override;
    KStatus ValidateKey(const std::string& key) const override;
    boost::shared_ptr<KRecordStore::PrimaryKeyLess::Impl> Clone() const override;
  };

  OffsetLess();
};

// Reads one change-list file, holding the next change in advance so that it
// can mark the last one final.
class Reader {
 public:
  explicit Reader(const std::string& path);

  KStatus Open();
  KStatus Read(Change* change);
  KStatus Close();

  bool GetEOF() const { return mEOF; }
  int GetEmpty() const { return mEmpty; }
  const Header& GetHeader() const { return mHeader; }

 private:
  KStatus ReadInternal(Change* change);

  OffsetLess mLess;
  std::string mPath;
  boost::shared_ptr<KRecordStore::ReadSequential> mReader;
  KStatus mStatus;
  Change mNext;
  bool mEOF;
  int mEmpty;
  Header mHeader;
  // End of the last extent decoded (offset + length), for the order check.
  boost::optional<int64_t> mLastEnd;
};

}  // namespace KChangeList
