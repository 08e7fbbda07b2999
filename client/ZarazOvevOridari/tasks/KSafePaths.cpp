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

}  // namespace ktaskdef
