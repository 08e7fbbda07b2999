#include "KManifest/recordstore/KRecordStoreDigest.h"

#include <algorithm>
#include <cstring>

#include "platform/text/KTextUtilities.h"

namespace KRecordStore {

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBig(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint32_t Choose(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t Parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t Majority(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }

// One compression step, fully unrolled: the message schedule is kept as 16
// words, each round naming its five state words in turn instead of moving
// them.  kSha1 adds the one-bit rotation of the SHA-1 schedule.
template <bool kSha1>
void CompressBlock(uint32_t state[5], const uint8_t* block) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = LoadBig(block + 4 * t);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

#define KRS_NEXT(t)                                                                                    \
  (w[(t)&15] = kSha1 ? Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1) \
                     : (w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15]))
#define KRS_ROUND(a, b, c, d, e, f, k, x) \
  do {                                     \
    e += Rotl(a, 5) + f(b, c, d) + (k) + (x); \
    b = Rotl(b, 30);                       \
  } while (0)
#define KRS_FIVE(t, f, k, X)                  \
  KRS_ROUND(a, b, c, d, e, f, k, X((t)));     \
  KRS_ROUND(e, a, b, c, d, f, k, X((t) + 1)); \
  KRS_ROUND(d, e, a, b, c, f, k, X((t) + 2)); \
  KRS_ROUND(c, d, e, a, b, f, k, X((t) + 3)); \
  KRS_ROUND(b, c, d, e, a, f, k, X((t) + 4))
#define KRS_FIRST(t) w[(t)]

  KRS_FIVE(0, Choose, 0x5A827999u, KRS_FIRST);
  KRS_FIVE(5, Choose, 0x5A827999u, KRS_FIRST);
  KRS_FIVE(10, Choose, 0x5A827999u, KRS_FIRST);
  KRS_ROUND(a, b, c, d, e, Choose, 0x5A827999u, w[15]);
  KRS_ROUND(e, a, b, c, d, Choose, 0x5A827999u, KRS_NEXT(16));
  KRS_ROUND(d, e, a, b, c, Choose, 0x5A827999u, KRS_NEXT(17));
  KRS_ROUND(c, d, e, a, b, Choose, 0x5A827999u, KRS_NEXT(18));
  KRS_ROUND(b, c, d, e, a, Choose, 0x5A827999u, KRS_NEXT(19));
  KRS_FIVE(20, Parity, 0x6ED9EBA1u, KRS_NEXT);
  KRS_FIVE(25, Parity, 0x6ED9EBA1u, KRS_NEXT);
  KRS_FIVE(30, Parity, 0x6ED9EBA1u, KRS_NEXT);
  KRS_FIVE(35, Parity, 0x6ED9EBA1u, KRS_NEXT);
  KRS_FIVE(40, Majority, 0x8F1BBCDCu, KRS_NEXT);
  KRS_FIVE(45, Majority, 0x8F1BBCDCu, KRS_NEXT);
  KRS_FIVE(50, Majority, 0x8F1BBCDCu, KRS_NEXT);
  KRS_FIVE(55, Majority, 0x8F1BBCDCu, KRS_NEXT);
  KRS_FIVE(60, Parity, 0xCA62C1D6u, KRS_NEXT);
  KRS_FIVE(65, Parity, 0xCA62C1D6u, KRS_NEXT);
  KRS_FIVE(70, Parity, 0xCA62C1D6u, KRS_NEXT);
  KRS_FIVE(75, Parity, 0xCA62C1D6u, KRS_NEXT);
#undef KRS_FIRST
#undef KRS_FIVE
#undef KRS_ROUND
#undef KRS_NEXT

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

void FileDigest::_Compress(uint32_t state[5], const uint8_t block[kBlockLength], bool sha1Schedule) {
  if (sha1Schedule)
    CompressBlock<true>(state, block);
  else
    CompressBlock<false>(state, block);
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
