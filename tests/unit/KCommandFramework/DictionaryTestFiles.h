// Scratch files for the dictionary tests: the shared scratch directory and
// file helpers under the names these tests use, a modification-time setter,
// and what a load reports.
#pragma once
#include <gtest/gtest.h>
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

// Runs `load` and returns what it wrote to standard error, where dictionary
// load failures go; anything it writes to standard output fails the test
// (a detached daemon has no standard output, the engine's is read by the
// daemon, the client's by scripts).
template <typename Load>
std::string Reported(Load load) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  load();
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "written to standard output";
  return reported;
}

}  // namespace dicttest
