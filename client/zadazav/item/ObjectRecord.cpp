#include "zadazav/item/ObjectRecord.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "platform/kassert.h"

using KRecordStore::KeyValueMap;
using KRecordStore::Record;
using KRecordStore::Value;

namespace {

const kstring kTypeKey("type");
const kstring kSizeKey("st_size");
const kstring kModeKey("st_mode");
const kstring kUidKey("st_uid");
const kstring kGidKey("st_gid");
const kstring kMTimeKey("st_mtime");
const kstring kATimeKey("st_atime");
const kstring kNLinkKey("st_nlink");
const kstring kInoKey("st_ino");
const kstring kHashKey("hash");
const kstring kLinkTargetKey("link_target");
const kstring kDataStateKey("data_state");
const kstring kMetaStateKey("meta_state");
const kstring kFilterStateKey("filter_state");
const kstring kWinEncryptedSizeKey("win_encrypted_size");
const kstring kChildrenKey("children");
const kstring kUsedKey("used");
const kstring kBytesChangedKey("bytes_changed");
const kstring kCurrentChangeKey("current_change");
const kstring kNextChangeKey("next_change");
const kstring kClientUsedKey("client_used");

const std::ios_base::fmtflags kOctal = std::ios_base::oct;
const uint32_t kNoOwner = std::numeric_limits<uint32_t>::max();

KStatus Malformed(const kstring& text) { return KStatus(KStatus::kMalformed, text, EIO); }

// The plain text of a value; false with *status set when it has none. A
// value as a line brought it that holds no escape (most do not) is its own
// text, taken without a status.
bool ReadText(const Value& value, std::string_view* out, KStatus* status) {
  if (value.GetKind() == Value::KIND_ENCODED) {
    const std::string& text = value.GetEncoded();
    if (std::memchr(text.data(), '&', text.size()) == nullptr) {
      *out = text;
      return true;
    }
  }
  *status = value.GetView(out);
  return status->GetSuccess();
}

}  // namespace

bool SyncObjectRecord::_IsPropertyKey(const kstring& key) {
  static const kstring* const kKeys[] = {
      &kTypeKey,         &kSizeKey,          &kModeKey,        &kUidKey,           &kGidKey,
      &kMTimeKey,        &kATimeKey,         &kNLinkKey,       &kInoKey,           &kHashKey,
      &kLinkTargetKey,   &kDataStateKey,     &kMetaStateKey,   &kFilterStateKey,   &kWinEncryptedSizeKey,
      &kChildrenKey,     &kUsedKey,          &kBytesChangedKey, &kCurrentChangeKey, &kNextChangeKey,
      &kClientUsedKey,
  };
  for (const kstring* k : kKeys)
    if (key == *k) return true;
  return false;
}

// ---------------------------------------------------------------- writing

namespace {

// Field writers for MarshalFields: straight into a record, or into the text
// list of a builder. Both give every value the text a record value of it has.
struct RecordSink {
  Record* mRecord;
  void Text(const kstring& key, const kstring& text) { mRecord->SetValue(key, text); }
  template <class T>
  void Number(const kstring& key, T value, std::ios_base::fmtflags flags = std::ios_base::fmtflags()) {
    mRecord->SetValue(key, value, flags);
  }
};

// A number as a record value writes it: decimal, or octal digits without a
// prefix (the mode, never negative).
template <class T>
std::string_view Digits(char (&digits)[32], T value, std::ios_base::fmtflags flags) {
  static_assert(KRecordStore::detail::kPlainInteger<T>, "plain integers only");
  kassert(flags == std::ios_base::fmtflags() || (flags == kOctal && !KRecordStore::detail::IsNegative(value)));
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value, flags == kOctal ? 8 : 10);
  return std::string_view(digits, static_cast<size_t>(r.ptr - digits));
}

struct TextSink {
  SyncObjectRecord::Builder* mBuilder;
  void Text(const kstring& key, const kstring& text) { mBuilder->_Add(key, text); }
  template <class T>
  void Number(const kstring& key, T value, std::ios_base::fmtflags flags = std::ios_base::fmtflags()) {
    char digits[32];
    mBuilder->_Add(key, Digits(digits, value, flags));
  }
};

