#include "KManifest/recordstore/KRecordStoreCRCBatch.h"

#include <cstring>

#include <zlib.h>

namespace KRecordStore {

namespace {

const char kCRCFieldTail[] = ",_internal_record_crc=";
const size_t kCRCFieldTailLength = sizeof kCRCFieldTail - 1;
const size_t kDigits = 8;

// The eight hexadecimal digits at p as a number; false when one is not a digit.
bool HexValue(const char* p, uint32_t* value) {
  uint32_t v = 0;
  for (size_t i = 0; i < kDigits; ++i) {
    const char c = p[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
    v = (v << 4) | d;
  }
  *value = v;
  return true;
}

}  // namespace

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
                        HexValue(data + n - kDigits, &stored) && !std::memchr(data, '\r', n);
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
