// Checks the CRCs of many record lines with one pass of zlib's crc32 over a
// contiguous buffer, instead of one short call per line (zlib is several
// times faster on long buffers).  Used by the sequential reader on the whole
// lines its buffer holds; the parser then only confirms that the line's CRC
// field is the one checked here.
//
// How: each line of the common shape (no carriage return, not starting with
// a record separator, ending in ",_internal_record_crc=" and eight
// hexadecimal digits S) goes into the buffer as the text its CRC covers (the
// digits as '0's) followed by the four bytes of S ^ kCRCResetWord, little
// endian.  Those four bytes bring the CRC register back to its starting value
// exactly when the line's CRC is S, so the CRC of the whole buffer is 0 when
// every line checks out.  A damaged line leaves the register off, and later
// lines cannot bring it back (they multiply the difference by a power of x,
// which is never 0 modulo the polynomial); only damage in two or more lines
// that cancels exactly, as likely as a random 32-bit match, goes unseen, and
// the file digest still covers every line.  When the buffer's CRC is not 0,
// no line counts as checked and the parser checks each one itself, so the
// failure is the same, on the same line, as without the batch.
//
// Not thread-safe: owned by one reader, used under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KRecordStore {

class LineCRCBatch {
 public:
  // The little-endian word whose CRC-32 is 0.
  static constexpr uint32_t kCRCResetWord = 0x6dd90a9du;

  // Checks the whole lines of data[0, length) (each ending in a line feed),
  // replacing any lines left from an earlier batch. Without `verify` the
  // lines are only split (a reader that ignores CRCs): none counts as checked.
  void Check(const char* data, size_t length, bool verify = true);
  // The length of the batch's next line, without its line feed; the batch
  // must not be used up.
  size_t NextLength() const { return mLines[mNext] & kLengthMask; }
  // Whether the next line of the batch had its CRC checked, moving past it;
  // false once the batch is used up.
  bool NextChecked();
  // True when every line of the batch has been passed.
  bool UsedUp() const { return mNext >= mLines.size(); }
  void Clear();

  // The eight hexadecimal digits at p (either case) as a number; false when
  // one of them is not a hexadecimal digit.
  static bool _HexValue(const char* p, uint32_t* value);

 private:
  // One entry per line of the batch: its length, and kCheckedBit when its
  // CRC was checked.
  static constexpr uint32_t kCheckedBit = 0x80000000u;
  static constexpr uint32_t kLengthMask = kCheckedBit - 1;
  std::vector<uint32_t> mLines;
  size_t mNext = 0;
  std::vector<char> mBuffer;  // the text the batch's CRC runs over
};

}  // namespace KRecordStore