// Compares a line with the one a builder would write, piece by piece, as
// MarshalFields hands out the fields; "type" is compared in its place in
// key order. Any difference, or fields out of key order (which the builder
// would sort), makes the line a mismatch.
class LineMatcher {
 public:
  LineMatcher(std::string_view line, std::string_view type)
      : mAt(line.data()), mEnd(line.data() + line.size()), mType(type) {}

  void Text(const kstring& key, std::string_view text) { Field(key, text, true); }
  // Digits (and a minus) are never escaped.
  template <class T>
  void Number(const kstring& key, T value, std::ios_base::fmtflags flags = std::ios_base::fmtflags()) {
    char digits[32];
    Field(key, Digits(digits, value, flags), false);
  }

  void Literal(std::string_view text) {
    if (!mGood) return;
    if (static_cast<size_t>(mEnd - mAt) < text.size() || std::memcmp(mAt, text.data(), text.size()) != 0) {
      mGood = false;
      return;
    }
    mAt += text.size();
  }
  // `text` as Value::_AppendEscaped writes it: the bytes that need no
  // escape as they are, compared in runs.
  void Escaped(std::string_view text) {
    static const EscapedBytes kEscaped;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (mGood && p != end) {
      const char* run = p;
      while (p != end && !kEscaped.mBytes[static_cast<unsigned char>(*p)]) ++p;
      Literal(std::string_view(run, static_cast<size_t>(p - run)));
      if (p != end) Literal(Value::_EscapeArray[static_cast<unsigned char>(*p++)]);
    }
  }
  // After the last field: the type if still due, then the CRC field (eight
  // lower-case hexadecimal digits) as the line's end.
  bool End() {
    if (!mTypeDone) Field(kTypeKey, mType, true);
    Literal(",");
    Literal(KRecordStore::_recordCRCKey);
    Literal("=");
    if (!mGood || static_cast<size_t>(mEnd - mAt) != KRecordStore::_crcZeroes.size()) return false;
    for (; mAt != mEnd; ++mAt)
      if (!((*mAt >= '0' && *mAt <= '9') || (*mAt >= 'a' && *mAt <= 'f'))) return false;
    return true;
  }
  bool Good() const { return mGood; }

 private:
  // The bytes that a record value escapes, one flag each.
  struct EscapedBytes {
    EscapedBytes() {
      for (int c = 0; c < 256; ++c) mBytes[c] = !Value::_EscapeArray[static_cast<unsigned char>(c)].empty();
    }
    bool mBytes[256];
  };

  // The keys here are the record's own (metadata never comes this far),
  // lower-case letters and '_', which are never escaped.
  void Field(const kstring& key, std::string_view text, bool escaped) {
    if (!mTypeDone && kTypeKey < key) {
      mTypeDone = true;
      Field(kTypeKey, mType, true);
    }
    if (mLastKey && !(*mLastKey < key)) mGood = false;
    mLastKey = &key;
    Literal(",");
    Literal(key);
    Literal("=");
    if (escaped)
      Escaped(text);
    else
      Literal(text);
  }

  const char* mAt;
  const char* const mEnd;
  const std::string_view mType;
  const kstring* mLastKey = nullptr;
  bool mTypeDone = false;
  bool mGood = true;
};

