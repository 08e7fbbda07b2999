#include "KManifest/recordstore/KRecordStoreCRCBatch.h"

#include <cstring>

#include <zlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace KRecordStore {

namespace {

const char kCRCFieldTail[] = ",_internal_record_crc=";
const size_t kCRCFieldTailLength = sizeof kCRCFieldTail - 1;
const size_t kDigits = 8;

// Value of each byte as a hexadecimal digit, or -1 (a table: digits of
// stored CRCs are random, and branching on their class costs more).
struct HexTable {
  int8_t mValue[256];
  HexTable() {
    for (int c = 0; c < 256; ++c) mValue[c] = -1;
    for (int c = 0; c < 10; ++c) mValue['0' + c] = static_cast<int8_t>(c);
    for (int c = 0; c < 6; ++c) mValue['a' + c] = mValue['A' + c] = static_cast<int8_t>(10 + c);
  }
};
const HexTable kHex;

// Whether p[0, 22) is kCRCFieldTail: three overlapping words, no library call.
inline bool IsCRCFieldTail(const char* p) {
  static_assert(sizeof kCRCFieldTail - 1 == 22, "three words cover the field's name");
  uint64_t a, b, c, x, y, z;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  std::memcpy(&c, p + 14, 8);
  std::memcpy(&x, kCRCFieldTail, 8);
  std::memcpy(&y, kCRCFieldTail + 8, 8);
  std::memcpy(&z, kCRCFieldTail + 14, 8);
  return ((a ^ x) | (b ^ y) | (c ^ z)) == 0;
}

}  // namespace

bool LineCRCBatch::_HexValue(const char* p, uint32_t* value) {
#ifdef __SSE2__
  // All eight bytes at once: each must be '0'-'9' or, with bit 5 set,
  // 'a'-'f' (bytes from 128 up compare as negative and fail both).
  const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), c));
  const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('f' + 1), lower));
  if ((_mm_movemask_epi8(_mm_or_si128(digit, letter)) & 0xff) != 0xff) return false;
  // Each byte's value (a letter has bit 6 set and its low four bits one to
  // six), then the nibbles packed, the first byte the highest.
  uint64_t x;
  std::memcpy(&x, p, 8);
  const uint64_t nibbles = (x & 0x0f0f0f0f0f0f0f0full) + ((x >> 6) & 0x0101010101010101ull) * 9;
  const uint64_t pairs = ((nibbles & 0x00ff00ff00ff00ffull) << 4) | ((nibbles >> 8) & 0x00ff00ff00ff00ffull);
  const uint64_t quads = ((pairs & 0x0000ffff0000ffffull) << 8) | ((pairs >> 16) & 0x0000ffff0000ffffull);
  *value = static_cast<uint32_t>(((quads & 0xffff) << 16) | ((quads >> 32) & 0xffff));
  return true;
#else
  uint32_t v = 0;
  int bad = 0;
  for (size_t i = 0; i < kDigits; ++i) {
    const int d = kHex.mValue[static_cast<unsigned char>(p[i])];
    bad |= d;
    v = (v << 4) | static_cast<uint32_t>(d & 0xf);
  }
  if (bad < 0) return false;
  *value = v;
  return true;
#endif
}

void LineCRCBatch::Check(const char* data, size_t length, bool verify) {
  mLines.clear();
  mNext = 0;
  // Lines longer than the length field can hold are left to the line reader.
  if (length > kLengthMask) length = kLengthMask;
  const char* const end = data + length;
  // Each line of the common shape adds four bytes to its text; such a line is
  // longer than four bytes, so the text never exceeds twice the input.
  if (verify && mBuffer.size() < 2 * length) mBuffer.resize(2 * length);
  char* const textStart = mBuffer.data();
  char* text = textStart;
  // The first carriage return at or after the line being looked at.
  const char* cr = verify ? static_cast<const char*>(std::memchr(data, '\r', length)) : nullptr;
  if (!cr) cr = end;
  // One line, data[0, nl - data), then the next one.
  auto take = [&](const char* nl) {
    const size_t n = static_cast<size_t>(nl - data);
    uint32_t entry = static_cast<uint32_t>(n);
    if (verify) {
      if (cr < data) {
        cr = static_cast<const char*>(std::memchr(data, '\r', static_cast<size_t>(end - data)));
        if (!cr) cr = end;
      }
      uint32_t stored = 0;
      const bool shaped = n > kCRCFieldTailLength + kDigits && cr > nl &&
                          IsCRCFieldTail(data + n - kDigits - kCRCFieldTailLength) &&
                          _HexValue(data + n - kDigits, &stored);
      if (shaped) {
        entry |= kCheckedBit;
        std::memcpy(text, data, n - kDigits);
        text += n - kDigits;
        std::memset(text, '0', kDigits);
        text += kDigits;
        const uint32_t word = stored ^ kCRCResetWord;
        const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8),
                               static_cast<char>(word >> 16), static_cast<char>(word >> 24)};
        std::memcpy(text, bytes, 4);
        text += 4;
      }
    }
    mLines.push_back(entry);
    data = nl + 1;
  };
  // Line feeds found sixteen bytes at a time.
  const char* p = data;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  for (; p + 16 <= end; p += 16) {
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
    for (; mask; mask &= mask - 1) take(p + __builtin_ctz(mask));
  }
#endif
  for (; p < end; ++p)
    if (*p == '\n') take(p);
  if (text != textStart &&
      ::crc32_z(0, reinterpret_cast<const Bytef*>(textStart), static_cast<z_size_t>(text - textStart)) != 0)
    for (uint32_t& line : mLines) line &= kLengthMask;
}

bool LineCRCBatch::NextChecked() {
  if (mNext >= mLines.size()) return false;
  return (mLines[mNext++] & kCheckedBit) != 0;
}

void LineCRCBatch::Clear() {
  mLines.clear();
  mNext = 0;
}

}  // namespace KRecordStore
