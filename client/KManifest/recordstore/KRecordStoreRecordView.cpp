#include "KManifest/recordstore/KRecordStoreRecordView.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace KRecordStore {

const RecordView::Field* RecordView::Find(std::string_view key) const {
  for (const Field& field : mFields)
    if (field.key == key) return &field;
  return nullptr;
}

KStatus RecordView::GetText(std::string_view encoded, std::string* scratch, std::string_view* out) {
  if (std::memchr(encoded.data(), '&', encoded.length()) == nullptr) {
    *out = encoded;
    return KStatus::_Success();
  }
  scratch->clear();
  KStatus status = Value::_Unescape(std::string(encoded), scratch);
  if (status.GetSuccess()) *out = *scratch;
  return status;
}

void RecordView::_ShowRecord(const Record& record) {
  mValid = false;
  mPrimaryKey = record.GetPrimaryKey();
  mFields.clear();
  for (const auto& field : record.GetFields()) mFields.push_back(Field{field.first, field.second->GetEncoded()});
}

namespace {

// a < b in byte order (bytes unsigned), for the short keys of a line
// without a library call.
inline bool KeyBefore(std::string_view a, std::string_view b) {
  const size_t n = a.length() < b.length() ? a.length() : b.length();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.length() < b.length();
}

// The separators of one line's data[base, base + 64) that lie at or before
// tail, as masks: bit i stands for byte base + i. Loaded sixteen bytes at a
// time, never starting past tail; the caller guarantees that data[tail,
// tail + 16) may be read.
inline void LoadMasks(const char* data, size_t base, size_t tail, uint64_t* separators, uint64_t* equalSigns,
                      uint64_t* ampersands) {
  uint64_t equalsMask = 0, commaMask = 0, ampMask = 0;
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(','), equals = _mm_set1_epi8('='), amp = _mm_set1_epi8('&');
  for (size_t i = 0; i < 64 && base + i <= tail; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + i));
    equalsMask |= uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, equals)))) << i;
    commaMask |= uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)))) << i;
    ampMask |= uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, amp)))) << i;
  }
#else
  for (size_t i = 0; i < 64 && base + i <= tail; ++i) {
    const char c = data[base + i];
    equalsMask |= uint64_t(c == '=') << i;
    commaMask |= uint64_t(c == ',') << i;
    ampMask |= uint64_t(c == '&') << i;
  }
#endif
  // Bytes past tail, loaded with the last sixteen, do not count.
  const uint64_t keep = tail - base >= 63 ? ~uint64_t(0) : (uint64_t(1) << (tail - base + 1)) - 1;
  *separators = (equalsMask | commaMask) & keep;
  *equalSigns = equalsMask;
  *ampersands = ampMask & keep;
}

}  // namespace

bool RecordView::_ShowSimpleLine(const char* const data, const size_t tail) {
  mValid = false;
  mFields.clear();
  if (data[0] != '=') return false;
  // The separators of data[0, tail] must alternate '=' and ',' from the '='
  // at 0 to the ',' at tail: the primary key ends at the first ',', and each
  // field is a '=' and the ',' after it. `previous` is the last one met.
  size_t previous = 0;
  bool wantEquals = false;
  bool primaryKeySeen = false;
  for (size_t base = 1; base <= tail; base += 64) {
    uint64_t separators, equalSigns, ampersands;
    LoadMasks(data, base, tail, &separators, &equalSigns, &ampersands);
    if (ampersands) return false;
    for (; separators; separators &= separators - 1) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(separators));
      const bool equals = (equalSigns >> bit) & 1;
      if (equals != wantEquals) return false;
      wantEquals = !wantEquals;
      const size_t pos = base + bit;
      const std::string_view text(data + previous + 1, pos - previous - 1);
      previous = pos;
      if (equals) {
        // A field's key: not empty, not the store's own, after the key before.
        if (text.empty() || text[0] == '_' || (!mFields.empty() && !KeyBefore(mFields.back().key, text)))
          return false;
        mFields.emplace_back();
        mFields.back().key = text;
      } else if (primaryKeySeen) {
        mFields.back().encoded = text;
      } else {
        mPrimaryKey = text;
        primaryKeySeen = true;
      }
    }
  }
  return previous == tail && wantEquals;
}

}  // namespace KRecordStore
