#include "zadazav/local/KLocalSpelling.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/path/KPath.h"
#include "zadazav/local/KLocalAnchor.h"
#include "zadazav/utils/KZadAzavUtils.h"

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The folder that holds the anchor's name, open for reading: below the root
// the anchor's own directory; outside the tree the folder of its path.
int OpenFolder(const KLocalAnchor& item, std::string* name) {
  if (item.IsBeneath()) {
    *name = item.GetName();
    return ::openat(item.Dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  const std::string& path = item.GetFullPath();
  const size_t slash = path.rfind('/');
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  return ::open(slash == std::string::npos ? "." : KPath::_Dirname(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The name with the case of its ASCII letters swapped ("rEADME" for
// "Readme"); the name itself where it has none.
std::string Swapped(const std::string& name) {
  std::string swapped = name;
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return swapped;
}

}  // namespace

bool KLocalNameTakenBy(const KLocalAnchor& item, std::string* standing) {
  standing->clear();
  if (!item.Ok()) return false;
  // A folder that tells case apart answers nothing for the name spelled
  // otherwise: what stands there is the name's own, and the folder is not
  // read (one call, where the folder may be large).
  const std::string swapped = Swapped(item.GetName());
  struct stat st;
  if (item.IsBeneath() && swapped != item.GetName() &&
      ::fstatat(item.Dir(), swapped.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
    return false;
  std::string name;
  const int fd = OpenFolder(item, &name);
  if (fd < 0) return false;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return false;
  }
  const std::string folded = KZadAzavUtils::FoldCase(name);
  std::string alike;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    if (name == entry->d_name) return false;
    if (alike.empty() && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
        KZadAzavUtils::FoldCase(entry->d_name) == folded)
      alike = entry->d_name;
  }
  // a folder that could not be read to its end tells nothing
  if (errno != 0) return false;
  *standing = alike.empty() ? "?" : alike;
  return true;
}
