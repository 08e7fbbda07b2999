// One payload record as the sequential reader found it, without copies: its
// primary key and each field's key and stored value as ranges of memory the
// reader owns. For readers that take what they need out of each record and
// let it go (a manifest read front to back); a caller that keeps records
// reads them as Record.
//
// Contract: a view is filled only by ReadSequential::ReadView and stays valid
// until the next call on that reader (any Read, ReadView or Close) or until
// the reader is destroyed. The record it shows passed every check a record
// read with Read passes (CRC, key validity and order, file digest), and holds
// exactly the key and fields that Read would hand out for the same line.
// Keys are plain text; values are as stored in the line (escaped, the form
// Value::GetEncoded gives): GetText and Get turn them into plain text and
// typed values as Value::Get does. Not thread-safe; a view belongs to one
// caller.
#pragma once

#include <cstdint>
#include <cstring>
#include <ios>
#include <string>
#include <string_view>
#include <vector>

#include "KManifest/recordstore/KRecordStoreRecord.h"
#include "platform/KStatus.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace KRecordStore {

class RecordView {
 public:
  struct Field {
    std::string_view key;      // plain
    std::string_view encoded;  // as stored, escaped
  };

  // True when the view shows a record (false at the end of a file).
  bool GetValid() const { return mValid; }
  std::string_view GetPrimaryKey() const { return mPrimaryKey; }
  // The fields in byte order of their keys, as Record::GetFields holds them.
  const std::vector<Field>& GetFields() const { return mFields; }
  // The field under `key`, or null.
  const Field* Find(std::string_view key) const;

  // The plain text of a stored value: the stored text itself when it holds
  // no escape, else the decoded text, kept in *scratch.
  static KStatus GetText(std::string_view encoded, std::string* scratch, std::string_view* out);
  // A stored value read as type T, as Value::Get<T> reads it.
  template <class T>
  static KStatus Get(std::string_view encoded, T* out, std::ios_base::fmtflags flags = std::ios_base::fmtflags()) {
    std::string scratch;
    std::string_view text;
    KStatus status = GetText(encoded, &scratch, &text);
    if (!status.GetSuccess()) return status;
    return detail::ReadText(text, out, flags);
  }

  void Clear() {
    mValid = false;
    mPrimaryKey = std::string_view();
    mFields.clear();
  }

  // Walks a line of the common shape: "=" primary key, then ",key=value"
  // per field, the keys not empty, none beginning with '_' and each after
  // the one before in byte order, no '&', carriage return or line feed in
  // data[0, tail], and data[tail] the ',' that begins the line's CRC field.
  // The general parser reads such a line to exactly these fields, with
  // nothing to complain about, once the CRC field is known to be right
  // (LineCRCBatch). Hands out the primary key, and calls onField(key, value)
  // for each field in turn, stopping when it returns false. False when the
  // line is of another shape or onField refused a field. Reads no further
  // than data[tail + 16), which the caller makes sure may be read.
  template <class OnField>
  static bool _WalkSimpleLine(const char* data, size_t tail, std::string_view* primaryKey, OnField&& onField);
  // Shows a line of the common shape (above) without copying it; false for
  // any other line (the view then holds nothing of use).
  bool _ShowSimpleLine(const char* data, size_t tail);
  // Shows a record the general parser made.
  void _ShowRecord(const Record& record);
  // Marks the view, filled by one of the two above, as showing a record.
  void _SetValid() { mValid = true; }
  // Shows the primary key from other memory holding the same text.
  void _ShowPrimaryKey(std::string_view primaryKey) { mPrimaryKey = primaryKey; }

 private:
  bool mValid = false;
  std::string_view mPrimaryKey;
  std::vector<Field> mFields;
};