// The fields in byte order of their keys (the order of a record's line), so
// that a builder has next to nothing to sort.
template <class Sink>
void MarshalFields(const SyncObjectProperties& props, Sink& sink) {
  struct stat st;
  props.GetStructStat(&st);
  // The stored link count has 16 bits; a larger count (possible here) is
  // kept at the largest one rather than wrapped to a small number.
  const uint64_t links = st.st_nlink;
  const uint16_t nlink = links > 0xffff ? 0xffff : static_cast<uint16_t>(links);

  if (props.GetBytesChanged() != -1) sink.Number(kBytesChangedKey, props.GetBytesChanged());
  if (props.GetChildren() != -1) sink.Number(kChildrenKey, props.GetChildren());
  if (props.GetClientUsed().GetValid()) sink.Text(kClientUsedKey, props.GetClientUsed().Marshal());
  if (props.GetCurrentChange()) sink.Text(kCurrentChangeKey, *props.GetCurrentChange());
  // States by their names, as a stream writes them.
  if (props.GetDataState() != SYNCITEM_STATE_NORMAL) sink.Text(kDataStateKey, ToString(props.GetDataState()));
  if (props.GetFilterState() != SYNCFILTER_STATE_COMPATIBLE)
    sink.Text(kFilterStateKey, ToString(props.GetFilterState()));
  if (!props.GetHash().empty()) sink.Text(kHashKey, props.GetHash());
  if (!props.GetLinkTarget().empty()) sink.Text(kLinkTargetKey, props.GetLinkTarget());
  if (props.GetMetaState() != SYNCITEM_STATE_NORMAL) sink.Text(kMetaStateKey, ToString(props.GetMetaState()));
  if (props.GetNextChange()) sink.Text(kNextChangeKey, *props.GetNextChange());
  if (st.st_atime != 0) sink.Number(kATimeKey, static_cast<int64_t>(st.st_atime));
  if (st.st_gid != kNoOwner) sink.Number(kGidKey, static_cast<uint32_t>(st.st_gid));
  if (st.st_ino != 0) sink.Number(kInoKey, static_cast<uint64_t>(st.st_ino));
  if (static_cast<uint16_t>(st.st_mode) != 0) sink.Number(kModeKey, static_cast<uint16_t>(st.st_mode), kOctal);
  if (st.st_mtime != 0) sink.Number(kMTimeKey, static_cast<int64_t>(st.st_mtime));
  if (nlink != 1) sink.Number(kNLinkKey, nlink);
  if (st.st_size != 0) sink.Number(kSizeKey, static_cast<int64_t>(st.st_size));
  if (st.st_uid != kNoOwner) sink.Number(kUidKey, static_cast<uint32_t>(st.st_uid));
  // ("type" comes here in key order; the callers add it.)
  if (props.GetUsed() != -1) sink.Number(kUsedKey, props.GetUsed());
  if (props.GetWinEncryptedSize() != -1) sink.Number(kWinEncryptedSizeKey, props.GetWinEncryptedSize());

  // A metadata name whose stored form is one of the record's own keys (or
  // the store's, or empty) would overwrite that field or cannot be stored at
  // all; such an entry is left out, the object's own fields stay intact.
  if (const MetaDataMap* meta = props.PeekMetaData()) {
    for (const auto& entry : *meta) {
      const kstring key = entry.first.Marshal();
      if (key.empty() || SyncObjectRecord::_IsPropertyKey(key) || KRecordStore::_IsInternalKey(key)) continue;
      sink.Text(key, entry.second);
    }
  }
}

// Ends a line (all of it from its start, in *line) with its CRC field: the
// CRC of the line with that field's digits as '0's, in lower-case hexadecimal.
void AppendCRCField(std::string* line) {
  line->push_back(',');
  line->append(KRecordStore::_recordCRCKey);
  line->push_back('=');
  line->append(KRecordStore::_crcZeroes);
  uint32_t crc = Record::_CalculateCRC(*line);
  static const char kHex[] = "0123456789abcdef";
  char* digit = &(*line)[0] + line->size();
  for (size_t i = 0; i < KRecordStore::_crcZeroes.size(); ++i, crc >>= 4) *--digit = kHex[crc & 0xf];
}

}  // namespace

boost::shared_ptr<Record> SyncObjectRecord::_Marshal(const SyncObjectInfo& info, const kstring& path) {
  SyncObjectProperties::ConstPtr props = info.GetProperties();
  kassert(props);
  boost::shared_ptr<Record> record = boost::make_shared<Record>(path.empty() ? info.GetPath() : path);
  // The type's name, as a stream writes it, without the stream.
  record->SetValue(kTypeKey, ToString(info.GetType()));
  _MarshalProperties(*props, record.get());
  if (info.GetType() == SYNCITEM_TYPE_SYMLINK && props->GetLinkTarget().empty())
    kdesire_fail("!mProps->GetLinkTarget().empty()", KASSERT_FILE, __LINE__, "Marshal", nullptr);
  return record;
}

void SyncObjectRecord::_MarshalProperties(const SyncObjectProperties& props, Record* record) {
  RecordSink sink{record};
  MarshalFields(props, sink);
}

void SyncObjectRecord::Builder::_Add(const kstring& key, std::string_view text) {
  if (mCount == mFields.size()) mFields.emplace_back();
  mFields[mCount].first = key;
  mFields[mCount].second.assign(text.data(), text.length());
  ++mCount;
}

