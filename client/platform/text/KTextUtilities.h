// Small conversions every subsystem uses: numbers and text, byte counts with
// units, time stamps, hexadecimal and Base64, multi-key replacement, one-line
// field lists, key-value configuration files and the operating-system
// description.  All functions are safe to call from any thread.
#pragma once
#include <cstdint>
#include <ctime>
#include <istream>
#include <list>
#include <map>
#include <ostream>
#include <string>

namespace KUtilities {

// ---- numbers and text ---------------------------------------------------
std::string KLLToString(long long value);
std::string KIntToString(int value);
std::string IntToString(int value);
// atoll/atoi semantics: leading white space and a sign, digits up to the first
// other byte, 0 when there are none.
long long KStringToLL(const std::string& text);
int KStringToInt(const std::string& text);
int StringToInt(const std::string& text);

// 1536 -> "1.50 KB"; units B, KB, MB, GB, TB, PB (1024 apart).
std::string BytesToKString(long long bytes);
// "1.5 kb" -> 1536, "2GB" -> 2147483648, "512" -> 512; 0 without a number.
long long KStringToBytes(const std::string& text);

// ---- time -----------------------------------------------------------------
// Wall-clock milliseconds since 1970-01-01 UTC.
long long GetCurrentTimeInMS();
// Writes "MM/DD/YYYY HH:MM:SS" (local time) into the stream.
std::ostream& _GetLocalTimeStr(time_t when, std::ostream& stream);
void _GetLocalTimeStr(std::ostream& stream);
// strftime of the time (local or UTC); the format itself when the result would
// be empty or longer than the format plus 79 characters.
std::string FormatTimeToKstring(const std::string& format, time_t when, bool local);
// Standard-time offset in minutes east of UTC as decimal text, and whether the
// zone's rules of the current year have daylight-saving time.
void GetTimeZoneOffset(std::string& offset, bool& daylight);

// ---- bytes and encodings ----------------------------------------------------
// Two lower-case hex digits per byte; a count of 0 leaves `out` as it was.
void BufferToHexString(const void* bytes, uint32_t count, std::string& out);
// Control bytes (and bytes >= 128, read as signed) become "\x<hex>".
std::string EscapeStringForPrinting(const std::string& text);
// RFC 4648 Base64 with padding and no line breaks.
void Base64_Encode(const std::string& in, std::string& out);

// ---- texts, fields and files ------------------------------------------------
// Left-to-right replacement; at each position the keys are tried in map order
// and replacements are never rescanned.  Keys must not be empty.
std::string Replace(const std::string& text, const std::map<std::string, std::string>& replacements);
// key=value fields joined by `separator`; separators and backslashes inside
// values are escaped with a backslash.
void StringFromFields(const std::map<std::string, std::string>& fields, char separator, std::string& out);
void FieldsFromString(const std::string& text, char separator, std::map<std::string, std::string>& fields);
// The next "key<sep>value" line whose trimmed key starts with an ASCII letter;
// false at the end of the stream.
bool GetKeyValuePairFromFile(std::istream& stream, std::string& key, std::string& value, char separator);
// Operating-system description reported to the management server.
void GetOSInfo(std::string& full, std::string& family, std::string& product, std::string& version,
               std::string& machine);
// The same, reading the os-release file at `osRelease` (for tests).
void GetOSInfoFrom(const std::string& osRelease, std::string& full, std::string& family,
                   std::string& product, std::string& version, std::string& machine);

// ---- text forms (identities on this platform) ------------------------------
void NativeToTovri(const std::string& in, std::string& out, bool flag = false);
void StringToKString(const std::string& in, std::string& out);
std::string StringToKString(const std::string& in);
void NarrowToKstring(const std::string& in, std::string& out);
void Utf8ToKstring(const std::string& in, std::string& out);
void KstringToUtf8(const std::string& in, std::string& out);

// ---- nothing to do on this platform ----------------------------------------
void EncodeInvalidPathCharacters(std::string& path);
void StripInvalidPathCharacters(std::string& path);
void FetchInterestingApplicationStatus(std::string& powershell, std::string& wbadmin);
void GetMacAddresses(std::list<std::string>& addresses);

}  // namespace KUtilities
