#include "KManifest/recordstore/KRecordStoreDigest.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KRS_SHA_INSTRUCTIONS 1
#endif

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

#ifdef KRS_SHA_INSTRUCTIONS

// The same compression on the processor's SHA instructions. They compute the
// rounds of both functions alike; their schedule instruction (sha1msg2)
// includes the SHA-1 rotation, so the SHA-0 schedule is finished with plain
// vector operations instead: W[t..t+3] = W[t-3..t] ^ W[t-8..] ^ W[t-14..] ^
// W[t-16..], the last lane needing the first lane of the same group.
// Words stand in reversed lane order (the first word in the high lane).
#define KRS_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

template <bool kSha1>
KRS_SHA_TARGET inline __m128i NextWords(__m128i w4, __m128i w3, __m128i w2, __m128i w1) {
  // w4 = W[t-16..t-13], w3 = W[t-12..t-9], w2 = W[t-8..t-5], w1 = W[t-4..t-1].
  const __m128i m = _mm_xor_si128(_mm_sha1msg1_epu32(w4, w3), w2);
  if (kSha1) return _mm_sha1msg2_epu32(m, w1);
  const __m128i t = _mm_xor_si128(m, _mm_slli_si128(w1, 4));
  return _mm_xor_si128(t, _mm_srli_si128(t, 12));
}

template <bool kSha1>
KRS_SHA_TARGET void CompressBlocksSha(uint32_t state[5], const uint8_t* data, size_t count) {
  const __m128i kReverse = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count > 0; --count, data += 64) {
    const __m128i abcdSaved = abcd, eSaved = e0;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), kReverse);
    __m128i e1;
    // Groups of four rounds; the round function is an immediate, hence the macro.
#define KRS_GROUP(g, f)                                                                    \
  do {                                                                                     \
    if ((g) >= 4) w[(g)&3] = NextWords<kSha1>(w[(g)&3], w[((g) + 1) & 3], w[((g) + 2) & 3], \
                                              w[((g) + 3) & 3]);                           \
    const __m128i ew = (g) == 0 ? _mm_add_epi32(e0, w[0]) : _mm_sha1nexte_epu32(e0, w[(g)&3]); \
    e1 = abcd;                                                                             \
    abcd = _mm_sha1rnds4_epu32(abcd, ew, f);                                               \
    e0 = e1;                                                                               \
  } while (0)
    KRS_GROUP(0, 0); KRS_GROUP(1, 0); KRS_GROUP(2, 0); KRS_GROUP(3, 0); KRS_GROUP(4, 0);
    KRS_GROUP(5, 1); KRS_GROUP(6, 1); KRS_GROUP(7, 1); KRS_GROUP(8, 1); KRS_GROUP(9, 1);
    KRS_GROUP(10, 2); KRS_GROUP(11, 2); KRS_GROUP(12, 2); KRS_GROUP(13, 2); KRS_GROUP(14, 2);
    KRS_GROUP(15, 3); KRS_GROUP(16, 3); KRS_GROUP(17, 3); KRS_GROUP(18, 3); KRS_GROUP(19, 3);
#undef KRS_GROUP
    e0 = _mm_sha1nexte_epu32(e0, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

bool DetectShaInstructions() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 29))) return false;  // SHA
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & (1u << 9)) && (c & (1u << 19));  // SSSE3, SSE4.1
}

#endif

template <bool kSha1>
void CompressBlocks(uint32_t state[5], const uint8_t* data, size_t count, bool portable) {
#ifdef KRS_SHA_INSTRUCTIONS
  if (!portable && FileDigest::_HasShaInstructions()) {
    CompressBlocksSha<kSha1>(state, data, count);
    return;
  }
#endif
  for (; count > 0; --count, data += 64) CompressBlock<kSha1>(state, data);
}

}  // namespace

// The helper thread of background compression and its two buffers: the
// caller fills one while the thread compresses the other into the owner's
// state. One buffer is in the thread's hands at a time.
class FileDigest::Background {
 public:
  explicit Background(uint32_t* state) : mState(state) {}
  ~Background() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStop = true;
    }
    mWork.notify_one();
    if (mThread.joinable()) mThread.join();
  }

  // Buffer `which`, made `length` bytes long first; never the one the thread holds.
  uint8_t* Buffer(int which, size_t length) {
    if (mBuffers[which].size() < length) mBuffers[which].resize(length);
    return mBuffers[which].data();
  }

  // Hands `blocks` blocks at the start of buffer `which` to the thread, once
  // it has finished what it had (so the other buffer is free again). Where no
  // thread can be started, the caller compresses them itself.
  void Give(int which, size_t blocks) {
    std::unique_lock<std::mutex> lock(mMutex);
    mIdle.wait(lock, [this] { return !mGiven; });
    if (!mThread.joinable() && !mNoThread) {
      try {
        mThread = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        mNoThread = true;
      }
    }
    if (mNoThread) {
      CompressBlocks<false>(mState, mBuffers[which].data(), blocks, false);
      return;
    }
    mGiven = mBuffers[which].data();
    mGivenBlocks = blocks;
    lock.unlock();
    mWork.notify_one();
  }

  // Returns once the thread holds nothing; the state is then the caller's.
  void Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mIdle.wait(lock, [this] { return !mGiven; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWork.wait(lock, [this] { return mGiven || mStop; });
      if (!mGiven) return;
      const uint8_t* data = mGiven;
      const size_t blocks = mGivenBlocks;
      lock.unlock();
      CompressBlocks<false>(mState, data, blocks, false);
      lock.lock();
      mGiven = nullptr;
      mIdle.notify_one();
    }
  }

  uint32_t* mState;
  std::vector<uint8_t> mBuffers[2];
  std::mutex mMutex;
  std::condition_variable mWork;  // something given, or stop
  std::condition_variable mIdle;  // what was given is done
  const uint8_t* mGiven = nullptr;
  size_t mGivenBlocks = 0;
  bool mStop = false;
  bool mNoThread = false;  // starting the thread failed
  std::thread mThread;  // started with the first buffer given
};

