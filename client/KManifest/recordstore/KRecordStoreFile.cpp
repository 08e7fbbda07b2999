#include "KManifest/recordstore/KRecordStoreFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace KRecordStore {

namespace {
const size_t kReadChunk = 64 * 1024;
}

bool OutputFile::Open(const std::string& path) {
  Close();
  mFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kRecordStoreFileMode);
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
  mStart = mEnd = 0;
  return mFd >= 0;
}

InputFile::LineResult InputFile::ReadLine(std::string* line) {
  line->clear();
  if (mFd < 0) {
    errno = EBADF;
    return LINE_ERROR;
  }
  for (;;) {
    if (mStart < mEnd) {
      const char* begin = mBuffer.data() + mStart;
      const char* nl = static_cast<const char*>(std::memchr(begin, '\n', mEnd - mStart));
      if (nl) {
        line->append(begin, nl);
        mStart += static_cast<size_t>(nl - begin) + 1;
        return LINE_OK;
      }
      line->append(begin, mEnd - mStart);
    }
    mStart = mEnd = 0;
    if (mBuffer.size() < kReadChunk) mBuffer.resize(kReadChunk);
    ssize_t got;
    do {
      got = ::read(mFd, mBuffer.data(), mBuffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return LINE_ERROR;
    if (got == 0) return LINE_EOF;
    mEnd = static_cast<size_t>(got);
  }
}

void InputFile::Close() {
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  mStart = mEnd = 0;
}

}  // namespace KRecordStore
