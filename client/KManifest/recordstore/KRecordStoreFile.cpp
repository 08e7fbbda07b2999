#include "KManifest/recordstore/KRecordStoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace KRecordStore {

namespace {
const size_t kReadChunk = 64 * 1024;
}

bool OutputFile::Open(const std::string& path) {
  Close();
  // Always a new file: a file or link that bears the name is removed, never
  // followed or emptied (it may be another name of someone else's file).
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  mFd = ::open(path.c_str(), flags, kRecordStoreFileMode);
  if (mFd >= 0 || errno != EEXIST) return mFd >= 0;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) return false;
    mFd = ::open(path.c_str(), flags, kRecordStoreFileMode);
  } else if (S_ISCHR(info.st_mode)) {
    // A device (only the administrator can make one), e.g. /dev/null.
    mFd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  } else {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
  }
  return mFd >= 0;
}

bool OutputFile::Write(const char* data, size_t length) {
  if (mFd < 0) {
    errno = EBADF;
    return false;
  }
  while (length > 0) {
    const ssize_t done = ::write(mFd, data, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) {
      errno = EIO;
      return false;
    }
    data += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

bool OutputFile::Close() {
  if (mFd < 0) return true;
  const int fd = mFd;
  mFd = -1;
  // A failed close on Linux still releases the descriptor: never retry it.
  return ::close(fd) == 0;
}

bool InputFile::Open(const std::string& path) {
  Close();
  mFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return mFd >= 0;
}

InputFile::LineResult InputFile::NextLine(const char** data, size_t* length) {
  if (mFd < 0) {
    errno = EBADF;
    return LINE_ERROR;
  }
  for (;;) {
    const char* begin = mBuffer.data() + mStart;
    const size_t unscanned = mEnd - mStart - mScanned;
    const char* nl =
        unscanned ? static_cast<const char*>(std::memchr(begin + mScanned, '\n', unscanned)) : nullptr;
    if (nl) {
      *data = begin;
      *length = static_cast<size_t>(nl - begin);
      mStart += *length + 1;
      mScanned = 0;
      return LINE_OK;
    }
    mScanned = mEnd - mStart;
    // Keep the unfinished line at the front and read behind it, growing the
    // buffer when the line fills it.
    if (mStart > 0) {
      std::memmove(mBuffer.data(), begin, mScanned);
      mStart = 0;
      mEnd = mScanned;
    }
    if (mBuffer.size() < kReadChunk) mBuffer.resize(kReadChunk);
    if (mEnd == mBuffer.size()) mBuffer.resize(mBuffer.size() * 2);
    ssize_t got;
    do {
      got = ::read(mFd, mBuffer.data() + mEnd, mBuffer.size() - mEnd);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return LINE_ERROR;
    if (got == 0) return LINE_EOF;
    mEnd += static_cast<size_t>(got);
  }
}

void InputFile::PendingLines(const char** data, size_t* length) const {
  *data = mBuffer.data() + mStart;
  *length = 0;
  if (mEnd == mStart) return;
  const void* last = ::memrchr(*data, '\n', mEnd - mStart);
  if (last) *length = static_cast<size_t>(static_cast<const char*>(last) - *data) + 1;
}

void InputFile::Close() {
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  mStart = mEnd = mScanned = 0;
}

}  // namespace KRecordStore
