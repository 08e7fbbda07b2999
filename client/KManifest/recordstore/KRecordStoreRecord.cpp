#include "KManifest/recordstore/KRecordStoreRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <boost/container/small_vector.hpp>
#include <zlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "KManifest/recordstore/KRecordStoreCRCBatch.h"
#include "KManifest/recordstore/KRecordStoreDigest.h"
#include "KManifest/recordstore/KRecordStoreRecordView.h"
#include "platform/kassert.h"

namespace KRecordStore {

const std::string& _GetCurrentVersionString() { return _currentVersion; }

bool _IsInternalKey(const std::string& key) {
  return key.compare(0, _internalReservedPrefix.length(), _internalReservedPrefix) == 0 &&
         key.length() >= _internalReservedPrefix.length();
}

namespace {

KStatus MalformedLine(const std::string& description) {
  return KStatus(KStatus::kMalformed, description, EINVAL);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool HasAmpersand(const char* data, size_t length) { return std::memchr(data, '&', length) != nullptr; }

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// A CRC field's value that is not eight hexadecimal digits (those the parser
// converts itself), read as an unsigned 32-bit hexadecimal number exactly as
// the value's typed reader, a stream, reads it.
KStatus ParseCRCValue(const std::string& text, uint32_t* crc) {
  Value value(Value::KIND_ENCODED, text);
  return value.Get(crc, std::ios_base::hex);
}

}  // namespace

namespace {

// Appends the escaped form of `in` to *out.
void AppendEscaped(std::string_view in, std::string* out) {
  const char* p = in.data();
  const char* const end = p + in.length();
  while (p < end) {
    // Copy the run of bytes that need no escape in one go.
    const char* run = p;
    while (p < end && Value::_EscapeArray[static_cast<unsigned char>(*p)].empty()) ++p;
    out->append(run, p);
    if (p < end) out->append(Value::_EscapeArray[static_cast<unsigned char>(*p++)]);
  }
}

}  // namespace

// ---------------------------------------------------------------- Value

Value::EscapeArray::EscapeArray() {
  mEntries[static_cast<unsigned char>('&')] = "&amp;";
  mEntries[10] = "&#10;";
  mEntries[13] = "&#13;";
  mEntries[static_cast<unsigned char>(',')] = "&#44;";
  mEntries[static_cast<unsigned char>('=')] = "&#61;";
  mEntries[0] = "&#0;";
}

Value::Value(Kind kind, std::string text) : mKind(kind) {
  if (kind == KIND_BINARY) kassert_fail("0", KASSERT_FILE, __LINE__, __func__, nullptr);
  Init(std::move(text));
}

Value::Value(const std::string& text, std::ios_base::fmtflags) : mKind(KIND_TEXT) { Init(text); }

Value::Value(Kind kind, const void* bytes, uint64_t length) : mKind(kind) {
  kassert(kind == KIND_BINARY);
  kassert(length <= static_cast<uint64_t>(INT32_MAX));
  using namespace boost::archive::iterators;
  typedef base64_from_binary<transform_width<const uint8_t*, 6, 8>> Encoder;
  const uint8_t* first = static_cast<const uint8_t*>(bytes);
  if (length) {
    mStored.assign(Encoder(first), Encoder(first + length));
    uint8_t* copy = new uint8_t[length];
    std::memcpy(copy, first, length);
    mState.mBytes.reset(copy);
  }
  mState.mLength = static_cast<int32_t>(length);
}

Value::Value(const Value& other) : mKind(other.mKind), mStored(other.mStored) {
  std::lock_guard<std::mutex> lock(other.mState.mMutex);
  mState.mText = other.mState.mText;
  mState.mLength = other.mState.mLength;
  if (other.mState.mBytes && other.mState.mLength > 0) {
    uint8_t* copy = new uint8_t[other.mState.mLength];
    std::memcpy(copy, other.mState.mBytes.get(), other.mState.mLength);
    mState.mBytes.reset(copy);
  }
}

void Value::Reassign(const char* data, size_t length) {
  mKind = KIND_ENCODED;
  _AssignBytes(&mStored, data, length);
  if (mState.mBytes) mState.mBytes.reset();
  mState.mLength = 0;
  mState.mText.clear();
}

void Value::ReassignText(std::string_view text) {
  mKind = KIND_TEXT;
  mStored.clear();
  AppendEscaped(text, &mStored);
  mState.mBytes.reset();
  mState.mLength = 0;
  mState.mText.assign(text.data(), text.length());
}

void Value::Init(std::string text) {
  if (mKind == KIND_TEXT) {
    _Escape(text, &mStored);
    mState.mText = std::move(text);
  } else if (mKind == KIND_ENCODED) {
    mStored = std::move(text);
  } else {
    kassert_fail("0", KASSERT_FILE, __LINE__, __func__, nullptr);
  }
}

void Value::_Escape(const std::string& in, std::string* out) {
  out->clear();
  out->reserve(in.length());
  AppendEscaped(in, out);
}

void Value::_AppendEscaped(std::string_view in, std::string* out) { AppendEscaped(in, out); }

KStatus Value::_Unescape(const std::string& in, std::string* out) {
  const size_t n = in.length();
  size_t i = 0;
  while (i < n) {
    const size_t amp = in.find('&', i);
    if (amp == std::string::npos) {
      out->append(in, i, std::string::npos);
      break;
    }
    out->append(in, i, amp - i);
    i = amp;
    const size_t left = n - i;
    if (left >= 5 && in.compare(i, 5, "&amp;") == 0) {
      out->push_back('&');
      i += 5;
      continue;
    }
    bool good = false;
    if (left >= 4 && in[i + 1] == '#') {
      size_t j = i + 2;
      unsigned number = 0;
      int digits = 0;
      while (j < n && in[j] != ';' && digits < 6) {
        if (in[j] < '0' || in[j] > '9') break;
        number = number * 10 + static_cast<unsigned>(in[j] - '0');
        ++digits;
        ++j;
      }
      if (digits <= 5 && j < n && in[j] == ';') {
        out->push_back(static_cast<char>(number % 256));
        i = j + 1;
        good = true;
      }
    }
    if (!good) return KStatus(KStatus::kInvalid, "Bad escape in " + Quoted(in), EINVAL);
  }
  return KStatus::_Success();
}

std::ios_base::fmtflags Value::_GetMask(std::ios_base::fmtflags flags) {
  if (flags & std::ios_base::basefield) return flags | std::ios_base::basefield;
  return flags;
}

KStatus Value::Get(std::string* out, std::ios_base::fmtflags) const {
  std::string_view text;
  KStatus status = GetView(&text);
  if (status.GetSuccess()) out->assign(text.data(), text.length());
  return status;
}

KStatus Value::GetView(std::string_view* out) const {
  switch (mKind) {
    case KIND_TEXT:
      *out = mState.mText;
      return KStatus::_Success();
    case KIND_BINARY:
      return KStatus(KStatus::kInvalid, "Binary requested from text value", EINVAL);
    case KIND_ENCODED:
    default: {
      // Text without an escape reads as it is stored.
      if (!HasAmpersand(mStored.data(), mStored.length())) {
        *out = mStored;
        return KStatus::_Success();
      }
      std::lock_guard<std::mutex> lock(mState.mMutex);
      if (mState.mText.empty()) {
        std::string decoded;
        KStatus status = _Unescape(mStored, &decoded);
        if (!status.GetSuccess()) return status;
        mState.mText.swap(decoded);
      }
      *out = mState.mText;
      return KStatus::_Success();
    }
  }
}

KStatus Value::GetBinary(boost::shared_array<const uint8_t>* bytes, int32_t* length) const {
  if (mKind == KIND_TEXT)
    return KStatus(KStatus::kInvalid, "Text requested from binary value", EINVAL);
  std::lock_guard<std::mutex> lock(mState.mMutex);
  if (mKind == KIND_ENCODED && !mState.mBytes && !mStored.empty()) {
    // Every character must belong to the alphabet; leftover bits that do not
    // fill a byte are dropped, so n characters give floor(6n/8) bytes.
    // Decoding exactly that many bytes also keeps the decoder from reading
    // past the text, which it would do for a last character that holds no
    // whole byte.
    const size_t count = mStored.length() * 6 / 8;
    bool good = count <= static_cast<size_t>(INT32_MAX);
    for (size_t i = 0; good && i < mStored.length(); ++i) good = IsBase64Char(mStored[i]);
    if (!good)
      return KStatus(KStatus::kMalformed, "Could not parse alleged base64 " + Quoted(mStored), EINVAL);
    if (count > 0) {
      using namespace boost::archive::iterators;
      typedef transform_width<binary_from_base64<const char*>, 8, 6> Decoder;
      uint8_t* decoded = new uint8_t[count];
      Decoder it(mStored.data());
      for (size_t i = 0; i < count; ++i) {
        decoded[i] = static_cast<uint8_t>(*it);
        if (i + 1 < count) ++it;
      }
      mState.mBytes.reset(decoded);
    }
    mState.mLength = static_cast<int32_t>(count);
  }
  *bytes = mState.mBytes;
  *length = mState.mLength;
  return KStatus::_Success();
}

// ---------------------------------------------------------------- KeyValueMap

void KeyValueMap::SetValue(const std::string& key, const boost::shared_ptr<Value>& value,
                           std::ios_base::fmtflags) {
  kassert(key.length());
  (*this)[key] = value;
}

bool KeyValueMap::operator==(const KeyValueMap& other) const {
  if (size() != other.size()) return false;
  for (const_iterator a = begin(), b = other.begin(); a != end(); ++a, ++b) {
    if (a->first != b->first) return false;
    if (a->second == b->second) continue;
    if (!a->second || !b->second || *a->second != *b->second) return false;
  }
  return true;
}

// ---------------------------------------------------------------- Record

Record::Record() : mHasPrimaryKey(false), mValid(false) {}

Record::Record(const std::string& primaryKey)
    : mPrimaryKey(primaryKey), mHasPrimaryKey(true), mValid(true) {}

const std::string& Record::GetPrimaryKey() const {
  kassert(GetValid());
  return mPrimaryKey;
}

boost::shared_ptr<Value> Record::GetPrimaryKeyValue() const {
  kassert(GetValid());
  return boost::make_shared<Value>(Value::KIND_TEXT, mPrimaryKey);
}

boost::shared_ptr<Value> Record::GetValue(const std::string& key) const {
  kassert(key.length());
  KeyValueMap::const_iterator it = mFields.find(key);
  if (it == mFields.end()) return boost::shared_ptr<Value>();
  return it->second;
}

void Record::SetValueBinary(const std::string& key, const void* bytes, uint64_t length) {
  kassert(key.length());
  mFields.SetValue(key, boost::make_shared<Value>(Value::KIND_BINARY, bytes, length));
}

boost::shared_ptr<KeyValueMap> Record::GetUserValues() const {
  kassert(GetValid());
  boost::shared_ptr<KeyValueMap> values = boost::make_shared<KeyValueMap>();
  for (const auto& field : mFields)
    if (!_IsInternalKey(field.first)) values->insert(values->end(), field);
  return values;
}

void Record::MergeUserValues(const KeyValueMap& values) {
  for (const auto& field : values) {
    kassert(!_IsInternalKey(field.first));
    kassert(field.second);
    mFields.SetValue(field.first, boost::make_shared<Value>(*field.second));
  }
}

void Record::_Refill(const std::string& primaryKey, const std::pair<std::string, std::string>* fields,
                     size_t count, std::vector<KeyValueMap::node_type>* spare) {
  mPrimaryKey = primaryKey;
  mHasPrimaryKey = true;
  mValid = true;
  auto drop = [&](KeyValueMap::iterator at) {
    if (!spare) return mFields.erase(at);
    KeyValueMap::iterator next = std::next(at);
    spare->push_back(mFields.extract(at));
    return next;
  };
  KeyValueMap::iterator at = mFields.begin();
  for (size_t i = 0; i < count; ++i) {
    const std::string& key = fields[i].first;
    const std::string& text = fields[i].second;
    kassert(key.length());
    kassert(i == 0 || fields[i - 1].first < key);
    while (at != mFields.end() && at->first < key) at = drop(at);
    if (at != mFields.end() && at->first == key) {
      if (at->second && at->second.use_count() == 1)
        at->second->ReassignText(text);
      else
        at->second = boost::make_shared<Value>(text);
      ++at;
    } else if (spare && !spare->empty()) {
      KeyValueMap::node_type node = std::move(spare->back());
      spare->pop_back();
      node.key() = key;
      if (node.mapped() && node.mapped().use_count() == 1)
        node.mapped()->ReassignText(text);
      else
        node.mapped() = boost::make_shared<Value>(text);
      mFields.insert(at, std::move(node));
    } else {
      mFields.emplace_hint(at, key, boost::make_shared<Value>(text));
    }
  }
  while (at != mFields.end()) at = drop(at);
}

void Record::Reset() {
  mPrimaryKey.clear();
  mHasPrimaryKey = false;
  mFields.clear();
  mValid = false;
}

namespace {

// The standard CRC-32 (polynomial 0x04C11DB7 reflected, initial value and
// final exclusive-or 0xFFFFFFFF), continued over further bytes.
uint32_t ContinueCRC(uint32_t crc, const char* data, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  while (length > 0) {
    const uInt chunk = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
    crc = static_cast<uint32_t>(::crc32(crc, p, chunk));
    p += chunk;
    length -= chunk;
  }
  return crc;
}

// The CRC continued over `count` '0' characters.
uint32_t ContinueCRCZeroes(uint32_t crc, size_t count) {
  static const char kZeroes[] = "0000000000000000000000000000000000000000000000000000000000000000";
  const size_t run = sizeof kZeroes - 1;
  while (count > 0) {
    const size_t take = count < run ? count : run;
    crc = ContinueCRC(crc, kZeroes, take);
    count -= take;
  }
  return crc;
}

// One byte's class in a line: any separator, for the scans of Parse.
struct SeparatorTable {
  bool mSeparator[256];
  SeparatorTable() : mSeparator() {
    for (int c = 0; c < 256; ++c) mSeparator[c] = _isSeparator(static_cast<char>(c));
  }
};
const SeparatorTable kSeparators;

// a[0, n) == b[0, n), for short keys without a library call: two loads
// that overlap cover any length from 4 to 16.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return std::memcmp(a, b, n) == 0;
}

constexpr std::string_view kCRCKeyView("_internal_record_crc");
constexpr std::string_view kTypeKeyView("_internal_type");

// Finds the separators of one line in order. The line is looked at in
// blocks of 64 bytes, each turned once into a mask of its separators, so
// that each run of a key or value costs a bit scan rather than a scan of
// its bytes. Never reads outside data[0, n).
class SeparatorScanner {
 public:
  SeparatorScanner(const char* data, size_t n) : mData(data), mN(n) { Load(0); }

