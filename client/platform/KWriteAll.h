// Writes a whole buffer to a descriptor, going on after short writes and
// interrupted calls; false on the first real error.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstddef>

inline bool KWriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}
