/*
 * Turns a full path into a directory descriptor and a last name, so that later *at calls act
 * inside a directory reached without following links below the root. _Resolve sorts the path
 * first: text outside the root is passed through unchanged, while text below it is reduced to
 * names, looked up in the KLocalRoot's cache and opened from the root on a miss. Failures are not
 * thrown but kept in mErrno, so callers test Ok() before using Dir(). The mode and the openat2
 * flag are process-wide atomics shared by all resolutions.
 */
#include "zadazav/local/KLocalAnchor.h"

#include "zadazav/local/KLocalRoot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace {

std::atomic<int> gMode{KLocalAnchor::MODE_AUTO};
// Cleared for good once the kernel answers ENOSYS (or refuses the flags).
std::atomic<bool> gHaveOpenat2{true};

const int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool HaveProcFd() {
  static const bool have = ::access("/proc/self/fd", X_OK) == 0;
  return have;
}

// Splits the text below the root into names, taking "." and ".." textually;
// false when ".." would leave the root.
bool SplitBelowRoot(const std::string& rest, std::vector<std::string>* names) {
  size_t start = 0;
  // The bound is inclusive, so text ending in a slash yields one last empty piece, which is
  // dropped like "."; "a//b/../c" gives a and c.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string name = rest.substr(start, end - start);
    if (name == "..") {
      if (names->empty()) return false;
      names->pop_back();
    } else if (!name.empty() && name != ".") {
      names->push_back(name);
    }
    start = end + 1;
  }
  return true;
}

// Whether every name of the text from `from` on is a plain one: not empty,
// not "." and not "..".
bool PlainNames(const std::string& text, size_t from) {
  size_t start = from;
  for (;;) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const size_t length = end - start;
    // A trailing slash or an empty rest leaves a zero length here and fails; "..." passes, being
    // an ordinary name.
    if (length == 0 || (text[start] == '.' && (length == 1 || (length == 2 && text[start + 1] == '.')))) return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

int OpenBeneathKernel(int rootFd, const std::string& relative, int* err) {
  struct open_how how = {};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    *err = errno;
    // EAGAIN: a rename elsewhere raced the lookup; look again.
    if (*err != EAGAIN) break;
  }
  return -1;
}

int OpenBeneathWalk(int rootFd, const std::vector<std::string>& names, size_t count, int* err) {
  // Works on a duplicate, so each step can close the level it leaves while rootFd stays open for
  // its owner; a count of zero returns the duplicate itself.
  int current = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  if (current < 0) {
    *err = errno;
    return -1;
  }
  for (size_t i = 0; i < count; ++i) {
    const int next = ::openat(current, names[i].c_str(), kDirFlags | O_NOFOLLOW);
    if (next < 0) {
      *err = errno;
      // A symbolic link answers ENOTDIR here; name it as the kernel's
      // beneath resolution does.
      struct stat st;
      if (*err == ENOTDIR && ::fstatat(current, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        *err = ELOOP;
      }
      ::close(current);
      return -1;
    }
    ::close(current);
    current = next;
  }
  return current;
}

}  // namespace

void KLocalAnchor::_SetMode(Mode mode) { gMode.store(mode, std::memory_order_relaxed); }

KLocalAnchor::Mode KLocalAnchor::_GetMode() { return static_cast<Mode>(gMode.load(std::memory_order_relaxed)); }

KLocalAnchor KLocalAnchor::_Resolve(const std::string& root, const std::string& fullPath) {
  // A one-off resolution: the root is opened for it and nothing is cached.
  KLocalRoot once(root, 0);
  return _Resolve(once, fullPath);
}