  // The first separator at or after pos (pos never goes back between
  // calls), or n when there is none.
  __attribute__((always_inline)) size_t Next(size_t pos) {
    const size_t offset = pos - mBase;
    if (offset < 64) {
      const uint64_t left = mMask & (~uint64_t(0) << offset);
      if (left) return mBase + static_cast<size_t>(__builtin_ctzll(left));
    }
    return NextInLaterBlocks(pos);
  }

 private:
  size_t NextInLaterBlocks(size_t pos) {
    if (pos >= mN) return mN;
    if (pos >= mBase + 64) Load(pos & ~size_t(63));
    for (;;) {
      // Blocks loaded past pos count from their first byte.
      const uint64_t left = pos > mBase ? mMask & (~uint64_t(0) << (pos - mBase)) : mMask;
      if (left) return mBase + static_cast<size_t>(__builtin_ctzll(left));
      if (mBase + 64 >= mN) return mN;
      Load(mBase + 64);
    }
  }

  void Load(size_t base) {
    mBase = base;
    uint64_t mask = 0;
    size_t i = 0;
    const size_t avail = mN - base < 64 ? mN - base : 64;
#ifdef __SSE2__
    const __m128i comma = _mm_set1_epi8(','), equals = _mm_set1_epi8('=');
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= avail; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mData + base + i));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, equals)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
      mask |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << i;
    }
    if (i < avail && base + avail >= 16) {
      // The last few bytes: one load that ends with the line, its bits for
      // bytes already looked at dropped.
      const size_t back = 16 - (avail - i);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mData + base + avail - 16));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, equals)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
      mask |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)) >> back) << i;
      i = avail;
    }
