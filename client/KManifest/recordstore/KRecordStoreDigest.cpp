#include "KManifest/recordstore/KRecordStoreDigest.h"

#include <algorithm>
#include <cstring>

#include "platform/text/KTextUtilities.h"

namespace KRecordStore {

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void FileDigest::_Compress(uint32_t state[5], const uint8_t block[kBlockLength], bool sha1Schedule) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = (uint32_t(block[4 * t]) << 24) | (uint32_t(block[4 * t + 1]) << 16) |
           (uint32_t(block[4 * t + 2]) << 8) | uint32_t(block[4 * t + 3]);
  for (int t = 16; t < 80; ++t) {
    const uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = sha1Schedule ? Rotl(x, 1) : x;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#define KRS_ROUND(f, k)                                  \
  do {                                                   \
    const uint32_t temp = Rotl(a, 5) + (f) + e + (k) + w[t]; \
    e = d;                                               \
    d = c;                                               \
    c = Rotl(b, 30);                                     \
    b = a;                                               \
    a = temp;                                            \
  } while (0)
  int t = 0;
  for (; t < 20; ++t) KRS_ROUND((b & c) | (~b & d), 0x5A827999u);
  for (; t < 40; ++t) KRS_ROUND(b ^ c ^ d, 0x6ED9EBA1u);
  for (; t < 60; ++t) KRS_ROUND((b & c) | (b & d) | (c & d), 0x8F1BBCDCu);
  for (; t < 80; ++t) KRS_ROUND(b ^ c ^ d, 0xCA62C1D6u);
#undef KRS_ROUND
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void FileDigest::Init() {
  mState[0] = 0x67452301;
  mState[1] = 0xEFCDAB89;
  mState[2] = 0x98BADCFE;
  mState[3] = 0x10325476;
  mState[4] = 0xC3D2E1F0;
  mLength = 0;
  mBuffered = 0;
}

void FileDigest::Update(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  mLength += length;
  if (mBuffered) {
    const size_t take = std::min(length, size_t(kBlockLength) - mBuffered);
    std::memcpy(mBuffer + mBuffered, p, take);
    mBuffered += take;
    p += take;
    length -= take;
    if (mBuffered < kBlockLength) return;
    _Compress(mState, mBuffer, false);
    mBuffered = 0;
  }
  while (length >= kBlockLength) {
    _Compress(mState, p, false);
    p += kBlockLength;
    length -= kBlockLength;
  }
  if (length) {
    std::memcpy(mBuffer, p, length);
    mBuffered = length;
  }
}

void FileDigest::Final(uint8_t digest[kDigestLength]) {
  const uint64_t bits = mLength * 8;
  uint8_t pad[2 * kBlockLength];
  std::memset(pad, 0, sizeof pad);
  std::memcpy(pad, mBuffer, mBuffered);
  pad[mBuffered] = 0x80;
  const size_t total = mBuffered + 1 + 8 <= kBlockLength ? kBlockLength : 2 * kBlockLength;
  for (int i = 0; i < 8; ++i) pad[total - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t off = 0; off < total; off += kBlockLength) _Compress(mState, pad + off, true);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(mState[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(mState[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(mState[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(mState[i]);
  }
}

std::string FileDigest::FinalHex() {
  uint8_t digest[kDigestLength];
  Final(digest);
  std::string hex;
  KUtilities::BufferToHexString(digest, kDigestLength, hex);
  return hex;
}

}  // namespace KRecordStore
