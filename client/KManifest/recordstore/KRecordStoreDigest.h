// The record-store file digest: SHA-1 initial values and finish, but every
// full 64-byte block of the input compressed with the SHA-0 compression
// function (the SHA-1 function without the one-bit rotation in its message
// schedule). Digests of files written before depend on exactly this mix.
//
// One object is fed by one thread at a time. With background compression
// (a reader that parses while the digest runs), full buffers of input are
// compressed on a helper thread of the object's own; the result is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace KRecordStore {

class FileDigest {
 public:
  enum { kDigestLength = 20, kBlockLength = 64 };

  FileDigest();
  ~FileDigest();
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;

  // Compress full buffers of input on a helper thread while the caller goes
  // on feeding the next. Nothing is made for an input that fits the object's
  // own buffer: the helper's buffers come when it outgrows that, the thread
  // with the first of them filled. Set before the first Update.
  void SetBackground(bool background) { mBackgroundWanted = background; }
  void Init();
  void Update(const void* data, size_t length);
  void Update(const std::string& text) { Update(text.data(), text.length()); }
  // data[0, length) followed by `zeroes` '0' characters (a record line's hash
  // form: the line with its CRC digits as '0's), fed as Update would feed
  // them; gathered in place while they fit the buffer.
  void UpdateZeroTail(const void* data, size_t length, size_t zeroes) {
    if (mBuffered + length + zeroes < mCapacity) {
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
  class Background;

  void UpdateZeroTailSlowly(const void* data, size_t length, size_t zeroes);
  // Update for input that does not fit the buffer, with background compression.
  void UpdateInBackground(const uint8_t* data, size_t length);
  // Waits until the helper thread, if any, has compressed all it was given.
  void WaitForBackground();

  // Input is gathered into whole blocks first: callers feed it a few dozen
  // bytes at a time (one record's hash form in pieces), and the block
  // function runs fastest over many blocks in one call.
  enum { kBufferLength = 64 * kBlockLength };

  // A helper thread's buffers start at the first size and double with each
  // hand-over up to the most (waking the thread costs tens of microseconds).
  enum { kBackgroundFirst = 1024 * kBlockLength, kBackgroundMost = 16384 * kBlockLength };

  // The five-word state; while the helper thread has a buffer in hand, only
  // that thread touches it.
  uint32_t mState[5];
  uint64_t mLength;  // bytes fed so far
  uint8_t* mBuffer = mOwnBuffer;  // the buffer being filled
  size_t mCapacity = kBufferLength;
  int mBufferIndex = 0;  // which of a helper thread's buffers mBuffer is
  size_t mBuffered;
  bool mBackgroundWanted = false;
  std::unique_ptr<Background> mBackground;  // made with the first full buffer
  uint8_t mOwnBuffer[kBufferLength];
};

}  // namespace KRecordStore
