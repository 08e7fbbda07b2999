#include "zadazav/manifest/KSyncLocalFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"

namespace {

short gLocalFileComponent = KEventPublisher::_FindOrCreateComponent("localfile");

// Fires the debug line built by `text` when level v is on, leaving errno as
// the failure set it (callers report that number after the line is written).
template <class BuildText>
void DebugLine(int line, BuildText text) {
  if (!KEventPublisher::_ShouldLog(KDEBUG_V_Level, gLocalFileComponent)) return;
  const int saved = errno;
  KFireDebugLine(KDEBUG_V_Level, gLocalFileComponent, text(), KEVENT_FILE, line);
  errno = saved;
}

void ExistsFailed(int line, const std::string& path, const std::string& context, int err) {
  DebugLine(line, [&] {
    std::string text = path;
    if (!context.empty()) text += " " + context;
    return text + " exists failed " + std::to_string(err);
  });
}

}  // namespace

int32_t KSyncLocalFile::Exists(const std::string& path, const std::string& context) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return 1;
  const int err = errno;
  // A name longer than the system accepts names nothing: not there, and no line.
  if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) return 0;
  ExistsFailed(__LINE__, path, context, err);
  return -1;
}

int32_t KSyncLocalFile::Remove(const std::string& path, const std::string& context) {
  // remove(3): unlink for anything but a directory (a symbolic link itself),
  // rmdir for a directory, which must be empty.
  if (std::remove(path.c_str()) == 0) return 0;
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return 0;
  DebugLine(__LINE__, [&] {
    return path + context + " failed with remove " + std::strerror(err) + " " + std::to_string(err);
  });
  return -1;
}

int32_t KSyncLocalFile::RemoveIfExists(const std::string& path, const std::string& context) {
  const int32_t exists = Exists(path, context);
  if (exists != 1) return exists;
  return Remove(path, context) == -1 ? -1 : 1;
}

int32_t KSyncLocalFile::Rename(const std::string& from, const std::string& to, const std::string& context) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int err = errno;
  DebugLine(__LINE__, [&] { return from + context + " failed with rename " + std::to_string(err); });
  return -1;
}

int32_t KSyncLocalFile::RenameIfExists(const std::string& from, const std::string& to,
                                       const std::string& context) {
  const int32_t exists = Exists(from, context);
  if (exists != 1) return exists;
  return Rename(from, to, context) == -1 ? -1 : 1;
}

int KSyncLocalFile::Lock(const std::string& path, const std::string& context) {
  // The cache maintenance removes an idle lock file while it holds it: a run
  // that opened that file just before can win its lock after the removal, on
  // a file no longer at `path`, while the next run makes and locks a new
  // one.  Such a lock guards nothing, so the file at `path` is opened again.
  for (int attempt = 1;; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      const int err = errno;
      DebugLine(__LINE__, [&] { return path + context + " failed with open " + std::to_string(err); });
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return kLockBusy;
      DebugLine(__LINE__, [&] { return path + context + " failed with flock " + std::to_string(err); });
      errno = err;
      return -1;
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
    if (attempt == kLockAttempts) return kLockBusy;
  }
}
