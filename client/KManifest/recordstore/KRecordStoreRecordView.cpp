#include "KManifest/recordstore/KRecordStoreRecordView.h"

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

// Calls onSeparator(position, isEquals) for each ',' and '=' of data[1,
// tail] in order, while it returns true; false when it returned false or
// the range holds a '&'.
template <class OnSeparator>
inline bool ScanSimpleLine(const char* const data, const size_t tail, OnSeparator& onSeparator) {
  size_t base = 1;
#ifdef __SSE2__
  // Sixteen bytes at a time; the CRC field after tail is long enough for
  // the last load.
  const __m128i comma = _mm_set1_epi8(','), equals = _mm_set1_epi8('='), amp = _mm_set1_epi8('&');
  for (; base <= tail; base += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base));
    unsigned equalsMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, equals)));
    unsigned commaMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
    unsigned ampMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, amp)));
    if (tail - base < 15) {
      const unsigned keep = (1u << (tail - base + 1)) - 1;
      equalsMask &= keep;
      commaMask &= keep;
      ampMask &= keep;
    }
    if (ampMask) return false;
    for (unsigned both = equalsMask | commaMask; both; both &= both - 1) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(both));
      if (!onSeparator(base + bit, (equalsMask >> bit) & 1)) return false;
    }
  }
#else
  for (; base <= tail; ++base) {
    const char c = data[base];
    if (c == '&') return false;
    if ((c == '=' || c == ',') && !onSeparator(base, c == '=')) return false;
  }
#endif
  return true;
}

}  // namespace

bool RecordView::_ShowSimpleLine(const char* const data, const size_t tail) {
  mValid = false;
  if (data[0] != '=') {
    mFields.clear();
    return false;
  }
  // The separators of data[0, tail] must alternate '=' and ',' from the '='
  // at 0 to the ',' at tail; `previous` is the last one met. Fields are
  // written in place in the vector (count of them in use), which is cut to
  // that count at the end.
  size_t previous = 0;
  bool wantEquals = false;
  bool primaryKeySeen = false;
  size_t count = 0;
  auto separator = [&](size_t pos, bool equals) {
    if (equals != wantEquals) return false;
    wantEquals = !wantEquals;
    const std::string_view text(data + previous + 1, pos - previous - 1);
    previous = pos;
    if (equals) {
      // A field's key: not empty, not the store's own, after the key before.
      if (text.empty() || text[0] == '_' || (count > 0 && !KeyBefore(mFields[count - 1].key, text))) return false;
      if (count == mFields.size()) mFields.emplace_back();
      mFields[count++].key = text;
    } else if (!primaryKeySeen) {
      mPrimaryKey = text;
      primaryKeySeen = true;
    } else {
      mFields[count - 1].encoded = text;
    }
    return true;
  };
  const bool shown = ScanSimpleLine(data, tail, separator) && previous == tail && wantEquals;
  mFields.resize(count);
  return shown;
}

}  // namespace KRecordStore
