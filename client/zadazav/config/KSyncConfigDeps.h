// The services of neighbouring subsystems that the engine configuration
// calls, gathered behind one small interface so the option code does not care
// where each of them lives.  Internal to client/zadazav/config.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace KSyncConfigDeps {

// Standard CRC-32 (zlib's) of the path's UTF-8 bytes.
uint32_t PathCrc32(const std::string& path);
// UTF-8 to the internal text form (a copy: the internal form is UTF-8).
std::string FromUTF8(const std::string& text);

// URL kinds: 1 local path, 2 file:///, 3 http(s), 4 vmdk, 5 vhd, 6 vhdx.
int DetermineURLType(const std::string& url);
// Local paths are left as they are on this platform; URLs unchanged.
std::string NormalizeLocalPathOrURI(const std::string& path);

// URI parts (see the URI helpers of the platform layer).
void DecomposeURI(const std::string& uri, std::string& scheme, std::string& user, std::string& password,
                  std::string& host, std::string& path);
void ComposeURI(const std::string& scheme, const std::string& user, const std::string& password,
                const std::string& host, const std::string& path, std::string& out);
// 0, or -1 (and an empty output) for a "%" without two hex digits.
int PathUnescape(const std::string& in, std::string& out);
void PathComponentEscape(const std::string& in, std::string& out);
// Undoes the program's reversible scramble of stored values.
void Clarify(const std::string& scrambled, std::string& out);
// Masks passwords in URLs and password options ("XXX").
void SuppressPasswordInCommand(std::string& text);

// Application directories.
void SetPrivateDirectory(const std::string& name, const std::string& dir);
void GetCacheDirectory(const std::string& name, const std::string& base, std::string& out);

// Events of the configuration component ("sync/config").
short EventComponent();
// Fires notice base + the untranslated offset of `number` (when the dictionary knows the base as a notice
// family) with the given fields; returns whether it was fired.
bool FireNotice(long long base, long long number, const std::vector<std::string>& fields, int line);
// Debug line of level 0 (v), 1 (vv) or 2 (vvv), when that level is on.
bool ShouldLog(int level);
void DebugLine(int level, const std::string& text, int line);
// Switches the publisher's standard-output logging.
void SetStdoutLog(bool on);

}  // namespace KSyncConfigDeps