void SyncObjectRecord::Builder::Collect(const SyncObjectInfo& info) {
  SyncObjectProperties::ConstPtr props = info.GetProperties();
  kassert(props);
  mCount = 0;
  TextSink sink{this};
  MarshalFields(*props, sink);
  _Add(kTypeKey, ToString(info.GetType()));
  if (info.GetType() == SYNCITEM_TYPE_SYMLINK && props->GetLinkTarget().empty())
    kdesire_fail("!mProps->GetLinkTarget().empty()", KASSERT_FILE, __LINE__, "Marshal", nullptr);

  // Key order, stable (a dozen fields: an insertion sort, which allocates
  // nothing); of a key given twice the later text wins, as with SetValue.
  for (size_t i = 1; i < mCount; ++i)
    for (size_t j = i; j > 0 && mFields[j].first < mFields[j - 1].first; --j) std::swap(mFields[j], mFields[j - 1]);
  size_t unique = 0;
  for (size_t i = 0; i < mCount; ++i) {
    if (unique > 0 && mFields[unique - 1].first == mFields[i].first)
      --unique;
    if (unique != i) std::swap(mFields[unique], mFields[i]);
    ++unique;
  }
  mCount = unique;
}

const boost::shared_ptr<Record>& SyncObjectRecord::Builder::Build(const SyncObjectInfo& info, const kstring& path) {
  Collect(info);
  if (!mRecord || mRecord.use_count() != 1) mRecord = boost::make_shared<Record>();
  mRecord->_Refill(path.empty() ? info.GetPath() : path, mFields.data(), mCount, &mSpare);
  return mRecord;
}

const std::string& SyncObjectRecord::Builder::BuildLine(const SyncObjectInfo& info, const kstring& path) {
  Collect(info);
  // As a record encodes itself: "=" and the key, ",key=value" per field, and
  // the CRC of all that followed by eight '0's as the last field.
  mLine.clear();
  mLine.append(KRecordStore::_primaryKey);
  mLine.push_back('=');
  Value::_AppendEscaped(path.empty() ? info.GetPath() : path, &mLine);
  for (size_t i = 0; i < mCount; ++i) {
    mLine.push_back(',');
    Value::_AppendEscaped(mFields[i].first, &mLine);
    mLine.push_back('=');
    Value::_AppendEscaped(mFields[i].second, &mLine);
  }
  AppendCRCField(&mLine);
  return mLine;
}

bool SyncObjectRecord::_LineMatches(const SyncObjectInfo& info, const kstring& path, std::string_view line) {
  SyncObjectProperties::ConstPtr props = info.GetProperties();
  if (!props) return false;
  // Metadata keys are sorted and screened by the builder; a symbolic link
  // without its target is reported by it.
  const MetaDataMap* meta = props->PeekMetaData();
  if ((meta && !meta->empty()) || (info.GetType() == SYNCITEM_TYPE_SYMLINK && props->GetLinkTarget().empty()))
    return false;
  const kstring type = ToString(info.GetType());
  LineMatcher matcher(line, type);
  matcher.Literal(KRecordStore::_primaryKey);
  matcher.Literal("=");
  if (path.empty())
    matcher.Escaped(info.GetPath());
  else
    matcher.Escaped(path);
  if (!matcher.Good()) return false;
  MarshalFields(*props, matcher);
  return matcher.End();
}

