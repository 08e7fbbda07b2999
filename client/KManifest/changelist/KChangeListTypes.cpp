/*
 * Turns the records of a change list into checked byte extents and hands them out one at a time,
 * in ascending order. Opening a Reader decodes the header markers and the first change; from then
 * on it stays one change ahead, because only the record after a change shows whether that change
 * is the last. Each record passes through Change::_Unmarshal, which checks it alone, and then
 * ReadInternal, which checks it against the end of the previous one. The Reader keeps one status
 * for all its calls: after the first failure, reads return that error and an invalid change.
 */
#include "KManifest/changelist/KChangeListTypes.h"

#include <cerrno>
#include <limits>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include "platform/kassert.h"

namespace KChangeList {

namespace {

const int64_t kMaxOffset = std::numeric_limits<int64_t>::max();

KStatus Refused(const std::string& description) {
  return KStatus(KStatus::kMalformed, description, EINVAL);
}

std::string Number(int64_t value) { return boost::lexical_cast<std::string>(value); }

// A value read as a whole decimal number; anything else (a blank, a trailing
// letter, an overflow) is refused the way a value that does not parse is.
KStatus GetNumber(const KRecordStore::Value& value, int64_t* out) {
  std::string text;
  KStatus status = value.Get(&text);
  if (!status.GetSuccess()) return status;
  if (!_ParseOffset(text, out)) return KStatus(KStatus::kMalformed, "Failed to parse " + text, EIO);
  return status;
}

}  // namespace

bool _ParseOffset(const std::string& text, int64_t* out) {
  size_t i = 0;
  const size_t n = text.length();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == n) return false;
  // Accumulate negatively so that the smallest value fits as well.
  int64_t value = 0;
  const int64_t min = std::numeric_limits<int64_t>::min();
  for (; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With value at
    // -922337203685477580, a digit 8 gives the limit -922337203685477580 and passes, ending
    // exactly at the minimum; a digit 9 gives -922337203685477579 and is refused.
    if (value < (min + digit) / 10) return false;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so 9223372036854775808 is refused without a minus
    // sign and accepted with one.
    if (value == min) return false;
    value = -value;
  }
  *out = value;
  return true;
}

// ---------------------------------------------------------------- Header

void Header::Init() {
  mPreviousChange.reset();
  mCurrentChange.reset();
}

// An unset marker is left out rather than written as empty text, so _Unmarshal brings it back as
// unset.
boost::shared_ptr<KRecordStore::KeyValueMap> Header::Marshal() const {
  boost::shared_ptr<KRecordStore::KeyValueMap> values = boost::make_shared<KRecordStore::KeyValueMap>();
  if (mPreviousChange) values->SetValue(_headerPreviousChangeKey, *mPreviousChange);
  if (mCurrentChange) values->SetValue(_headerCurrentChangeKey, *mCurrentChange);
  return values;
}

KStatus Header::_Unmarshal(const KRecordStore::KeyValueMap& values, Header* header) {
  KStatus status = KStatus::_Success();
  // Clears a reused header first, so a marker missing from the values cannot survive from an
  // earlier read. Unknown keys are skipped.
  header->Init();
  for (KRecordStore::KeyValueMap::const_iterator it = values.begin();
       it != values.end() && status.GetSuccess(); ++it) {
    boost::optional<std::string>* marker = nullptr;
    if (it->first == _headerPreviousChangeKey)
      marker = &header->mPreviousChange;
    else if (it->first == _headerCurrentChangeKey)
      marker = &header->mCurrentChange;
    else
      continue;
    std::string text;
    status = it->second->Get(&text);
    if (status.GetSuccess()) *marker = text;
  }
  return status;
}

// ---------------------------------------------------------------- Change

Change::Change() : mOffset(0), mLength(0), mValid(false), mFinal(FINAL_NO) {}

Change::Change(int64_t offset, int64_t length, const boost::optional<int64_t>& dumpOffset,
               const boost::optional<std::string>& sha1, Final final)
    : mOffset(offset), mLength(length), mDumpOffset(dumpOffset), mSha1(sha1), mValid(true),
      mFinal(final) {}

// The final mark takes part: the same extent straight from _Unmarshal (FINAL_UNKNOWN) and from
// Reader::Read (FINAL_YES or FINAL_NO) compares unequal.
bool Change::operator==(const Change& other) const {
  return mValid == other.mValid && mOffset == other.mOffset && mLength == other.mLength &&
         mDumpOffset == other.mDumpOffset && mSha1 == other.mSha1 && mFinal == other.mFinal;
}