namespace detail {

// a < b in byte order (bytes unsigned), for the short keys of a line
// without a library call. Keys of up to eight bytes are compared as one
// word each, loaded whole: the caller makes sure that eight bytes from the
// start of either may be read.
inline bool KeyBefore(std::string_view a, std::string_view b) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (a.length() <= 8 && b.length() <= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    // The bytes past each key count as 0; keys equal in their first
    // min(length) bytes then compare by length, as below.
    x = a.length() ? __builtin_bswap64(x & (~uint64_t(0) >> (64 - 8 * a.length()))) : 0;
    y = b.length() ? __builtin_bswap64(y & (~uint64_t(0) >> (64 - 8 * b.length()))) : 0;
    return x != y ? x < y : a.length() < b.length();
  }
#endif
  const size_t n = a.length() < b.length() ? a.length() : b.length();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.length() < b.length();
}

// The bytes of data[base, base + 64) that lie at or before tail, as masks
// (bit i stands for byte base + i): ',' and '=' in *separators, and '&',
// carriage return and line feed in *others. Loaded sixteen bytes at a time,
// never starting past tail.
inline void LoadLineMasks(const char* data, size_t base, size_t tail, uint64_t* separators, uint64_t* others) {
  uint64_t separatorMask = 0, otherMask = 0;
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(','), equals = _mm_set1_epi8('='), amp = _mm_set1_epi8('&');
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (size_t i = 0; i < 64 && base + i <= tail; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + i));
    const __m128i other =
        _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    const __m128i separator = _mm_or_si128(_mm_cmpeq_epi8(v, equals), _mm_cmpeq_epi8(v, comma));
    separatorMask |= uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(separator))) << i;
    otherMask |= uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(other))) << i;
  }
#else
  for (size_t i = 0; i < 64 && base + i <= tail; ++i) {
    const char c = data[base + i];
    separatorMask |= uint64_t(c == '=' || c == ',') << i;
    otherMask |= uint64_t(c == '&' || c == '\r' || c == '\n') << i;
  }
#endif
  // Bytes past tail, loaded with the last sixteen, do not count.
  const uint64_t keep = tail - base >= 63 ? ~uint64_t(0) : (uint64_t(1) << (tail - base + 1)) - 1;
  *separators = separatorMask & keep;
  *others = otherMask & keep;
}

}  // namespace detail

template <class OnField>
bool RecordView::_WalkSimpleLine(const char* const data, const size_t tail, std::string_view* primaryKey,
                                 OnField&& onField) {
  if (data[0] != '=') return false;
  // The separators of data[0, tail] must alternate '=' and ',' from the '='
  // at 0 to the ',' at tail: the primary key ends at the first ',', and each
  // field is a '=' and the ',' after it. They are taken in turn from the
  // masks of one block of 64 bytes after another.
  size_t base = 1;
  uint64_t separators, others;
  detail::LoadLineMasks(data, base, tail, &separators, &others);
  if (others) return false;
  // The next separator's position; 0 when there is none up to tail, or when
  // a byte that no such line holds came first.
  auto next = [&]() -> size_t {
    while (!separators) {
      base += 64;
      if (base > tail) return 0;
      detail::LoadLineMasks(data, base, tail, &separators, &others);
      if (others) return 0;
    }
    const size_t pos = base + static_cast<size_t>(__builtin_ctzll(separators));
    separators &= separators - 1;
    return pos;
  };
  size_t comma = next();
  if (!comma || data[comma] != ',') return false;
  *primaryKey = std::string_view(data + 1, comma - 1);
  std::string_view lastKey;
  while (comma != tail) {
    const size_t equals = next();
    if (!equals || data[equals] != '=') return false;
    const size_t end = next();
    if (!end || data[end] != ',') return false;
    // A field's key: not empty, not the store's own, after the key before.
    const std::string_view key(data + comma + 1, equals - comma - 1);
    if (key.empty() || key[0] == '_' || (!lastKey.empty() && !detail::KeyBefore(lastKey, key))) return false;
    if (!onField(key, std::string_view(data + equals + 1, end - equals - 1))) return false;
    lastKey = key;
    comma = end;
  }
  return true;
}

}  // namespace KRecordStore
