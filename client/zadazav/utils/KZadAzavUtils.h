// Small static helpers shared by the whole sync engine: text-form
// conversions, base names, checksums and buffers, the time of day, temporary
// names and the free-space query.  What has a home of its own lives there:
// globs as expressions in glob/KGlobRegex.h, the CA file in the WebDAV back
// end, the run totals and the assertion reports in report/.  The class has
// no instances and no state; every operation may be called from any thread.
// Events carry the component "zadazav/utils".
#pragma once
#include <cstdint>
#include <string>

class KZadAzavUtils {
 public:
  KZadAzavUtils() = delete;

  // UTF-8 text in the engine's internal form.  Internal text is a byte string
  // holding UTF-8 on this platform, so this is a copy.
  static std::string _FromUTF8(const std::string& utf8);
  static std::string _ToUTF8(const std::string& text) { return text; }
  static std::string _FromNarrow(const std::string& narrow) { return narrow; }

  // The part of `path` after the last `separator`; the whole path when it has
  // none; empty when the path ends with the separator.
  static std::string _BaseName(const std::string& path, char separator);

  // ---- checksums and buffers
  // The CRC-32 of IEEE 802.3 (zlib's crc32).
  static uint32_t _Crc32(const std::string& text);
  static uint32_t _PathCrc32(const std::string& path) { return _Crc32(_ToUTF8(path)); }
  // True when every byte is zero, and for a length of 0 or less.
  static bool IsBufferAllZeros(const void* data, int64_t length);
  // Whether the name holds both ".hash" and ".sha1".
  static bool _IsHashFile(const std::string& name);
  // False when two '/' follow each other anywhere in the path.
  static bool ValidateInternalPath(const std::string& path);
  // Standard Base64 without line breaks.
  static std::string _Base64Encode(const unsigned char* data, int length);

  // ---- time and names
  // Microseconds since the last local midnight.
  static int64_t GetCurrentTimeUSecs();
  // NAME.krand.SECONDS.HEX32: the seconds since local midnight and 128
  // random bits, for a temporary object beside the one named.
  static std::string GetRandomName(const std::string& name);
  // The one temporary name of a file being replaced, in the same form:
  // NAME.krand.0.HEX32, the hexadecimal digits the head of the SHA-1 of the
  // name, so that every run finds the temporary an earlier one left.  A name
  // too long to take the suffix within the 255 bytes a file name may have is
  // cut (at a character's start) before it; the digits stay those of the
  // whole name.
  static std::string GetReplacementName(const std::string& name);
  // 128 random bits as 32 lower-case hexadecimal digits (the random part of
  // GetRandomName, the mark a replacement gives its temporary).
  static std::string GetRandomHex();
  // What a name of the replacement names' form (NAME.krand.0.HEX32, HEX32 of
  // lower-case digits) keeps of its file's name: NAME, the whole name or the
  // start of a long one; empty for a name of any other form.  The form alone
  // names no temporary (a user's file may have it): a name is the temporary
  // of a file only when it equals GetReplacementName of that file.
  static std::string GetReplacementHead(const std::string& name);
  // Whether the name is reserved for the engine's temporaries: exactly
  // GetReplacementName of its own head (GetReplacementHead), whether or not
  // a file of that head stands beside it.  Such a name is never a user's
  // item on either side.  (A long name's temporary, cut before its suffix,
  // is not: its digits are those of the whole name, which the cut head no
  // longer tells.)
  static bool IsReservedName(const std::string& name);
  // The name with the case of its letters folded: each UTF-8 character's
  // upper-case form taken to lower case (the simple mappings of Unicode;
  // bytes that are no UTF-8 stay as they are).  Two names that a file system
  // which does not tell case apart takes for one ("README", "readme") give
  // one text; names that differ otherwise give two.
  static std::string FoldCase(const std::string& name);

  // ---- storage
  // Bytes available to unprivileged users on the file system holding the
  // path; -1 (and notice variant 30000) on failure.
  static int64_t _GetAvailableSpace(const std::string& path);
};
