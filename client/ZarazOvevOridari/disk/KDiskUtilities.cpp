#include "ZarazOvevOridari/disk/KDiskUtilities.h"

#include <sys/stat.h>

bool KDiskUtilities::SystemIsEfi() { return _IsDirectory(kEfiFirmwarePath); }

bool KDiskUtilities::_IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