#endif
    for (; i < avail; ++i)
      if (kSeparators.mSeparator[static_cast<unsigned char>(mData[base + i])]) mask |= uint64_t(1) << i;
    mMask = mask;
  }

  const char* const mData;
  const size_t mN;
  size_t mBase = 0;
  uint64_t mMask = 0;
};

// Unescapes data[0, length) into *out (emptied first); text without an
// escape is taken as it stands.
KStatus UnescapeRange(const char* data, size_t length, std::string* out) {
  out->clear();
  if (!HasAmpersand(data, length)) {
    out->assign(data, length);
    return KStatus::_Success();
  }
  return Value::_Unescape(std::string(data, length), out);
}

}  // namespace

uint32_t Record::_CalculateCRC(const std::string& text) { return ContinueCRC(0, text.data(), text.length()); }

std::string Record::GetEncoded(GetEncodedMode mode, CRCOutputMode crcMode,
                               const std::string& zeroKey) const {
  std::string out;
  AppendEncoded(&out, mode, crcMode, zeroKey);
  return out;
}

void Record::AppendEncoded(std::string* out, GetEncodedMode mode, CRCOutputMode crcMode,
                           const std::string& zeroKey) const {
  kassert(GetValid());
  kassert(mode == MODE_NORMAL || mode == MODE_FILE_HASH);
  kassert(crcMode == CRC_OUTPUT_DISABLED || crcMode == CRC_OUTPUT_ENABLED);
  const size_t start = out->length();
  out->append(_primaryKey);
  out->push_back('=');
  AppendEscaped(mPrimaryKey, out);
  for (const auto& field : mFields) {
    if (field.first == _recordCRCKey) continue;
    out->push_back(',');
    AppendEscaped(field.first, out);
    out->push_back('=');
    const std::string& stored = field.second->GetEncoded();
    if (mode == MODE_FILE_HASH && field.first == zeroKey)
      out->append(stored.length(), '0');
    else
      out->append(stored);
  }
  if (crcMode == CRC_OUTPUT_ENABLED) {
    out->push_back(',');
    out->append(_recordCRCKey);
    out->push_back('=');
    if (mode == MODE_NORMAL) {
      static const char kHex[] = "0123456789abcdef";
      uint32_t crc = ContinueCRCZeroes(ContinueCRC(0, out->data() + start, out->length() - start),
                                       _crcZeroes.length());
      char hex[8];
      for (int i = 7; i >= 0; --i, crc >>= 4) hex[i] = kHex[crc & 0xf];
      out->append(hex, 8);
    } else {
      out->append(_crcZeroes);
    }
  }
}

