#include "platform/filetree/KFileUtilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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

// ---- removing what a stranger left ----

struct ForeignRemoval {
  dev_t device = 0;                             // the file system not to leave
  std::chrono::steady_clock::time_point until;  // gives up after this
  unsigned long moved = 0;                      // fresh names handed out
  std::string failedPath;

  int Fail(int error, const std::string& path) {
    failedPath = path;
    return error;
  }
  bool Late() const { return std::chrono::steady_clock::now() > until; }
};

// The directory `name` below parentFd, opened without following a link and
// only on the file system of the removal: -1 with errno otherwise (EBUSY for
// a mount point).
int OpenForeignDir(const ForeignRemoval& removal, int parentFd, const char* name) {
  const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0)
    error = errno;
  else if (info.st_dev != removal.device)
    error = EBUSY;
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

// Calls each(name) for every entry of dir but "." and ".." until one returns
// an error, which it returns; a failed read fails the removal at `path`.
template <typename Each>
int ForEachForeignEntry(ForeignRemoval& removal, DIR* dir, const std::string& path, Each each) {
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (!entry) return errno != 0 ? removal.Fail(errno, path) : 0;
    if (IsDotOrDotDot(entry->d_name)) continue;
    if (const int error = each(entry->d_name)) return error;
  }
}

// Moves every entry of the directory fd (`path`, below parentFd) up into
// parentFd under a fresh name; closes fd.
int HandEntriesUp(ForeignRemoval& removal, int parentFd, int fd, const std::string& path) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int error = errno;
    close(fd);
    return removal.Fail(error, path);
  }
  const int result = ForEachForeignEntry(removal, dir, path, [&](const char* name) {
    for (;;) {
      const std::string fresh = ".removed-" + std::to_string(++removal.moved);
      if (renameat2(fd, name, parentFd, fresh.c_str(), RENAME_NOREPLACE) == 0) return 0;
      if (errno == EEXIST) continue;
      return errno == ENOENT ? 0 : removal.Fail(errno, Child(path, name));
    }
  });
  closedir(dir);
  return result;
}

// Removes the entry `name` of the directory fd when it is not a directory or
// an empty one; a directory that is not empty hands its entries up to fd
// instead and goes in a later pass. An entry that changed meanwhile is left
// to the next pass too.
int RemoveForeignChild(ForeignRemoval& removal, int fd, const char* name, const std::string& path) {
  struct stat info;
  if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : removal.Fail(errno, path);
  if (!S_ISDIR(info.st_mode)) return unlinkat(fd, name, 0) == 0 || errno == ENOENT ? 0 : removal.Fail(errno, path);
  if (unlinkat(fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  if (errno != ENOTEMPTY && errno != EEXIST) return removal.Fail(errno, path);
  const int sub = OpenForeignDir(removal, fd, name);
  if (sub < 0) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? 0 : removal.Fail(errno, path);
  return HandEntriesUp(removal, fd, sub, path);
}

// Empties the open directory fd (`path`), pass after pass until a pass finds
// nothing in it.
int EmptyForeignDir(ForeignRemoval& removal, int fd, const std::string& path) {
  const int scanFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = scanFd < 0 ? nullptr : fdopendir(scanFd);
  if (!dir) {
    const int error = errno;
    if (scanFd >= 0) close(scanFd);
    return removal.Fail(error, path);
  }
  int result = 0;
  for (bool empty = false; !empty && result == 0;) {
    if (removal.Late()) {
      result = removal.Fail(ETIMEDOUT, path);
      break;
    }
    empty = true;
    rewinddir(dir);
    result = ForEachForeignEntry(removal, dir, path, [&](const char* name) {
      empty = false;
      return RemoveForeignChild(removal, fd, name, Child(path, name));
    });
  }
  closedir(dir);
  return result;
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

int KFileUtilities::RemoveForeignEntry(int dirFd, const std::string& name, const std::string& path,
                                       std::string& failedPath) {
  failedPath.clear();
  struct stat parent;
  if (fstat(dirFd, &parent) != 0) {
    failedPath = path;
    return errno;
  }
  ForeignRemoval removal;
  removal.device = parent.st_dev;
  removal.until = std::chrono::steady_clock::now() + std::chrono::seconds(kForeignRemovalLimit_sec);
  int result = 0;
  // The entry itself is emptied in place (nothing is handed up to dirFd),
  // then removed; one refilled meanwhile is emptied again.
  while (result == 0) {
    struct stat info;
    if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) result = removal.Fail(errno, path);
      break;
    }
    if (!S_ISDIR(info.st_mode)) {
      if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) result = removal.Fail(errno, path);
      break;
    }
    if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) break;
    if (errno != ENOTEMPTY && errno != EEXIST) {
      result = removal.Fail(errno, path);
      break;
    }
    if (removal.Late()) {
      result = removal.Fail(ETIMEDOUT, path);
      break;
    }
    const int fd = OpenForeignDir(removal, dirFd, name.c_str());
    if (fd < 0) {
      if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) result = removal.Fail(errno, path);
      continue;
    }
    result = EmptyForeignDir(removal, fd, path);
    close(fd);
  }
  failedPath = removal.failedPath;
  return result;
}

int KFileUtilities::GetDirectorySize(const std::string& path, uint64_t& total) {
  SizeWalk walk{std::string(), {}, total};
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    walk.root = resolved;
    std::free(resolved);
  }
  return SizeTree(walk, path);
}
