#include "KCommandFramework/signaturecache/KCachePaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

}  // namespace KCachePaths
