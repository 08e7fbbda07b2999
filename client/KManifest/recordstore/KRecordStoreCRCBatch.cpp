#include "KManifest/recordstore/KRecordStoreCRCBatch.h"

#include <cstring>

#include <zlib.h>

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

}  // namespace

bool LineCRCBatch::_HexValue(const char* p, uint32_t* value) {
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
}

void LineCRCBatch::Check(const char* data, size_t length) {
  mChecked.clear();
  mNext = 0;
  mBuffer.clear();
  bool any = false;
  const char* const end = data + length;
  while (data < end) {
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
    if (!nl) break;
    const size_t n = static_cast<size_t>(nl - data);
    uint32_t stored = 0;
    const bool shaped = n > kCRCFieldTailLength + kDigits && data[0] != '\r' &&
                        std::memcmp(data + n - kDigits - kCRCFieldTailLength, kCRCFieldTail,
                                    kCRCFieldTailLength) == 0 &&
                        _HexValue(data + n - kDigits, &stored) && !std::memchr(data, '\r', n);
    mChecked.push_back(shaped);
    if (shaped) {
      any = true;
      mBuffer.append(data, n - kDigits);
      mBuffer.append(kDigits, '0');
      const uint32_t word = stored ^ kCRCResetWord;
      const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8),
                             static_cast<char>(word >> 16), static_cast<char>(word >> 24)};
      mBuffer.append(bytes, 4);
    }
    data = nl + 1;
  }
  if (any && ::crc32_z(0, reinterpret_cast<const Bytef*>(mBuffer.data()), mBuffer.size()) != 0)
    mChecked.assign(mChecked.size(), 0);
}

bool LineCRCBatch::NextChecked() {
  if (mNext >= mChecked.size()) return false;
  return mChecked[mNext++] != 0;
}

void LineCRCBatch::Clear() {
  mChecked.clear();
  mNext = 0;
}

}  // namespace KRecordStore
