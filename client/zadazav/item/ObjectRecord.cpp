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

// The text of a value as a line brought it, when it holds no escape (most
// values do not): then it is the plain text, taken without a status.
bool PlainText(const Value& value, std::string_view* out) {
  if (value.GetKind() != Value::KIND_ENCODED) return false;
  const std::string& text = value.GetEncoded();
  if (std::memchr(text.data(), '&', text.size()) != nullptr) return false;
  *out = text;
  return true;
}

// The plain text of a value; false with *status set when it has none.
bool ReadText(const Value& value, std::string_view* out, KStatus* status) {
  if (PlainText(value, out)) return true;
  *status = value.GetView(out);
  return status->GetSuccess();
}

// Reads a typed value into `*field` only when it parses; false with *status
// set otherwise. Plain digits are read here as the value itself reads them
// (the number they begin with); everything else is left to the value.
template <class T, class F>
bool ReadInto(const Value& value, F* field, KStatus* status,
              std::ios_base::fmtflags flags = std::ios_base::fmtflags()) {
  static_assert(KRecordStore::detail::kPlainInteger<T>, "plain integers only");
  T parsed;
  std::string_view text;
  if (PlainText(value, &text) && !text.empty() && text[0] >= '0' && text[0] <= '9' &&
      (flags == std::ios_base::fmtflags() || flags == kOctal)) {
    const std::from_chars_result r =
        std::from_chars(text.data(), text.data() + text.size(), parsed, flags == kOctal ? 8 : 10);
    if (r.ec == std::errc()) {
      *field = parsed;
      return true;
    }
  }
  *status = value.Get(&parsed, flags);
  if (!status->GetSuccess()) return false;
  *field = parsed;
  return true;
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
  mLine.push_back(',');
  mLine.append(KRecordStore::_recordCRCKey);
  mLine.push_back('=');
  mLine.append(KRecordStore::_crcZeroes);
  uint32_t crc = Record::_CalculateCRC(mLine);
  static const char kHex[] = "0123456789abcdef";
  char* digit = &mLine[0] + mLine.size();
  for (size_t i = 0; i < KRecordStore::_crcZeroes.size(); ++i, crc >>= 4) *--digit = kHex[crc & 0xf];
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

Property PropertyOf(const kstring& key) {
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

// The property set of `values`; `recordFields` says the map is a whole
// record's, whose "type" and store fields are not properties.
KStatus UnmarshalFields(const KeyValueMap& values, bool recordFields, SyncObjectProperties::Ptr* out) {
  SyncObjectProperties::Ptr props = std::make_shared<SyncObjectProperties>();
  struct stat st;
  props->GetStructStat(&st);
  // Set on a failure only: most records have none.
  KStatus status(KStatus::kSuccess, std::string(), 0);
  bool good = true;

  for (auto it = values.begin(); it != values.end() && good; ++it) {
    const kstring& key = it->first;
    const Value& value = *it->second;
    if (recordFields && !key.empty() && key[0] == '_' && KRecordStore::_IsInternalKey(key)) continue;
    const Property property = key.empty() ? P_OTHER : PropertyOf(key);
    if (recordFields && property == P_TYPE) continue;
    switch (property) {
      case P_SIZE:
        good = ReadInto<int64_t>(value, &st.st_size, &status);
        break;
      case P_MODE:
        good = ReadInto<uint16_t>(value, &st.st_mode, &status, kOctal);
        break;
      case P_UID:
        good = ReadInto<uint32_t>(value, &st.st_uid, &status);
        break;
      case P_GID:
        good = ReadInto<uint32_t>(value, &st.st_gid, &status);
        break;
      case P_MTIME:
        good = ReadInto<int64_t>(value, &st.st_mtime, &status);
        break;
      case P_ATIME:
        good = ReadInto<int64_t>(value, &st.st_atime, &status);
        break;
      case P_NLINK:
        good = ReadInto<uint16_t>(value, &st.st_nlink, &status);
        break;
      case P_INO:
        good = ReadInto<uint64_t>(value, &st.st_ino, &status);
        break;
      case P_WIN_ENCRYPTED_SIZE:
      case P_CHILDREN:
      case P_USED:
      case P_BYTES_CHANGED: {
        int64_t number = -1;
        good = ReadInto<int64_t>(value, &number, &status);
        if (!good) break;
        if (property == P_WIN_ENCRYPTED_SIZE)
          props->SetWinEncryptedSize(number);
        else if (property == P_CHILDREN)
          props->SetChildren(number);
        else if (property == P_USED)
          props->SetUsed(number);
        else
          props->SetBytesChanged(number);
        break;
      }
      case P_DATA_STATE:
      case P_META_STATE: {
        SyncItemState state = SYNCITEM_STATE_NORMAL;
        status = value.Get(&state);
        good = status.GetSuccess();
        if (!good) break;
        if (property == P_DATA_STATE)
          props->SetDataState(state);
        else
          props->SetMetaState(state);
        break;
      }
      case P_FILTER_STATE: {
        SyncFilterState state = SYNCFILTER_STATE_COMPATIBLE;
        status = value.Get(&state);
        good = status.GetSuccess();
        if (good) props->SetFilterState(state);
        break;
      }
      default: {
        // Everything else is text.
        std::string_view view;
        good = ReadText(value, &view, &status);
        if (!good) break;
        if (property == P_HASH) {
          props->SetHash(kstring(view));
          break;
        }
        kstring text(view);
        if (property == P_LINK_TARGET) {
          props->SetLinkTarget(std::move(text));
        } else if (property == P_CURRENT_CHANGE) {
          props->SetCurrentChange(text);
        } else if (property == P_NEXT_CHANGE) {
          props->SetNextChange(text);
        } else if (property == P_CLIENT_USED) {
          KClientUsed used;
          status = KClientUsed::_Unmarshal(text, &used);
          good = status.GetSuccess();
          if (good) props->SetClientUsed(used);
        } else {
          const MetaDataName name = MetaDataName::_Unmarshal(key);
          if (name.Marshal().empty()) {
            status = Malformed("Empty metadata name");
            good = false;
          } else {
            // A bare name and the same name behind an empty namespace are one
            // entry; the later key (in key order) wins.
            (*props->GetMetaData())[name] = text;
          }
        }
      }
    }
  }
  if (!good) return status;
  props->SetStructStat(st);
  *out = props;
  return KStatus::_Success();
}

}  // namespace

KStatus SyncObjectRecord::_Unmarshal(const Record& record, SyncObjectInfo::Ptr* out) {
  // The fields are read where they stand: the record is not copied.
  const KeyValueMap& fields = record.GetFields();
  auto typeField = fields.find(kTypeKey);
  if (typeField == fields.end()) return Malformed("No " + kTypeKey + " key");
  std::string_view typeView;
  KStatus status = typeField->second->GetView(&typeView);
  if (!status.GetSuccess()) return status;
  const kstring typeText(typeView);

  const SyncItemType type = SyncItemTypeParse(typeText);
  if (type == SYNCITEM_TYPE_INVALID) return Malformed("Cannot parse item type " + typeText);
  // An object whose type is not yet known carries no properties: such a
  // record describes nothing the engine can hold.
  if (type == SYNCITEM_TYPE_NOT_YET_KNOWN) return Malformed("Cannot read properties of item type " + typeText);
  // The key must be relative; an absolute one cannot be placed in the tree.
  const kstring& path = record.GetPrimaryKey();
  if (!path.empty() && path[0] == '/' && path.find_first_not_of('/') != kstring::npos)
    return Malformed("Path not relative " + path);

  SyncObjectProperties::Ptr props;
  status = UnmarshalFields(fields, true, &props);
  if (!status.GetSuccess()) return status;
  if (type == SYNCITEM_TYPE_SYMLINK && props->GetLinkTarget().empty())
    kdesire_fail("!properties->GetLinkTarget().empty()", KASSERT_FILE, __LINE__, "Unmarshal", nullptr);

  *out = std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path, props);
  return KStatus::_Success();
}

KStatus SyncObjectRecord::_UnmarshalProperties(const KeyValueMap& values, SyncObjectProperties::Ptr* out) {
  return UnmarshalFields(values, false, out);
}
