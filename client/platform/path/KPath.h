// Path algebra on texts only (the file system is never touched).  The
// separator is passed in, so the same functions serve POSIX paths ("/") and
// Windows paths ("\"); a second group recognises and converts Windows path
// forms.  Everything works on bytes and compares exactly (case-sensitive).
#pragma once
#include <string>
#include <vector>

class KPath {
 public:
  KPath() = delete;

  // "\\?\": extended-length prefix; a path starting with it is a "UNC path" here.
  static constexpr const char _gWinFileNamespace[] = "\\\\?\\";
  // "\\.\": device namespace prefix.
  static constexpr const char _gWinDeviceNamespace[] = "\\\\.\\";
  // "\\?\GLOBALROOT\Device\": prefix of a device object path.
  static constexpr const char _gWin32DeviceObjectPrefix[] = "\\\\?\\GLOBALROOT\\Device\\";
  // Reserved device names.
  static constexpr int kWin32DeviceCount = 22;
  static constexpr const char* const _gWin32Devices[kWin32DeviceCount] = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

  // ---- character classes ----
  static bool _IsValidPOSIXPathComponentChar(char c);
  static bool _IsValidPathComponentChar(char c);
  static bool _IsValidNTFSPathComponentChar(char c);
  static bool _IsValidDriveLetter(char c);

  // ---- relations between paths ----
  // True when `path` lies strictly below `parent`; `component` (when given)
  // receives the first component of `path` below `parent`, or is cleared.
  static bool _IsDescendant(const std::string& parent, const std::string& path, char sep,
                            std::string* component = nullptr);
  // `path` without as many leading characters as `base` has and the separators
  // after them.  Callers establish descent first.
  static std::string _UniquePart(const std::string& path, const std::string& base, char sep);
  // The longest leading part of `a` that is a whole directory of both.
  static std::string _CommonAncestor(const std::string& a, const std::string& b, char sep);
  static std::string _JoinPath(const std::string& base, const std::string& path, char sep);
  static std::string _JoinPath(const std::vector<std::string>& pieces);
  static std::string _TrimSlash(const std::string& path, char sep);

  // ---- POSIX forms ----
  static bool _PathIsAbsPOSIXPath(const std::string& path);
  static bool _PathIsAbsPath(const std::string& path);
  static std::string _NormalizePOSIXPath(const std::string& path);
  static std::string _NormalizePath(const std::string& path);
  static std::string _Dirname(const std::string& path);
  static std::string _Basename(const std::string& path);
  static std::vector<std::string> _SplitPath(const std::string& path, char sep);

  // ---- Windows forms ----
  static std::string _NormalizeNTFSPath(const std::string& path);
  static bool _PathIsUNCPath(const std::string& path);
  static std::string _PathToUNCPath(const std::string& path);
  static std::string _UNCPathToPath(const std::string& uncpath);
  static std::string _PathToDevicePath(const std::string& path);
  static std::string _DevicePathToPath(const std::string& path);
  static bool _PathIsDrivePath(const std::string& path);
  static bool _PathIsDevicePath(const std::string& path);
  static bool _PathIsAbsNTFSPath(const std::string& path);
};
