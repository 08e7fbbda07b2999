/*
 * Reads a file into memory up to a size limit, and replaces a file so that its path shows either
 * the old content or the complete new one. A replacement is written to a temporary file in the
 * target's folder, flushed, renamed over the target, and followed by a flush of the folder.
 * ReplaceFile supplies only the writing step and leaves that order to ReplaceFileWith.
 */
#include "platform/filetree/KWholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/KWriteAll.h"

namespace KUtilities {

namespace {

constexpr size_t kReadChunk = 65536;

}  // namespace

void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string KReadResult::Describe(size_t maxBytes) const {
  switch (outcome) {
    case KReadOutcome::kRead:
      return std::string();
    case KReadOutcome::kTooLarge:
      return "larger than " + std::to_string(maxBytes) + " bytes";
    case KReadOutcome::kNotRegular:
      return "not a regular file";
    case KReadOutcome::kMissing:
    case KReadOutcome::kFailed:
      break;
  }
  return std::strerror(error ? error : EIO);
}

KReadResult ReadWholeFile(const std::string& path, size_t maxBytes, std::string& text, struct stat* info,
                          bool followLinks) {
  KReadResult result;
  // O_NONBLOCK: opening a FIFO never waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    result.error = errno;
    // ENOTDIR counts as missing too: for "a/b" where "a" is a plain file, nothing can exist at
    // that path. A link refused by O_NOFOLLOW gives ELOOP and so counts as failed.
    result.outcome = (errno == ENOENT || errno == ENOTDIR) ? KReadOutcome::kMissing : KReadOutcome::kFailed;
    return result;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    result.error = errno;
    ::close(fd);
    return result;
  }
  // Filled before the checks below, so the caller also gets the status of a file refused for its
  // type or size.
  if (info) *info = status;
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    result.outcome = KReadOutcome::kNotRegular;
    return result;
  }
  if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > maxBytes) {
    ::close(fd);
    result.outcome = KReadOutcome::kTooLarge;
    return result;
  }
  std::string content;
  content.reserve(static_cast<size_t>(status.st_size));
  std::vector<char> chunk(kReadChunk);
  result.outcome = KReadOutcome::kRead;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = errno;
      result.outcome = KReadOutcome::kFailed;
      break;
    }
    if (n == 0) break;
    // The file may grow after fstat, so the limit is checked again for each chunk. The content
    // never exceeds maxBytes, so the subtraction cannot wrap: with a limit of 100000 and 65536
    // bytes held, a chunk of 40000 exceeds the remaining 34464.
    if (static_cast<size_t>(n) > maxBytes - content.size()) {
      result.outcome = KReadOutcome::kTooLarge;
      break;
    }
    content.append(chunk.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  if (result) text.swap(content);
  return result;
}

int ReplaceFileWith(const std::string& path, mode_t mode, const std::function<int(int fd)>& write) {
  const size_t slash = path.rfind('/');
  // "name" gives ".", "/name" gives "/", "a/b" gives "a". The temporary file must share the
  // target's folder because rename cannot cross file systems.
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return EISDIR;
  const std::string pattern = dir + "/." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // Created exclusively with a fresh name (mode 0600 until fchmod): nothing
  // that stands at that name, a link included, is ever opened.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  if (::fchmod(fd, mode) != 0) error = errno;
  // The callback must leave fd open, as it is flushed and closed here.
  if (!error) error = write(fd);
  // Must precede the rename, or a power loss could leave the new name on incomplete content.
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(name.data(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(name.data());
    return error;
  }
  // A failed folder flush is not reported: the new content is already visible.
  SyncFolder(dir);
  return 0;
}

int ReplaceFile(const std::string& path, const std::string& content, mode_t mode) {
  return ReplaceFileWith(path, mode, [&content](int fd) {
    return KWriteAll(fd, content.data(), content.size()) ? 0 : (errno ? errno : EIO);
  });
}

}  // namespace KUtilities
