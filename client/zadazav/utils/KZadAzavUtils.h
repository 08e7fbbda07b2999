// Static helpers shared by the whole sync engine: text-form conversions,
// path, name and glob operations, checksums, the time of day, temporary
// names, the CA certificate file of the WebDAV back end, the network byte
// accounting, the questions that choose the exit code, the free-space query
// and the assertion reports.  The class has no instances and no state; every
// operation may be called from any thread.  Events carry the component
// "zadazav/utils".
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "platform/kassert.h"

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

  // Translates a glob into a regular expression (boost regex, default syntax),
  // not anchored.  '*' -> ".*", '?' -> ".", "{a,b}" -> "(a|b)" (nesting allowed),
  // ',' outside braces and every byte that is not an ASCII letter, digit or '_'
  // is escaped; '^' passes the next byte through after a backslash.  An
  // unclosed brace leaves an unbalanced group that fails to compile.
  static std::string GlobToRegex(const std::string& glob);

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

  // ---- certificates and storage
  // Appends each PEM certificate of the file, as Base64 of its DER form, to
  // `certificates`; the count appended, or -1 when the file cannot be read
  // or is empty.
  static int ReadCACertificates(const std::string& path, std::list<std::string>& certificates);
  // Bytes available to unprivileged users on the file system holding the
  // path; -1 (and notice variant 30000) on failure.
  static int64_t _GetAvailableSpace(const std::string& path);

  // ---- run statistics
  static void ReportDataRead(int64_t bytes, bool flag);
  static void ReportDataWrite(int64_t bytes, bool flag);
  // The questions that choose the exit code.
  static bool ErrorsFound();
  static bool WarningsFound();
  static bool DifferencesFound();
  static bool MetaDifferencesFound();

  // ---- assertion reports, called by assertion handlers
  // Once per failure (the first handler): a sync-log line and notice 231
  // (assertion) or 244 (desire) with file, line, function and expression.
  static void LogAssert(const kassert_state* state, std::string object);
  // LogAssert, then a sync-log line with the detail and notice 246 or 247.
  static void LogAssertKString(const kassert_state* state, std::string object, std::string detail);
};