std::string Record::GetPrintable() const {
  return GetEncoded(MODE_NORMAL, CRC_OUTPUT_DISABLED, std::string());
}

KStatus Record::Parse(const std::string& input, CRCInputMode crcMode, const std::string& zeroKey,
                      std::string* hashForm) {
  KStatus status = KStatus::_Success();
  _ParseLine(input.data(), input.length(), crcMode, zeroKey, hashForm, false, &status);
  return status;
}

bool Record::RefillSameShape(const char* const data, const size_t n, const std::string& zeroKey,
                             std::string* hashForm, FileDigest* digest) {
  // The line must be of the common shape (RecordView::_WalkSimpleLine) and
  // bring the keys this record holds, in the same order, then the CRC field
  // that the caller checked (",_internal_record_crc=" and eight digits, the
  // line's end). Then the general parse would refill every value in place
  // and find nothing to complain about, and this does the same with less
  // work. Anything else returns false, having possibly refilled some values,
  // which the general parse then redoes from the start.
  const size_t kTail = kCRCKeyView.length() + 2 + 8;  // ',' key '=' digits
  if (n <= kTail || mFields.empty() || (!zeroKey.empty() && zeroKey[0] != '_')) return false;
  const size_t tail = n - kTail;  // data[tail] is the CRC field's ','
  if (data[tail] != ',' || std::memcmp(data + tail + 1, kCRCKeyView.data(), kCRCKeyView.length()) != 0 ||
      data[n - 9] != '=')
    return false;
  KeyValueMap::iterator field = mFields.begin();
  std::string_view primaryKey;
  const bool walked = RecordView::_WalkSimpleLine(data, tail, &primaryKey, [&](std::string_view key, std::string_view value) {
    if (field == mFields.end() || field->first.length() != key.length() ||
        !SameBytes(field->first.data(), key.data(), key.length()) || !field->second ||
        field->second.use_count() != 1)
      return false;
    field->second->Reassign(value.data(), value.length());
    ++field;
    return true;
  });
  if (!walked || field != mFields.end()) return false;
  _AssignBytes(&mPrimaryKey, primaryKey.data(), primaryKey.length());
  mHasPrimaryKey = true;
  mValid = true;
  if (hashForm) {
    hashForm->assign(data, n - 8);
    hashForm->append(8, '0');
  }
  if (digest) digest->UpdateZeroTail(data, n - 8, 8);
  return true;
}