// The cut must fall strictly inside the extent, so neither part is empty. Offset 100, length 50,
// dump offset 1000, cut at 20 gives 100+20 with dump 1000 and 120+30 with dump 1020. Neither part
// carries the digest, and only the tail can inherit a final mark. Neither output may be this
// object, which is still read after the head is written.
void Change::Split(Change* head, Change* tail, int64_t length) const {
  kassert(mValid);
  kassert(0 < length);
  kassert(length < mLength);
  *head = Change(mOffset, length, mDumpOffset, boost::none, FINAL_NO);
  boost::optional<int64_t> tailDump;
  if (mDumpOffset) tailDump = *mDumpOffset + length;
  *tail = Change(mOffset + length, mLength - length, tailDump, boost::none, mFinal);
}

// The final mark is not stored; it depends on the position in the list and is worked out again on
// reading.
boost::shared_ptr<KRecordStore::Record> Change::Marshal() const {
  kassert(mValid);
  boost::shared_ptr<KRecordStore::Record> record = boost::make_shared<KRecordStore::Record>(mOffset);
  record->SetValue(_lengthKey, mLength);
  if (mDumpOffset) record->SetValue(_dumpOffsetKey, *mDumpOffset);
  if (mSha1) record->SetValue(_changeSha1Key, *mSha1);
  return record;
}

KStatus Change::_Unmarshal(const KRecordStore::Record& record, Change* change) {
  *change = Change();
  KStatus status = GetNumber(*record.GetPrimaryKeyValue(), &change->mOffset);
  if (status.GetSuccess()) {
    // Length is required, while the dump offset and digest may be absent and then stay unset.
    boost::shared_ptr<KRecordStore::Value> length = record.GetValue(_lengthKey);
    if (!length)
      status = KStatus(KStatus::kMissingField, "Missing length", ENOENT);
    else
      status = GetNumber(*length, &change->mLength);
  }
  if (status.GetSuccess()) {
    boost::shared_ptr<KRecordStore::Value> dump = record.GetValue(_dumpOffsetKey);
    if (dump) {
      int64_t dumpOffset = 0;
      status = GetNumber(*dump, &dumpOffset);
      if (status.GetSuccess()) change->mDumpOffset = dumpOffset;
    }
  }
  if (status.GetSuccess()) {
    boost::shared_ptr<KRecordStore::Value> sha1 = record.GetValue(_changeSha1Key);
    if (sha1) {
      std::string text;
      status = sha1->Get(&text);
      if (status.GetSuccess()) change->mSha1 = text;
    }
  }
  // The values come from a file made elsewhere: an extent the copy could not
  // use as it stands is refused here rather than met as a broken invariant.
  if (status.GetSuccess()) {
    // The order matters: length is known to be positive before it is subtracted from kMaxOffset,
    // so the subtraction cannot overflow, whereas offset + length could. An extent ending exactly
    // at kMaxOffset is still accepted.
    const int64_t offset = change->mOffset;
    const int64_t length = change->mLength;
    if (offset < 0)
      status = Refused("Negative offset " + Number(offset));
    else if (length <= 0)
      status = Refused("Invalid length " + Number(length) + " at offset " + Number(offset));
    else if (offset > kMaxOffset - length)
      status = Refused("Extent at offset " + Number(offset) + " with length " + Number(length) +
                       " overflows");
    else if (change->mDumpOffset && *change->mDumpOffset < 0)
      status = Refused("Negative dump offset " + Number(*change->mDumpOffset) + " at offset " +
                       Number(offset));
    else if (change->mDumpOffset && *change->mDumpOffset > kMaxOffset - length)
      status = Refused("Dump extent at " + Number(*change->mDumpOffset) + " with length " +
                       Number(length) + " overflows");
  }
  // After a failure some fields may already be filled in, so mValid is what tells a caller whether
  // to use them. One record cannot show whether another follows, hence FINAL_UNKNOWN until
  // Reader::Read decides.
  change->mValid = status.GetSuccess();
  change->mFinal = FINAL_UNKNOWN;
  return status;
}

// ---------------------------------------------------------------- OffsetLess

bool OffsetLess::Impl::operator()(const std::string& lhs, const std::string& rhs) const {
  // Keys are validated before they are compared; an invalid one counts as 0.
  int64_t a = 0, b = 0;
  if (!_ParseOffset(lhs, &a)) a = 0;
  if (!_ParseOffset(rhs, &b)) b = 0;
  // Numeric order puts "9" before "10", which text order would not. Spellings of one number, such
  // as "5" and "+5", are equivalent here.
  return a < b;
}

