// Path algebra on texts.
#include "platform/path/KPath.h"

#include <cstring>

#include "platform/kassert.h"

namespace {

constexpr size_t kPrefixLength = 4;  // both "\\?\" and "\\.\"
const size_t kDeviceObjectPrefixLength = std::strlen(KPath::_gWin32DeviceObjectPrefix);

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsWindowsSlash(char c) { return c == '/' || c == '\\'; }

// A drive letter and ":" at `at`, and nothing after them.
bool IsBareDrive(const std::string& text, size_t at) {
  return text.size() == at + 2 && KPath::_IsValidDriveLetter(text[at]) && text[at + 1] == ':';
}

}  // namespace

// ---- character classes ------------------------------------------------------

bool KPath::_IsValidPOSIXPathComponentChar(char c) { return c != '/' && c != '\0'; }

bool KPath::_IsValidPathComponentChar(char c) { return _IsValidPOSIXPathComponentChar(c); }

bool KPath::_IsValidNTFSPathComponentChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 32 || u > 127) return false;
  return std::strchr("/\\><:|?*", c) == nullptr;
}

bool KPath::_IsValidDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ---- relations between paths --------------------------------------------------

bool KPath::_IsDescendant(const std::string& parent, const std::string& path, char sep,
                          std::string* component) {
  if (component) component->clear();
  if (path.size() <= parent.size()) return false;
  size_t i = 0;
  while (i < parent.size() && parent[i] == path[i]) ++i;
  if (i < parent.size()) return false;
  if (!(parent.empty() || parent.back() == sep || path[i] == sep)) return false;
  if (path[i] == sep) {
    ++i;
    if (i == path.size()) return false;
  }
  if (component) {
    size_t end = path.find(sep, i);
    component->assign(path, i, end == std::string::npos ? std::string::npos : end - i);
  }
  return true;
}

std::string KPath::_UniquePart(const std::string& path, const std::string& base, char sep) {
  size_t i = base.size();
  if (i >= path.size()) return std::string();
  while (i < path.size() && path[i] == sep) ++i;
  return path.substr(i);
}

std::string KPath::_CommonAncestor(const std::string& a, const std::string& b, char sep) {
  size_t i = 0;
  size_t lastSep = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    if (a[i] == sep) lastSep = i;
    ++i;
  }
  const bool aEnded = i == a.size();
  const bool bEnded = i == b.size();
  if (aEnded && bEnded) return a;
  if (aEnded && b[i] == sep) return a;
  if (bEnded && a[i] == sep) return a.substr(0, i);
  return a.substr(0, lastSep);
}

std::string KPath::_JoinPath(const std::string& base, const std::string& path, char sep) {
  if (base.empty() || (!path.empty() && path[0] == '/')) return path;
  return _TrimSlash(base, sep) + sep + path;
}

std::string KPath::_JoinPath(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const auto& piece : pieces) joined = _JoinPath(joined, piece, '/');
  return joined;
}

std::string KPath::_TrimSlash(const std::string& path, char sep) {
  std::string out = path;
  while (!out.empty() && out.back() == sep && out != "/") out.pop_back();
  return out;
}

// ---- POSIX forms ----------------------------------------------------------------