void SyncObjectRecord::_Prefetch(const SyncObjectInfo::Ptr& info, int stage) {
  const auto lines = [](const void* at, size_t size) {
    for (size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(static_cast<const char*>(at) + offset);
  };
  if (stage >= 2) {
    lines(info.get(), sizeof(SyncObjectInfo));
    return;
  }
  const SyncObjectProperties* props = info->GetProperties().get();
  const std::string* line = info->GetRecordLine();
  if (stage == 1) {
    if (props) lines(props, sizeof(SyncObjectProperties));
    if (line) lines(line, sizeof(std::string));
    return;
  }
  if (props && !props->GetHash().empty()) lines(props->GetHash().data(), props->GetHash().size());
  if (line) lines(line->data(), line->size());
}

std::string_view SyncObjectRecord::Builder::LineFor(const SyncObjectInfo& info, const kstring& path,
                                                   const std::string* kept) {
  if (kept && _LineMatches(info, path, *kept)) return *kept;
  return BuildLine(info, path);
}

// ---------------------------------------------------------------- reading

namespace {

// The record's own keys, told apart in one step (a key is compared with the
// few of its length only).
enum Property {
  P_OTHER, P_TYPE, P_SIZE, P_MODE, P_UID, P_GID, P_MTIME, P_ATIME, P_NLINK, P_INO, P_HASH, P_LINK_TARGET,
  P_DATA_STATE, P_META_STATE, P_FILTER_STATE, P_WIN_ENCRYPTED_SIZE, P_CHILDREN, P_USED, P_BYTES_CHANGED,
  P_CURRENT_CHANGE, P_NEXT_CHANGE, P_CLIENT_USED
};

Property PropertyOf(std::string_view key) {
  struct Entry {
    const kstring* mKey;
    Property mProperty;
  };
  static const Entry kEntries[] = {
      {&kTypeKey, P_TYPE},           {&kSizeKey, P_SIZE},
      {&kModeKey, P_MODE},           {&kUidKey, P_UID},
      {&kGidKey, P_GID},             {&kMTimeKey, P_MTIME},
      {&kATimeKey, P_ATIME},         {&kNLinkKey, P_NLINK},
      {&kInoKey, P_INO},             {&kHashKey, P_HASH},
      {&kLinkTargetKey, P_LINK_TARGET}, {&kDataStateKey, P_DATA_STATE},
      {&kMetaStateKey, P_META_STATE}, {&kFilterStateKey, P_FILTER_STATE},
      {&kWinEncryptedSizeKey, P_WIN_ENCRYPTED_SIZE}, {&kChildrenKey, P_CHILDREN},
      {&kUsedKey, P_USED},           {&kBytesChangedKey, P_BYTES_CHANGED},
      {&kCurrentChangeKey, P_CURRENT_CHANGE}, {&kNextChangeKey, P_NEXT_CHANGE},
      {&kClientUsedKey, P_CLIENT_USED},
  };
  // By length, then by the bytes: the first byte and the last tell most apart.
  for (const Entry& entry : kEntries) {
    const kstring& known = *entry.mKey;
    if (known.size() == key.size() && known[0] == key[0] && known.back() == key.back() &&
        std::memcmp(known.data(), key.data(), key.size()) == 0)
      return entry.mProperty;
  }
  return P_OTHER;
}

// A stored key of the store's own (never a property), told without a copy.
bool InternalKey(std::string_view key) {
  return !key.empty() && key[0] == '_' && KRecordStore::_IsInternalKey(kstring(key));
}

// Reads a field's text into `*field` as a number, as Value::Get reads it,
// only when it parses; false with *status set otherwise.
template <class T, class Field, class F>
bool ReadNumber(const Field& value, F* field, KStatus* status, std::ios_base::fmtflags flags) {
  static_assert(KRecordStore::detail::kPlainInteger<T>, "plain integers only");
  std::string_view text;
  if (!value.Text(&text, status)) return false;
  T parsed;
  *status = KRecordStore::detail::ReadText(text, &parsed, flags);
  if (!status->GetSuccess()) return false;
  *field = parsed;
  return true;
}

// One field's value as a record holds it.
class ValueField {
 public:
  explicit ValueField(const Value& value) : mValue(value) {}
  bool Text(std::string_view* out, KStatus* status) const { return ReadText(mValue, out, status); }
  template <class T, class F>
  bool Number(F* field, KStatus* status, std::ios_base::fmtflags flags = std::ios_base::fmtflags()) const {
    return ReadNumber<T>(*this, field, status, flags);
  }
  template <class T>
  KStatus Get(T* out) const {
    return mValue.Get(out);
  }

 private:
  const Value& mValue;
};

// One field's value as a line stores it (escaped), read as the record's
// value of it reads: plain digits straight, all else as Value::Get does.
class EncodedField {
 public:
  EncodedField(std::string_view encoded, std::string* scratch) : mEncoded(encoded), mScratch(scratch) {}
  bool Text(std::string_view* out, KStatus* status) const {
    if (std::memchr(mEncoded.data(), '&', mEncoded.size()) == nullptr) {
      *out = mEncoded;
      return true;
    }
    *status = KRecordStore::RecordView::GetText(mEncoded, mScratch, out);
    return status->GetSuccess();
  }
  template <class T, class F>
  bool Number(F* field, KStatus* status, std::ios_base::fmtflags flags = std::ios_base::fmtflags()) const {
    return ReadNumber<T>(*this, field, status, flags);
  }
  template <class T>
  KStatus Get(T* out) const {
    return KRecordStore::RecordView::Get(mEncoded, out);
  }

 private:
  std::string_view mEncoded;
  std::string* mScratch;
};

// Gathers a property set field by field: a record's values or a line's.
class PropertiesReader {
 public:
  PropertiesReader() : mProps(std::make_shared<SyncObjectProperties>()) { mProps->GetStructStat(&mStat); }

  // Takes one field; false, with the status set, when its value cannot be
  // read as the property it names.
  template <class Field>
  bool Take(std::string_view key, const Field& value) {
    const Property property = key.empty() ? P_OTHER : PropertyOf(key);
    bool good = true;
    switch (property) {
      case P_SIZE:
        return value.template Number<int64_t>(&mStat.st_size, &mStatus);
      case P_MODE:
        return value.template Number<uint16_t>(&mStat.st_mode, &mStatus, kOctal);
      case P_UID:
        return value.template Number<uint32_t>(&mStat.st_uid, &mStatus);
      case P_GID:
        return value.template Number<uint32_t>(&mStat.st_gid, &mStatus);
      case P_MTIME:
        return value.template Number<int64_t>(&mStat.st_mtime, &mStatus);
      case P_ATIME:
        return value.template Number<int64_t>(&mStat.st_atime, &mStatus);
      case P_NLINK:
        return value.template Number<uint16_t>(&mStat.st_nlink, &mStatus);
      case P_INO:
        return value.template Number<uint64_t>(&mStat.st_ino, &mStatus);
      case P_WIN_ENCRYPTED_SIZE:
      case P_CHILDREN:
      case P_USED:
      case P_BYTES_CHANGED: {
        int64_t number = -1;
        if (!value.template Number<int64_t>(&number, &mStatus)) return false;
        if (property == P_WIN_ENCRYPTED_SIZE)
          mProps->SetWinEncryptedSize(number);
        else if (property == P_CHILDREN)
          mProps->SetChildren(number);
        else if (property == P_USED)
          mProps->SetUsed(number);
        else
          mProps->SetBytesChanged(number);
        return true;
      }
      case P_DATA_STATE:
      case P_META_STATE: {
        SyncItemState state = SYNCITEM_STATE_NORMAL;
        mStatus = value.Get(&state);
        if (!mStatus.GetSuccess()) return false;
        if (property == P_DATA_STATE)
          mProps->SetDataState(state);
        else
          mProps->SetMetaState(state);
        return true;
      }
      case P_FILTER_STATE: {
        SyncFilterState state = SYNCFILTER_STATE_COMPATIBLE;
        mStatus = value.Get(&state);
        if (!mStatus.GetSuccess()) return false;
        mProps->SetFilterState(state);
        return true;
      }
      default: {
        // Everything else is text.
        std::string_view view;
        if (!value.Text(&view, &mStatus)) return false;
        if (property == P_HASH) {
          mProps->SetHash(kstring(view));
          return true;
        }
        kstring text(view);
        if (property == P_LINK_TARGET) {
          mProps->SetLinkTarget(std::move(text));
        } else if (property == P_CURRENT_CHANGE) {
          mProps->SetCurrentChange(text);
        } else if (property == P_NEXT_CHANGE) {
          mProps->SetNextChange(text);
        } else if (property == P_CLIENT_USED) {
          KClientUsed used;
          mStatus = KClientUsed::_Unmarshal(text, &used);
          good = mStatus.GetSuccess();
          if (good) mProps->SetClientUsed(used);
        } else {
          const MetaDataName name = MetaDataName::_Unmarshal(kstring(key));
          if (name.Marshal().empty()) {
            mStatus = Malformed("Empty metadata name");
            good = false;
          } else {
            // A bare name and the same name behind an empty namespace are one
            // entry; the later key (in key order) wins.
            (*mProps->GetMetaData())[name] = text;
          }
        }
      }
    }
    return good;
  }

  // The property set gathered, once every field was taken.
  KStatus Finish(SyncObjectProperties::Ptr* out) {
    mProps->SetStructStat(mStat);
    *out = std::move(mProps);
    return KStatus::_Success();
  }
  const KStatus& GetStatus() const { return mStatus; }

 private:
  SyncObjectProperties::Ptr mProps;
  struct stat mStat;
  // Set on a failure only: most records have none.
  KStatus mStatus{KStatus::kSuccess, std::string(), 0};
};

// The property set of `values`; `recordFields` says the map is a whole
// record's, whose "type" and store fields are not properties.
KStatus UnmarshalFields(const KeyValueMap& values, bool recordFields, SyncObjectProperties::Ptr* out) {
  PropertiesReader reader;
  for (const auto& field : values) {
    const kstring& key = field.first;
    if (recordFields && (InternalKey(key) || key == kTypeKey)) continue;
    if (!reader.Take(key, ValueField(*field.second))) return reader.GetStatus();
  }
  return reader.Finish(out);
}

// What a record's checks before its fields are read have to go on: its
// "type" text (null when it has none) and its key.
KStatus CheckObject(const std::string_view* typeText, const kstring& path, SyncItemType* type) {
  if (!typeText) return Malformed("No " + kTypeKey + " key");
  const kstring text(*typeText);
  *type = SyncItemTypeParse(text);
  if (*type == SYNCITEM_TYPE_INVALID) return Malformed("Cannot parse item type " + text);
  // An object whose type is not yet known carries no properties: such a
  // record describes nothing the engine can hold.
  if (*type == SYNCITEM_TYPE_NOT_YET_KNOWN) return Malformed("Cannot read properties of item type " + text);
  // The key must be relative; an absolute one cannot be placed in the tree.
  if (!path.empty() && path[0] == '/' && path.find_first_not_of('/') != kstring::npos)
    return Malformed("Path not relative " + path);
  return KStatus::_Success();
}

KStatus MakeObject(SyncItemType type, const kstring& path, const SyncObjectProperties::Ptr& props,
                   SyncObjectInfo::Ptr* out) {
  if (type == SYNCITEM_TYPE_SYMLINK && props->GetLinkTarget().empty())
    kdesire_fail("!properties->GetLinkTarget().empty()", KASSERT_FILE, __LINE__, "Unmarshal", nullptr);
  *out = std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path, props);
  return KStatus::_Success();
}

}  // namespace