bool OffsetLess::Impl::operator()(const KRecordStore::Record& lhs,
                                  const KRecordStore::Record& rhs) const {
  return (*this)(lhs.GetPrimaryKey(), rhs.GetPrimaryKey());
}

// A negative number passes as a key; Change::_Unmarshal is what refuses it as an offset.
KStatus OffsetLess::Impl::ValidateKey(const std::string& key) const {
  int64_t value;
  if (_ParseOffset(key, &value)) return KStatus::_Success();
  return KStatus(KStatus::kInvalid, "\"" + key + "\" is not a number", EINVAL);
}

boost::shared_ptr<KRecordStore::PrimaryKeyLess::Impl> OffsetLess::Impl::Clone() const {
  return boost::make_shared<Impl>();
}

OffsetLess::OffsetLess() : KRecordStore::PrimaryKeyLess(boost::make_shared<Impl>()) {}

// ---------------------------------------------------------------- Reader

Reader::Reader(const std::string& path)
    : mPath(path), mStatus(KStatus::_Success()), mEOF(false), mEmpty(-1) {}

KStatus Reader::Open() {
  mReader = boost::make_shared<KRecordStore::ReadSequential>(
      mLess, KRecordStore::Record::CRC_INPUT_OPTIONAL);
  boost::shared_ptr<KRecordStore::KeyValueMap> headerValues;
  mStatus = mReader->Open(mPath, &headerValues);
  mEOF = false;
  mNext = Change();
  mLastEnd.reset();
  if (mStatus.GetSuccess()) mStatus = Header::_Unmarshal(*headerValues, &mHeader);
  // Fetches the first change in advance; Read depends on mNext being filled already.
  if (mStatus.GetSuccess()) ReadInternal(&mNext);
  if (mStatus.GetSuccess()) {
    if (mEOF) {
      // Set only once opening has got this far: 1 for a list without changes, 0 otherwise. An
      // empty list is closed at once, and a failure to close it becomes the result of Open.
      mEmpty = 1;
      Close();
    } else {
      mEmpty = 0;
    }
  }
  return mStatus;
}

KStatus Reader::ReadInternal(Change* change) {
  boost::shared_ptr<const KRecordStore::Record> record;
  if (mStatus.GetSuccess()) {
    if (!mReader)
      mStatus = KStatus(KStatus::kNoReader, "No reader", EINVAL);
    else
      mStatus = mReader->Read(&record);
  }
  if (mStatus.GetSuccess()) {
    // A successful read without a record means the end of the list, not an error.
    if (!record) {
      *change = Change();
      mEOF = true;
    } else {
      mStatus = Change::_Unmarshal(*record, change);
      if (mStatus.GetSuccess()) {
        // Gaps and touching extents are fine, overlaps and steps backwards are not: after 0+100,
        // offset 100 is accepted and 99 refused. The sum stored below cannot overflow because
        // _Unmarshal has bounded it.
        if (mLastEnd && change->GetOffset() < *mLastEnd)
          mStatus = Refused("Change at offset " + Number(change->GetOffset()) +
                            " overlaps the change before it, which ends at " + Number(*mLastEnd));
        else
          mLastEnd = change->GetOffset() + change->GetLength();
      }
    }
  }
  if (!mStatus.GetSuccess()) *change = Change();
  return mStatus;
}

KStatus Reader::Read(Change* change) {
  if (!mStatus.GetSuccess()) {
    *change = Change();
    return mStatus;
  }
  // Once the last change is handed out, mEOF is already true, so callers must stop there. One more
  // call, or a call on an empty list, fails and leaves the reader in that failed state.
  if (mNext.GetValid() && !mEOF) {
    *change = mNext;
    // The result arrives through mStatus. If this look-ahead fails, the change just copied is
    // withdrawn below as well, since its final mark could not be determined.
    ReadInternal(&mNext);
    change->SetFinal(mEOF ? FINAL_YES : FINAL_NO);
  } else {
    mStatus = KStatus(KStatus::kFailure, "Reader in invalid state", EIO);
  }
  if (!mStatus.GetSuccess()) *change = Change();
  return mStatus;
}

KStatus Reader::Close() {
  if (mReader) {
    KStatus status = mReader->Close();
    mReader.reset();
    // An earlier error outranks one from closing. Closing again finds no reader and just returns
    // the kept status.
    if (mStatus.GetSuccess()) mStatus = status;
  }
  return mStatus;
}

}  // namespace KChangeList
