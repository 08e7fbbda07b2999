// Scratch files for the dictionary tests: the shared scratch directory and
// file helpers under the names these tests use, and a modification-time setter.
#pragma once
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <string>

#include "support/Files.h"
#include "support/ScratchDir.h"

namespace dicttest {

// A scratch directory named after the test ("<prefix>.XXXXXX").
using TempDir = testsupport::ScratchDir;

inline void Write(const std::string& path, const std::string& text) { testsupport::WriteFile(path, text); }
inline std::string Read(const std::string& path) { return testsupport::ReadFile(path); }
// Links followed, as the dictionaries' own checks do.
inline bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

inline void SetMTime(const std::string& path, time_t when) {
  struct utimbuf times{when, when};
  utime(path.c_str(), &times);
}

}  // namespace dicttest