FileDigest::FileDigest() { Init(); }

FileDigest::~FileDigest() = default;

bool FileDigest::_HasShaInstructions() {
#ifdef KRS_SHA_INSTRUCTIONS
  static const bool has = DetectShaInstructions();
  return has;
#else
  return false;
#endif
}

void FileDigest::_Compress(uint32_t state[5], const uint8_t block[kBlockLength], bool sha1Schedule,
                           bool portable) {
  if (sha1Schedule)
    CompressBlocks<true>(state, block, 1, portable);
  else
    CompressBlocks<false>(state, block, 1, portable);
}

void FileDigest::WaitForBackground() {
  if (mBackground) mBackground->Wait();
}

void FileDigest::Init() {
  WaitForBackground();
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
  if (mBuffered + length < mCapacity) {
    mLength += length;
    std::memcpy(mBuffer + mBuffered, p, length);
    mBuffered += length;
    return;
  }
  if (mBackgroundWanted) {
    UpdateInBackground(p, length);
    return;
  }
  mLength += length;
  if (mBuffered) {
    // Complete the buffer's last block and compress the buffer.
    const size_t take = (kBlockLength - mBuffered % kBlockLength) % kBlockLength;
    std::memcpy(mBuffer + mBuffered, p, take);
    p += take;
    length -= take;
    CompressBlocks<false>(mState, mBuffer, (mBuffered + take) / kBlockLength, false);
    mBuffered = 0;
  }
  if (length >= kBlockLength) {
    const size_t blocks = length / kBlockLength;
    CompressBlocks<false>(mState, p, blocks, false);
    p += blocks * kBlockLength;
    length -= blocks * kBlockLength;
  }
  std::memcpy(mBuffer, p, length);
  mBuffered = length;
}

void FileDigest::UpdateInBackground(const uint8_t* data, size_t length) {
  if (!mBackground) {
    mBackground.reset(new Background(mState));
    mCapacity = kBackgroundFirst;
    std::memcpy(mBackground->Buffer(0, mCapacity), mBuffer, mBuffered);
    mBuffer = mBackground->Buffer(0, mCapacity);
    mBufferIndex = 0;
  }
  mLength += length;
  while (length > 0) {
    const size_t take = std::min(length, mCapacity - mBuffered);
    std::memcpy(mBuffer + mBuffered, data, take);
    mBuffered += take;
    data += take;
    length -= take;
    if (mBuffered < mCapacity) break;
    // A full buffer (whole blocks) goes to the thread; the other is filled
    // next. The buffers grow while the input does, so that a small input
    // costs little memory and a large one few hand-overs.
    mBackground->Give(mBufferIndex, mBuffered / kBlockLength);
    mBufferIndex = 1 - mBufferIndex;
    mCapacity = std::min<size_t>(2 * mCapacity, kBackgroundMost);
    mBuffer = mBackground->Buffer(mBufferIndex, mCapacity);
    mBuffered = 0;
  }
}

void FileDigest::UpdateZeroTailSlowly(const void* data, size_t length, size_t zeroes) {
  static const char kZeroes[] = "0000000000000000000000000000000000000000000000000000000000000000";
  Update(data, length);
  while (zeroes > 0) {
    const size_t take = std::min(zeroes, sizeof kZeroes - 1);
    Update(kZeroes, take);
    zeroes -= take;
  }
}

void FileDigest::Final(uint8_t digest[kDigestLength]) {
  WaitForBackground();
  const uint64_t bits = mLength * 8;
  // The whole blocks still buffered go through the SHA-0 function; only the
  // rest is padded and finished with SHA-1's.
  const size_t whole = mBuffered / kBlockLength;
  if (whole) CompressBlocks<false>(mState, mBuffer, whole, false);
  const size_t rest = mBuffered - whole * kBlockLength;
  uint8_t pad[2 * kBlockLength];
  std::memset(pad, 0, sizeof pad);
  std::memcpy(pad, mBuffer + whole * kBlockLength, rest);
  pad[rest] = 0x80;
  const size_t total = rest + 1 + 8 <= kBlockLength ? kBlockLength : 2 * kBlockLength;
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
