// The record-store file digest: SHA-1 initial values and finish, but every
// full 64-byte block of the input compressed with the SHA-0 compression
// function (the SHA-1 function without the one-bit rotation in its message
// schedule). Digests of files written before depend on exactly this mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace KRecordStore {

class FileDigest {
 public:
  enum { kDigestLength = 20, kBlockLength = 64 };

  FileDigest() { Init(); }
  void Init();
  void Update(const void* data, size_t length);
  void Update(const std::string& text) { Update(text.data(), text.length()); }
  // data[0, length) followed by `zeroes` '0' characters (a record line's hash
  // form: the line with its CRC digits as '0's), fed as Update would feed
  // them; gathered in place while they fit the buffer.
  void UpdateZeroTail(const void* data, size_t length, size_t zeroes) {
    if (mBuffered + length + zeroes < kBufferLength) {
      std::memcpy(mBuffer + mBuffered, data, length);
      std::memset(mBuffer + mBuffered + length, '0', zeroes);
      mBuffered += length + zeroes;
      mLength += length + zeroes;
      return;
    }
    UpdateZeroTailSlowly(data, length, zeroes);
  }
  // Pads and compresses the rest with the SHA-1 function; the object must be
  // initialised again before further use.
  void Final(uint8_t digest[kDigestLength]);
  // Final rendered as 40 lower-case hexadecimal digits.
  std::string FinalHex();

  // One compression step on the five-word state. With sha1Schedule false the
  // message schedule leaves out the rotation (SHA-0). The processor's SHA
  // instructions do the work where it has them, unless portable is set (the
  // tests compare both).
  static void _Compress(uint32_t state[5], const uint8_t block[kBlockLength], bool sha1Schedule,
                        bool portable = false);
  static bool _HasShaInstructions();

 private:
  void UpdateZeroTailSlowly(const void* data, size_t length, size_t zeroes);

  // Input is gathered into whole blocks first: callers feed it a few dozen
  // bytes at a time (one record's hash form in pieces), and the block
  // function runs fastest over many blocks in one call.
  enum { kBufferLength = 64 * kBlockLength };

  uint32_t mState[5];
  uint64_t mLength;  // bytes fed so far
  uint8_t mBuffer[kBufferLength];
  size_t mBuffered;
};

}  // namespace KRecordStore