KLocalAnchor KLocalAnchor::_Resolve(KLocalRoot& rootDir, const std::string& fullPath) {
  const std::string& root = rootDir.GetPath();
  KLocalAnchor anchor;
  anchor.mFullPath = fullPath;
  anchor.mDir = AT_FDCWD;

  // The root's closing slash is part of the compared prefix: for root "/srv/a/", "/srv/ab/x" is
  // outside, and so is "/srv/a/" itself, which has nothing after the prefix.
  const bool below = !root.empty() && root.back() == '/' && fullPath.size() > root.size() &&
                     fullPath.compare(0, root.size(), root) == 0;
  if (!below) {
    anchor.mName = fullPath;
    return anchor;
  }

  // The common case, plain names in a folder already open below the root:
  // the folder and the name are slices of the text.
  if (PlainNames(fullPath, root.size())) {
    const size_t slash = fullPath.rfind('/');
    // A name directly in the root has its last slash at root.size() - 1 and goes on to the general
    // case. For root "/r/" and path "/r/a/b" the slash is at 4, Find gets "a" and mName becomes
    // "b".
    if (slash >= root.size()) {
      KLocalRoot::DirPtr held = rootDir.Find(fullPath.substr(root.size(), slash - root.size()));
      if (held) {
        anchor.mBeneath = true;
        anchor.mName = fullPath.substr(slash + 1);
        anchor.mHeld = std::move(held);
        anchor.mDir = anchor.mHeld->Get();
        return anchor;
      }
    }
  }

  std::vector<std::string> names;
  if (!SplitBelowRoot(fullPath.substr(root.size()), &names)) {
    anchor.mName = fullPath;
    anchor.mErrno = EXDEV;
    anchor.mBeneath = true;
    return anchor;
  }
  if (names.empty()) {
    // The root itself, spelled with "." or "..".
    anchor.mName = root;
    return anchor;
  }

  anchor.mBeneath = true;
  anchor.mName = names.back();
  int err = 0;
  if (names.size() == 1) {
    anchor.mHeld = rootDir.Open(&err);
    if (!anchor.mHeld) {
      anchor.mErrno = err;
      return anchor;
    }
    anchor.mDir = anchor.mHeld->Get();
    return anchor;
  }

  std::string relative;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (i) relative += '/';
    relative += names[i];
  }
  // Looked up again because the normalized key can differ from the raw text: "x/../a/f" is keyed
  // by "a".
  anchor.mHeld = rootDir.Find(relative);
  if (anchor.mHeld) {
    anchor.mDir = anchor.mHeld->Get();
    return anchor;
  }

  const KLocalRoot::DirPtr rootFd = rootDir.Open(&err);
  if (!rootFd) {
    anchor.mErrno = err;
    return anchor;
  }
  int dir = -1;
  if (_GetMode() == MODE_AUTO && gHaveOpenat2.load(std::memory_order_relaxed)) {
    dir = OpenBeneathKernel(rootFd->Get(), relative, &err);
    // These errors turn openat2 off for the whole process and fall through to the walk. EAGAIN
    // left after four attempts also walks, but keeps the flag set; other errors end the
    // resolution.
    if (dir < 0 && (err == ENOSYS || err == E2BIG || err == EINVAL)) {
      gHaveOpenat2.store(false, std::memory_order_relaxed);
    } else if (dir < 0 && err != EAGAIN) {
      anchor.mErrno = err;
      return anchor;
    }
  }
  if (dir < 0) dir = OpenBeneathWalk(rootFd->Get(), names, names.size() - 1, &err);
  if (dir < 0) {
    anchor.mErrno = err;
    return anchor;
  }
  anchor.mHeld = std::make_shared<const KLocalDirFd>(dir);
  anchor.mDir = dir;
  // Only a directory that opened is remembered, under its normalized path; a failure is not cached
  // here.
  rootDir.Remember(relative, anchor.mHeld);
  return anchor;
}

KLocalAnchor KLocalAnchor::_InDirectory(int dirFd, const std::string& name, const std::string& fullPath) {
  KLocalAnchor anchor;
  anchor.mBeneath = true;
  anchor.mDir = dirFd;
  anchor.mName = name;
  anchor.mFullPath = fullPath;
  return anchor;
}

KLocalAnchor KLocalAnchor::_OfDescriptor(int fd, const std::string& fullPath) {
  KLocalAnchor anchor;
  anchor.mBeneath = true;
  anchor.mObject = fd;
  anchor.mFullPath = fullPath;
  return anchor;
}

std::string KLocalAnchor::GetCallPath() const {
  if (mDir == AT_FDCWD || !HaveProcFd()) return mFullPath;
  // With mDir 7 and mName "f" this gives "/proc/self/fd/7/f".
  return "/proc/self/fd/" + std::to_string(mDir) + "/" + mName;
}
