// Scratch files for the dictionary tests: a temporary directory and small
// file helpers.
#pragma once
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/filetree/KFileUtilities.h"

namespace dicttest {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    mPath = mkdtemp(&pattern[0]);
  }
  ~TempDir() { KFileUtilities::RecursiveDeleteDirectory(mPath); }
  std::string File(const std::string& name) const { return mPath + "/" + name; }

 private:
  std::string mPath;
};

inline void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

inline void SetMTime(const std::string& path, time_t when) {
  struct utimbuf times{when, when};
  utime(path.c_str(), &times);
}

}  // namespace dicttest
