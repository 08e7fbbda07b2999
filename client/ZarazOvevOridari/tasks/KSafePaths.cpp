#include "ZarazOvevOridari/tasks/KSafePaths.h"

namespace ktaskdef {

bool HasDotComponent(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    if (component == "." || component == "..") return true;
    start = end + 1;
  }
  return false;
}

bool IsCleanAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/' && !HasDotComponent(path); }

bool IsOneComponent(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::string SystemFolderOf(const std::string& path) {
  const size_t begin = path.find_first_not_of('/');
  if (begin == std::string::npos) return std::string();
  const std::string first = path.substr(begin, path.find('/', begin) - begin);
  static const char* const kFolders[] = {"etc", "usr", "bin", "sbin", "boot", "dev", "proc", "sys", "run"};
  for (const char* folder : kFolders)
    if (first == folder) return "/" + first;
  return first.compare(0, 3, "lib") == 0 ? "/" + first : std::string();
}

std::string CacheLocationRefusal(const std::string& what, const std::string& location) {
  if (location.empty()) return std::string();
  if (!IsCleanAbsolutePath(location)) return "the " + what + " \"" + location + "\" is not a clean absolute path";
  const std::string system = SystemFolderOf(location);
  if (!system.empty()) return "the " + what + " \"" + location + "\" lies in the system folder " + system;
  return std::string();
}

}  // namespace ktaskdef