bool Record::_ParseLine(const char* const data, const size_t n, CRCInputMode crcMode,
                        const std::string& zeroKey, std::string* hashForm, bool crcChecked,
                        KStatus* failure, FileDigest* digest, bool* internalType) {
  kassert(crcMode == CRC_INPUT_REQUIRED || crcMode == CRC_INPUT_OPTIONAL ||
          crcMode == CRC_INPUT_IGNORED);
  if (internalType) *internalType = false;
  if (crcChecked && RefillSameShape(data, n, zeroKey, hashForm, digest)) return true;
  // Reset. The fields stay in place while the line brings the same keys in
  // the same order and nothing else holds their values: those values are
  // refilled rather than allocated again (the reader's records, reused).
  // From the first difference on, the old fields are set aside and the rest
  // is inserted.
  KeyValueMap::iterator cursor = mFields.begin();
  KeyValueMap old;
  bool inPlace = true;
  mPrimaryKey.clear();
  mHasPrimaryKey = false;
  mValid = false;

  KStatus& status = *failure;
  kassert(status.GetSuccess());
  size_t pos = 0;
  bool crcPresent = false;
  uint32_t crcRead = 0;
  std::string unescaped;

  while (pos < n && _isRecordSeparator(data[pos])) ++pos;
  // The text the parser consumes is data[first, pos). The CRC covers it with
  // every CRC value read as '0's (P); the hash form also has the zero key's
  // value as '0's (O). Neither is copied: the ranges to zero are noted.
  const size_t first = pos;
  boost::container::small_vector<std::pair<size_t, size_t>, 2> crcValues;
  boost::container::small_vector<std::pair<size_t, size_t>, 4> zeroed;
  std::string_view key;

  SeparatorScanner separators(data, n);
  // Escapes are rare: a line without any '&' needs no look for them per run.
  const bool lineEscaped = HasAmpersand(data + pos, n - pos);
  while (status.GetSuccess() && pos < n && !_isRecordSeparator(data[pos])) {
    if (_isFieldSeparator(data[pos])) {
      status = MalformedLine("Found field separator with no key or value");
      break;
    }
    size_t end = separators.Next(pos);
    if (lineEscaped && HasAmpersand(data + pos, end - pos)) {
      unescaped.clear();
      status = Value::_Unescape(std::string(data + pos, end - pos), &unescaped);
      if (!status.GetSuccess()) break;
      key = unescaped;
    } else {
      key = std::string_view(data + pos, end - pos);
    }
    pos = end;
    if (pos >= n || !_isValueSeparator(data[pos])) {
      status = MalformedLine("No value separator for key " + Quoted(std::string(key)));
      break;
    }
    ++pos;
    end = separators.Next(pos);
    const size_t valueLength = end - pos;
    // Only the store's own keys begin with '_'.
    const bool reserved = !key.empty() && key[0] == '_';
    if (reserved && key == kCRCKeyView) {
      // The CRC checked in advance is the line's first CRC field and its last
      // eight bytes, already known to be hexadecimal digits; its value is not
      // needed (see the check below).
      const bool known = crcChecked && !crcPresent && valueLength == 8 && end == n;
      if (!known && (valueLength != 8 || !LineCRCBatch::_HexValue(data + pos, &crcRead))) {
        status = ParseCRCValue(std::string(data + pos, valueLength), &crcRead);
        if (!status.GetSuccess()) break;
      }
      crcPresent = true;
      crcValues.emplace_back(pos, valueLength);
      zeroed.emplace_back(pos, valueLength);
    } else {
      if (key.empty()) {
        if (lineEscaped && HasAmpersand(data + pos, valueLength)) {
          status = UnescapeRange(data + pos, valueLength, &mPrimaryKey);
          mHasPrimaryKey = status.GetSuccess();
          if (!status.GetSuccess()) break;
        } else {
          mPrimaryKey.assign(data + pos, valueLength);
          mHasPrimaryKey = true;
        }
      } else if (inPlace && cursor != mFields.end() && cursor->first.length() == key.length() &&
                 std::memcmp(cursor->first.data(), key.data(), key.length()) == 0 && cursor->second &&
                 cursor->second.use_count() == 1) {
        cursor->second->Reassign(data + pos, valueLength);
        ++cursor;
      } else {
        if (inPlace) {
          // Set the fields not refilled so far aside.
          while (cursor != mFields.end()) {
            KeyValueMap::iterator taken = cursor++;
            old.insert(old.end(), mFields.extract(taken));
          }
          inPlace = false;
        }
        // Keys of a written line come in order: the end is the place to insert.
        const bool atEnd = mFields.empty() || mFields.rbegin()->first < key;
        const std::string keyText(key);
        KeyValueMap::iterator spare = old.find(keyText);
        if (spare != old.end() && (atEnd || mFields.find(keyText) == mFields.end())) {
          // The old field of this key moves back, node and (when nothing
          // else holds it) value.
          KeyValueMap::node_type node = old.extract(spare);
          if (node.mapped() && node.mapped().use_count() == 1)
            node.mapped()->Reassign(data + pos, valueLength);
          else
            node.mapped() = boost::make_shared<Value>(Value::KIND_ENCODED, std::string(data + pos, valueLength));
          mFields.insert(atEnd ? mFields.end() : mFields.lower_bound(keyText), std::move(node));
        } else {
          mFields.insert_or_assign(atEnd ? mFields.end() : mFields.lower_bound(keyText), keyText,
                                   boost::make_shared<Value>(Value::KIND_ENCODED, std::string(data + pos, valueLength)));
        }
      }
      if (!zeroKey.empty() && zeroKey.length() == key.length() && zeroKey == key)
        zeroed.emplace_back(pos, valueLength);
      if (reserved && internalType && key == kTypeKeyView) *internalType = true;
    }
    pos = end;
    if (pos >= n || _isRecordSeparator(data[pos])) break;
    if (_isFieldSeparator(data[pos])) {
      ++pos;
      continue;
    }
    status = MalformedLine("Expected field separator not " + Quoted(std::string(1, data[pos])) +
                           " for key " + Quoted(std::string(key)) + " value " +
                           Quoted(std::string(data + end - valueLength, valueLength)));
  }
  // Fields of the old contents that this line did not bring.
  if (inPlace) mFields.erase(cursor, mFields.end());

  if (status.GetSuccess() && crcPresent && crcMode != CRC_INPUT_IGNORED) {
    // Checked in advance only for the line's last eight bytes as its one CRC
    // value, the whole line consumed.
    const bool checked = crcChecked && first == 0 && pos == n && crcValues.size() == 1 &&
                         crcValues[0].second == 8 && crcValues[0].first + 8 == n;
    if (!checked) {
      uint32_t crc = 0;
      size_t from = first;
      for (const auto& range : crcValues) {
        crc = ContinueCRCZeroes(ContinueCRC(crc, data + from, range.first - from), range.second);
        from = range.first + range.second;
      }
      if (crcRead != ContinueCRC(crc, data + from, pos - from)) status = MalformedLine("Record CRC mismatch");
    }
  }
  if (status.GetSuccess() && crcMode == CRC_INPUT_REQUIRED && !crcPresent)
    status = MalformedLine("Record missing CRC");
  if (status.GetSuccess() && !mHasPrimaryKey) status = MalformedLine("No primary key");
  if (status.GetSuccess() && pos >= n && n > 0 && _isFieldSeparator(data[n - 1]))
    status = MalformedLine("Field separator teriminates record");

  if (status.GetSuccess()) {
    if (hashForm) {
      hashForm->assign(data + first, pos - first);
      for (const auto& range : zeroed)
        std::fill_n(&(*hashForm)[range.first - first], range.second, '0');
    }
    if (digest) {
      // The same text fed in pieces, without a copy (ranges come in line order).
      size_t from = first;
      for (const auto& range : zeroed) {
        digest->UpdateZeroTail(data + from, range.first - from, range.second);
        from = range.first + range.second;
      }
      digest->Update(data + from, pos - from);
    }
    mValid = true;
  }
  return status.GetSuccess();
}

