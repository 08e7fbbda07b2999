// A scratch directory for one test: made fresh with mkdtemp under $TMPDIR
// (or /tmp) and removed again, with everything the test put in it, when the
// object goes. Used by unit tests (as a fixture member or a local) and by
// test-tool.
//
// Contract: a directory that cannot be made fails the running test (a
// GoogleTest failure) and throws, so no test ever runs on with a missing or
// shared folder. Removal touches only what the object made: the directory
// whose device and inode it recorded; links are removed, never followed;
// folders the test made read-only are opened up first; a file system mounted
// below it is left alone (and reported on stderr).
//
// Threading: one owner; the helpers may be called from any thread while it
// lives. Secrets: none.
#pragma once
#include <sys/types.h>

#include <string>

namespace testsupport {

class ScratchDir {
 public:
  // `prefix` names the folder ("<prefix>.XXXXXX") so that a left-over one
  // says which test made it.
  explicit ScratchDir(const std::string& prefix = "scratch");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory, without a trailing slash.
  const std::string& Path() const { return mPath; }
  // Path() + "/" + relative.
  std::string File(const std::string& relative) const;
  std::string operator/(const std::string& relative) const { return File(relative); }

  // Writes `content` to File(relative) and returns its path; a failure fails
  // the test. With a mode (e.g. 0600) the file gets exactly that mode;
  // without one a new file gets the process's default.
  std::string Write(const std::string& relative, const std::string& content, int mode = -1) const;
  // The content of File(relative); empty when it cannot be read.
  std::string Read(const std::string& relative) const;
  // Makes the folder File(relative) (its parent must exist) and returns its
  // path; a failure fails the test.
  std::string MakeDir(const std::string& relative, mode_t mode = 0700) const;

 private:
  std::string mPath;
  dev_t mDevice = 0;
  ino_t mInode = 0;
};

}  // namespace testsupport
