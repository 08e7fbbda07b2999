#include "platform/filetree/KFileUtilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

namespace {

std::atomic<KFileUtilities::FailureReporter> gReporter{nullptr};

// Errno is taken by the caller before anything else runs.
void Report(long long baseCode, int error, const std::string& path) {
  if (KFileUtilities::FailureReporter reporter = gReporter.load(std::memory_order_acquire))
    reporter(baseCode, error, path);
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::string Child(const std::string& dir, const char* name) {
  std::string path = dir;
  path += '/';
  path += name;
  return path;
}

// Removes the directory `name` below parentFd (AT_FDCWD with the full path at
// the top). Below the top, directories are opened with O_NOFOLLOW, so an entry
// swapped for a link after it was examined is never followed.
int DeleteTree(int parentFd, const char* name, const std::string& path, bool top) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!top) flags |= O_NOFOLLOW;
  int fd = openat(parentFd, name, flags);
  if (fd < 0) {
    const int error = errno;
    Report(KFileUtilities::kOpenDirectoryFailed, error, path);
    return error;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int error = errno;
    close(fd);
    Report(KFileUtilities::kOpenDirectoryFailed, error, path);
    return error;
  }
  int result = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (IsDotOrDotDot(entry->d_name)) continue;
    const std::string childPath = Child(path, entry->d_name);
    struct stat info;
    const bool isDirectory =
        fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    if (isDirectory)
      result = DeleteTree(fd, entry->d_name, childPath, false);
    else
      result = unlinkat(fd, entry->d_name, 0) == 0 ? 0 : errno;
    if (result != 0) break;
  }
  closedir(dir);
  if (result != 0) return result;
  if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0) return errno;
  return 0;
}

struct SizeWalk {
  std::string root;  // real path of the top directory; empty: follow no link
  std::set<std::pair<dev_t, ino_t>> open;  // directories on the current path
  uint64_t& total;
};

bool InsideTree(const SizeWalk& walk, const std::string& linkPath) {
  if (walk.root.empty()) return false;
  char* resolved = realpath(linkPath.c_str(), nullptr);
  if (!resolved) return true;  // dangling: the stat below reports it
  const std::string target(resolved);
  std::free(resolved);
  if (walk.root == "/") return true;
  return target == walk.root ||
         (target.size() > walk.root.size() && target.compare(0, walk.root.size(), walk.root) == 0 &&
          target[walk.root.size()] == '/');
}

int SizeTree(SizeWalk& walk, const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    const int error = errno;
    Report(KFileUtilities::kOpenDirectoryFailed, error, path);
    return error;
  }
  struct stat self;
  std::pair<dev_t, ino_t> key{0, 0};
  const bool keyed = fstat(dirfd(dir), &self) == 0;
  if (keyed) {
    key = {self.st_dev, self.st_ino};
    walk.open.insert(key);
  }
  int result = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (IsDotOrDotDot(entry->d_name)) continue;
    const std::string childPath = Child(path, entry->d_name);
    if (KFileUtilities::IsSymlink(childPath) && !InsideTree(walk, childPath)) continue;
    struct stat info;
    if (stat(childPath.c_str(), &info) != 0) {
      const int error = errno;
      Report(KFileUtilities::kStatFailed, error, childPath);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (walk.open.count({info.st_dev, info.st_ino})) continue;  // a link back up the path
      result = SizeTree(walk, childPath);
      if (result != 0) break;
    } else {
      walk.total += static_cast<uint64_t>(info.st_size);
    }
  }
  if (keyed) walk.open.erase(key);
  closedir(dir);
  return result;
}

}  // namespace

KFileUtilities::FailureReporter KFileUtilities::_SetFailureReporter(FailureReporter reporter) {
  return gReporter.exchange(reporter, std::memory_order_acq_rel);
}

bool KFileUtilities::IsDir(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool KFileUtilities::IsSymlink(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool KFileUtilities::IsSafeProgramFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (("/" + path + "/").find("/../") != std::string::npos) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int KFileUtilities::DeleteFile(const std::string& path) {
  return std::remove(path.c_str()) == 0 ? 0 : errno;
}

int KFileUtilities::RecursiveDeleteDirectory(const std::string& path) {
  return DeleteTree(AT_FDCWD, path.c_str(), path, true);
}

int KFileUtilities::GetDirectorySize(const std::string& path, uint64_t& total) {
  SizeWalk walk{std::string(), {}, total};
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    walk.root = resolved;
    std::free(resolved);
  }
  return SizeTree(walk, path);
}
