#include "KCommandFramework/signaturecache/KCachePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/filetree/KFileUtilities.h"

namespace KCachePaths {

bool HasDotComponent(const std::string& path) {
  size_t begin = 0;
  while (begin < path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const size_t length = end - begin;
    if ((length == 1 && path[begin] == '.') || (length == 2 && path.compare(begin, 2, "..") == 0))
      return true;
    begin = end + 1;
  }
  return false;
}

bool Canonical(const std::string& path, std::string& out) {
  if (path.empty()) return false;
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return false;
  out = resolved;
  std::free(resolved);
  return true;
}

bool IsStrictlyBelow(const std::string& path, const std::string& root) {
  std::string canonicalPath, canonicalRoot;
  if (!Canonical(path, canonicalPath) || !Canonical(root, canonicalRoot)) return false;
  if (canonicalRoot == "/") return canonicalPath.size() > 1;
  return canonicalPath.size() > canonicalRoot.size() + 1 &&
         canonicalPath.compare(0, canonicalRoot.size(), canonicalRoot) == 0 &&
         canonicalPath[canonicalRoot.size()] == '/';
}

int RemoveTreeBelow(const std::string& path, const std::string& root) {
  struct stat info;
  if (path.empty() || lstat(path.c_str(), &info) != 0) return errno == 0 ? ENOENT : errno;
  if (S_ISLNK(info.st_mode)) return EPERM;
  if (!IsStrictlyBelow(path, root)) return EPERM;
  if (S_ISDIR(info.st_mode)) return KFileUtilities::RecursiveDeleteDirectory(path);
  return unlink(path.c_str()) == 0 ? 0 : errno;
}

bool MakePrivateDirectory(const std::string& path, bool parentOnly) {
  std::string target = path;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (parentOnly) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return true;  // relative leaf: the working directory holds it
    target.erase(slash == 0 ? 1 : slash);
  }
  if (target.empty()) {
    errno = ENOENT;
    return false;
  }
  // The deepest level that exists (usually the target itself), then the
  // missing ones, shallowest first.
  size_t existing = target.size();
  struct stat info;
  for (;;) {
    if (stat(target.substr(0, existing).c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
      break;
    }
    if (errno != ENOENT) return false;
    const size_t slash = target.rfind('/', existing - 1);
    if (slash == std::string::npos) {
      existing = 0;  // relative: the working directory holds the first level
      break;
    }
    if (slash == 0) {
      existing = 1;  // just below "/"
      break;
    }
    existing = slash;
  }
  while (existing < target.size()) {
    size_t next = target.find('/', existing + 1);
    if (next == std::string::npos) next = target.size();
    const std::string level = target.substr(0, next);
    existing = next;
    if (level == "/" || level.back() == '/') continue;  // a run of "/"
    if (mkdir(level.c_str(), 0700) == 0) {
      // The mask may have taken bits away: the mode is set, not requested.
      if (chmod(level.c_str(), 0700) != 0) return false;
    } else if (errno != EEXIST || !KFileUtilities::IsDir(level)) {
      return false;
    }
  }
  return true;
}

namespace {

// One folder of CheckPrivateFolders; 0, ENOENT when missing, else a refusal.
int CheckOneFolder(const std::string& level, std::string& problem) {
  const uid_t self = geteuid();
  struct stat info;
  if (lstat(level.c_str(), &info) != 0) {
    if (errno == ENOENT) return ENOENT;
    const int error = errno;
    problem = "cannot examine cache folder " + level;
    return error;
  }
  if (S_ISLNK(info.st_mode)) {
    if (info.st_uid != self && info.st_uid != 0) {
      problem = "cache folder " + level + " is a link of user " + std::to_string(info.st_uid);
      return EPERM;
    }
    if (stat(level.c_str(), &info) != 0) {
      if (errno == ENOENT) return ENOENT;
      const int error = errno;
      problem = "cannot examine cache folder " + level;
      return error;
    }
  }
  if (!S_ISDIR(info.st_mode)) {
    problem = "cache folder " + level + " is not a folder";
    return ENOTDIR;
  }
  if (info.st_uid != self) {
    problem = "cache folder " + level + " belongs to user " + std::to_string(info.st_uid) + ", not to user " +
              std::to_string(self);
    return EPERM;
  }
  if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    problem = "cache folder " + level + " may be changed by other users (mode " + mode + ")";
    return EPERM;
  }
  return 0;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

int CheckPrivateFolders(const std::string& root, const std::string& path, std::string& problem) {
  problem.clear();
  const std::string top = WithoutTrailingSlashes(root);
  const std::string target = WithoutTrailingSlashes(path);
  std::vector<std::string> levels;
  const bool below = !top.empty() && target.size() > top.size() && target.compare(0, top.size(), top) == 0 &&
                     (top == "/" || target[top.size()] == '/');
  if (below) {
    levels.push_back(top);
    size_t at = top.size();
    while (at < target.size()) {
      size_t next = target.find('/', at + 1);
      if (next == std::string::npos) next = target.size();
      if (next > at + 1) levels.push_back(target.substr(0, next));
      at = next;
    }
  } else if (!target.empty()) {
    levels.push_back(target);
  }
  for (const std::string& level : levels) {
    const int result = CheckOneFolder(level, problem);
    if (result != 0 && result != ENOENT) return result;
  }
  problem.clear();
  return 0;
}

namespace {

// Links followed on the way down before the walk gives up.
constexpr int kMaxLinks = 16;

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether the walk may go on through (or use) a folder of this owner: the
// user's own, or root's when the cache merely passes through it.
bool OwnerAllowed(uid_t owner, bool passedThrough) { return owner == geteuid() || (owner == 0 && passedThrough); }

// One folder of the walk: EPERM with `problem` when it is refused.
int JudgeLevel(const std::string& level, const struct stat& info, bool passedThrough, std::string& problem) {
  const uid_t self = geteuid();
  if (!OwnerAllowed(info.st_uid, passedThrough)) {
    problem = "cache folder " + level + " belongs to user " + std::to_string(info.st_uid) + ", not to user " +
              std::to_string(self);
    return EPERM;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(passedThrough && (info.st_mode & S_ISVTX))) {
    problem = "cache folder " + level + " may be changed by other users (mode " + ModeText(info.st_mode) + ")";
    return EPERM;
  }
  return 0;
}

// The pieces of a path between its "/" runs, "." left out.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at && path.compare(at, end - at, ".") != 0) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

class FdCloser {
 public:
  explicit FdCloser(int fd = -1) : mFd(fd) {}
  ~FdCloser() { Reset(-1); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  void Reset(int fd) {
    if (mFd >= 0) ::close(mFd);
    mFd = fd;
  }
  int Get() const { return mFd; }

 private:
  int mFd;
};

// What a refusal for the owner of `level` (pending[i], opened as `fd`) adds:
// every folder whose owner must change before the walk can pass, that is
// `level`, each folder below it on the way to the cache folder that is not
// allowed either (looked at without following links), and the cache folder
// with all it holds (its own folders are checked once it is reached).  Empty
// when the rest of the path holds "..": the way down is then not known.
std::string OwnersToChange(int fd, const std::string& level, const std::vector<std::string>& pending, size_t i) {
  for (size_t j = i + 1; j < pending.size(); ++j)
    if (pending[j] == "..") return std::string();
  std::string cache = level;
  for (size_t j = i + 1; j < pending.size(); ++j) cache += "/" + pending[j];
  std::string names = i + 1 < pending.size() ? level + ", " : std::string();
  FdCloser dir(::dup(fd));
  std::string at = level;
  for (size_t j = i + 1; j + 1 < pending.size() && dir.Get() >= 0; ++j) {
    at += "/" + pending[j];
    dir.Reset(::openat(dir.Get(), pending[j].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (dir.Get() < 0 || ::fstat(dir.Get(), &info) != 0) break;
    if (!OwnerAllowed(info.st_uid, true)) names += at + ", ";
  }
  return " (to be made user " + std::to_string(geteuid()) + "'s: " + names + cache + " and all it holds)";
}

int Failed(int error, const std::string& what, const std::string& level, std::string& problem) {
  problem = "cannot " + what + " cache folder " + level + ": " + std::strerror(error);
  return error;
}

}  // namespace

int WalkCacheFolder(const std::string& path, bool create, std::string& problem) {
  problem.clear();
  if (path.empty()) {
    problem = "no cache folder named";
    return EINVAL;
  }
  std::string absolute = path;
  if (absolute[0] != '/') {
    char here[4096];
    if (!::getcwd(here, sizeof here)) return Failed(errno, "find the working directory of", path, problem);
    absolute = std::string(here) + "/" + absolute;
  }
  // The levels still to walk; the last is the cache folder itself.
  std::vector<std::string> pending = Components(absolute);
  for (int links = 0;;) {
    std::string at = "/";
    FdCloser dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) return Failed(errno, "open", at, problem);
    struct stat info;
    if (::fstat(dir.Get(), &info) != 0) return Failed(errno, "examine", at, problem);
    if (int refused = JudgeLevel(at, info, !pending.empty(), problem)) return refused;
    bool restarted = false;
    for (size_t i = 0; i < pending.size(); ++i) {
      const std::string& name = pending[i];
      const std::string level = at == "/" ? "/" + name : at + "/" + name;
      if (name == "..") {
        // `at` holds no link, so its parent is the folder it names without
        // its last level; the walk starts again from "/" along that.
        std::vector<std::string> next = Components(at);
        if (!next.empty()) next.pop_back();
        next.insert(next.end(), pending.begin() + static_cast<long>(i) + 1, pending.end());
        pending.swap(next);
        restarted = true;
        break;
      }
      const bool passedThrough = i + 1 < pending.size();
      int fd = ::openat(dir.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && create) {
        // Made private at once; another process may make it meanwhile
        // (EEXIST), and it is judged as found either way.
        if (::mkdirat(dir.Get(), name.c_str(), 0700) == 0) {
          if (::fchmodat(dir.Get(), name.c_str(), 0700, 0) != 0) return Failed(errno, "make", level, problem);
        } else if (errno != EEXIST) {
          return Failed(errno, "make", level, problem);
        }
        fd = ::openat(dir.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
          problem = "cache folder " + level + " does not exist";
          return ENOENT;
        }
        if (error != ENOTDIR && error != ELOOP) return Failed(error, "open", level, problem);
        struct stat entry;
        if (::fstatat(dir.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
          return Failed(errno, "examine", level, problem);
        if (!S_ISLNK(entry.st_mode)) {
          problem = "cache folder " + level + " is not a folder";
          return ENOTDIR;
        }
        // A link only its owner (root, or this user) can change leads on,
        // when it is not the cache folder itself.
        if (!passedThrough || (entry.st_uid != 0 && entry.st_uid != geteuid())) {
          problem = "cache folder " + level + " is a link of user " + std::to_string(entry.st_uid);
          return EPERM;
        }
        if (++links > kMaxLinks) {
          problem = "cache folder " + level + " leads through too many links";
          return ELOOP;
        }
        std::vector<char> target(static_cast<size_t>(entry.st_size) + 2);
        const ssize_t length = ::readlinkat(dir.Get(), name.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size())
          return Failed(length < 0 ? errno : EIO, "read the link", level, problem);
        // The walk starts again from "/" along the link's target (a relative
        // one from the folder that holds the link) and the rest of the path.
        const std::string text(target.data(), static_cast<size_t>(length));
        std::vector<std::string> next = Components(text[0] == '/' ? text : at + "/" + text);
        next.insert(next.end(), pending.begin() + static_cast<long>(i) + 1, pending.end());
        pending.swap(next);
        restarted = true;
        break;
      }
      dir.Reset(fd);
      if (::fstat(dir.Get(), &info) != 0) return Failed(errno, "examine", level, problem);
      if (int refused = JudgeLevel(level, info, passedThrough, problem)) {
        if (!OwnerAllowed(info.st_uid, passedThrough)) problem += OwnersToChange(dir.Get(), level, pending, i);
        return refused;
      }
      at = level;
    }
    if (!restarted) return 0;
  }
}

}  // namespace KCachePaths