bool KPath::_PathIsAbsPOSIXPath(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool KPath::_PathIsAbsPath(const std::string& path) { return _PathIsAbsPOSIXPath(path); }

std::string KPath::_NormalizePOSIXPath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string KPath::_NormalizePath(const std::string& path) { return _NormalizePOSIXPath(path); }

std::string KPath::_Dirname(const std::string& path) {
  if (path == "..") return ".";
  size_t last = path.rfind('/');
  if (last == std::string::npos) return ".";
  if (last == 0) return "/";
  if (last == path.size() - 1) return _Dirname(path.substr(0, last));
  return path.substr(0, last);
}

std::string KPath::_Basename(const std::string& path) {
  if (path == "." || path == "..") return path;
  std::vector<std::string> parts = _SplitPath(path, '/');
  return parts.empty() ? path : parts.back();
}

std::vector<std::string> KPath::_SplitPath(const std::string& path, char sep) {
  std::string text = path;
  while (!text.empty() && text.back() == sep) text.pop_back();
  text = sep == '/' ? _NormalizePOSIXPath(text) : _NormalizeNTFSPath(text);

  std::vector<std::string> parts;
  size_t start = 0;
  if (StartsWith(text, _gWinDeviceNamespace)) {
    parts.emplace_back(_gWinDeviceNamespace);
    start = kPrefixLength;
  } else if (StartsWith(text, _gWin32DeviceObjectPrefix)) {
    parts.emplace_back(_gWin32DeviceObjectPrefix, kDeviceObjectPrefixLength - 1);
    start = kDeviceObjectPrefixLength;
  } else if (StartsWith(text, _gWinFileNamespace)) {
    parts.emplace_back(_gWinFileNamespace);
    start = kPrefixLength;
  }
  while (start < text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// ---- Windows forms ----------------------------------------------------------------

std::string KPath::_NormalizeNTFSPath(const std::string& path) {
  std::string out;
  size_t start = 0;
  if (StartsWith(path, _gWin32DeviceObjectPrefix))
    start = kDeviceObjectPrefixLength;
  else if (StartsWith(path, _gWinDeviceNamespace) || StartsWith(path, _gWinFileNamespace))
    start = kPrefixLength;
  out.assign(path, 0, start);
  for (size_t i = start; i < path.size(); ++i) {
    char c = path[i];
    if (IsWindowsSlash(c)) {
      if (!out.empty() && IsWindowsSlash(out.back())) continue;
      c = '\\';
    }
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

bool KPath::_PathIsUNCPath(const std::string& path) { return StartsWith(path, _gWinFileNamespace); }

std::string KPath::_PathToUNCPath(const std::string& path) {
  if (_PathIsUNCPath(path)) {
    kdesire_fail("!_PathIsUNCPath(path)", KASSERT_FILE, __LINE__, __func__, nullptr);
    return path;
  }
  return _gWinFileNamespace + path;
}

std::string KPath::_UNCPathToPath(const std::string& uncpath) {
  if (!_PathIsUNCPath(uncpath)) {
    kdesire_fail("_PathIsUNCPath(uncpath)", KASSERT_FILE, __LINE__, __func__, nullptr);
    return uncpath;
  }
  return uncpath.substr(kPrefixLength);
}

std::string KPath::_PathToDevicePath(const std::string& path) {
  if (path.find(_gWinDeviceNamespace) != std::string::npos)
    kdesire_fail("path.find(_gWinDeviceNamespace) == kstring::npos", KASSERT_FILE, __LINE__,
                 __func__, nullptr);
  if (StartsWith(path, _gWinDeviceNamespace)) return path;
  return _gWinDeviceNamespace + path;
}

std::string KPath::_DevicePathToPath(const std::string& path) {
  size_t at = path.find(_gWinDeviceNamespace);
  if (at != 0)
    kdesire_fail("path.find(_gWinDeviceNamespace) == 0", KASSERT_FILE, __LINE__, __func__, nullptr);
  // A prefix anywhere but at the start is a broken precondition: leave the
  // path as it is rather than cut four characters off it.
  if (at != 0) return path;
  return path.substr(kPrefixLength);
}

bool KPath::_PathIsDrivePath(const std::string& path) {
  std::string rest = path;
  if (_PathIsUNCPath(path))
    rest = _UNCPathToPath(path);
  else if (StartsWith(path, _gWinDeviceNamespace))
    rest = _DevicePathToPath(path);
  return IsBareDrive(rest, 0);
}

bool KPath::_PathIsDevicePath(const std::string& path) {
  if (path.size() < 2) return false;
  if (IsBareDrive(path, 0)) return true;
  if (_PathIsUNCPath(path) && IsBareDrive(path, kPrefixLength)) return true;
  if (StartsWith(path, _gWin32DeviceObjectPrefix))
    return path.find('\\', kDeviceObjectPrefixLength) == std::string::npos;
  if (path == _gWinDeviceNamespace) return false;
  const bool devicePrefix = StartsWith(path, _gWinDeviceNamespace);
  const std::string rest = devicePrefix ? path.substr(kPrefixLength) : path;
  for (const char* name : _gWin32Devices)
    if (rest == name) return true;
  return devicePrefix;
}

bool KPath::_PathIsAbsNTFSPath(const std::string& path) {
  if (_PathIsDrivePath(path) || _PathIsUNCPath(path) || _PathIsDevicePath(path) ||
      StartsWith(path, _gWinDeviceNamespace))
    return true;
  return path.size() > 2 && _IsValidDriveLetter(path[0]) && path[1] == ':' &&
         !_IsValidNTFSPathComponentChar(path[2]);
}