KStatus SyncObjectRecord::_Unmarshal(const Record& record, SyncObjectInfo::Ptr* out) {
  // The fields are read where they stand: the record is not copied.
  const KeyValueMap& fields = record.GetFields();
  auto typeField = fields.find(kTypeKey);
  std::string_view typeView;
  if (typeField != fields.end()) {
    KStatus status = typeField->second->GetView(&typeView);
    if (!status.GetSuccess()) return status;
  }
  SyncItemType type;
  const kstring& path = record.GetPrimaryKey();
  KStatus status = CheckObject(typeField == fields.end() ? nullptr : &typeView, path, &type);
  if (!status.GetSuccess()) return status;

  SyncObjectProperties::Ptr props;
  status = UnmarshalFields(fields, true, &props);
  if (!status.GetSuccess()) return status;
  return MakeObject(type, path, props, out);
}

KStatus SyncObjectRecord::_Unmarshal(const KRecordStore::RecordView& view, SyncObjectInfo::Ptr* out) {
  kassert(view.GetValid());
  std::string scratch;
  const KRecordStore::RecordView::Field* typeField = view.Find(kTypeKey);
  std::string_view typeView;
  if (typeField) {
    KStatus status = KRecordStore::RecordView::GetText(typeField->encoded, &scratch, &typeView);
    if (!status.GetSuccess()) return status;
  }
  SyncItemType type;
  const kstring path(view.GetPrimaryKey());
  KStatus status = CheckObject(typeField ? &typeView : nullptr, path, &type);
  if (!status.GetSuccess()) return status;

  PropertiesReader reader;
  for (const KRecordStore::RecordView::Field& field : view.GetFields()) {
    if (InternalKey(field.key) || field.key == kTypeKey) continue;
    if (!reader.Take(field.key, EncodedField(field.encoded, &scratch))) return reader.GetStatus();
  }
  SyncObjectProperties::Ptr props;
  reader.Finish(&props);
  return MakeObject(type, path, props, out);
}

KStatus SyncObjectRecord::_UnmarshalProperties(const KeyValueMap& values, SyncObjectProperties::Ptr* out) {
  return UnmarshalFields(values, false, out);
}
