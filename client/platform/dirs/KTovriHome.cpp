#include "platform/dirs/KTovriHome.h"

#include <cstdlib>
#include <memory>

#include "platform/dirs/KDirectories.h"

namespace KUtilities {

bool AdoptTovriHome(std::string* home) {
  const char* value = std::getenv(kTovriHomeVariable);
  if (value == nullptr || *value == '\0') return false;
  std::string dir = value;
  if (dir[0] != '/') {
    std::unique_ptr<char[]> cwd(GetCWD());
    if (cwd) {
      std::string base = cwd.get();
      AppendDirectory(base, dir, '/');
      dir = base;
    }
  }
  if (dir.size() > 1) StripTrailingPathChars(dir);
  std::string ownName;
  GetExecutableName(ownName);
  SetPrivateDirectory(std::string(), dir);
  SetPrivateDirectory(kTovriHomeProduct, dir);
  if (!ownName.empty()) SetPrivateDirectory(ownName, dir);
  if (home) *home = dir;
  return true;
}

}  // namespace KUtilities