bool Record::operator==(const Record& other) const {
  return mHasPrimaryKey == other.mHasPrimaryKey && mPrimaryKey == other.mPrimaryKey &&
         mFields == other.mFields;
}

// ---------------------------------------------------------------- PrimaryKeyLess

bool PrimaryKeyLess::Impl::operator()(const std::string&, const std::string&) const {
  kassert_fail("0", KASSERT_FILE, __LINE__, __func__, nullptr);
}

bool PrimaryKeyLess::Impl::operator()(const Record& lhs, const Record& rhs) const {
  return (*this)(lhs.GetPrimaryKey(), rhs.GetPrimaryKey());
}

KStatus PrimaryKeyLess::Impl::ValidateKey(const std::string&) const { return KStatus::_Success(); }

KStatus PrimaryKeyLess::Impl::ValidateRecord(const Record& record) const {
  KStatus status = ValidateKey(record.GetPrimaryKey());
  if (status.GetSuccess()) return status;
  return KStatus(status, "primary key invalid");
}

bool PrimaryKeyLess::Impl::_AcceptsNextKeyQuickly(std::string_view last, bool hasLast, bool unique,
                                                  std::string_view key) const {
  if (!_AcceptsKeyQuickly(key)) return false;
  if (!hasLast) return true;
  const std::string lastText(last), keyText(key);
  return unique ? (*this)(lastText, keyText) : !(*this)(keyText, lastText);
}

boost::shared_ptr<PrimaryKeyLess::Impl> PrimaryKeyLess::Impl::Clone() const {
  return boost::make_shared<Impl>();
}

PrimaryKeyLess::PrimaryKeyLess() : mImpl(boost::make_shared<Impl>()) {}

PrimaryKeyLess::PrimaryKeyLess(const boost::shared_ptr<Impl>& impl) : mImpl(impl) { kassert(mImpl); }

PrimaryKeyLess::PrimaryKeyLess(const PrimaryKeyLess& other) : mImpl(other.mImpl->Clone()) {}

PrimaryKeyLess& PrimaryKeyLess::operator=(const PrimaryKeyLess& other) {
  if (this != &other) mImpl = other.mImpl->Clone();
  return *this;
}

}  // namespace KRecordStore
