/*
 * Makes a uniquely named folder, remembers its device and inode, and on destruction deletes the
 * tree only if the path still leads to that same folder. Deletion walks down through open folder
 * descriptors instead of full paths, so it does not depend on path lookups from the top. Problems
 * while making the folder stop the test; problems while removing it are only printed, since a
 * destructor must not throw.
 */
#include "support/ScratchDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "support/Files.h"

namespace testsupport {

namespace {

std::string BaseDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both mean /tmp. Trailing slashes are then cut, "/var/tmp//" to
  // "/var/tmp", but a lone "/" is kept.
  std::string base = tmp && *tmp ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// Stops the test: a failure GoogleTest records, then an exception that ends
// the test body (or the fixture's construction).
[[noreturn]] void Fail(const std::string& what) {
  ADD_FAILURE() << what;
  throw std::runtime_error(what);
}

void Warn(const std::string& what) { std::cerr << "ScratchDir: " << what << std::endl; }

// Removes the entry `name` of the open folder `parent`, which lies on
// `device`. Links are removed as links; a folder on another device (a mount)
// is left; a folder the test made unreadable or unwritable is opened up.
void RemoveEntry(int parent, const char* name, dev_t device, const std::string& shown) {
  struct stat st;
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name, 0) != 0) Warn("cannot remove " + shown + ": " + std::strerror(errno));
    return;
  }
  // Checked before the chmod below, so that the mode of a mounted folder is not changed either.
  if (st.st_dev != device) {
    Warn("left " + shown + " alone: another file system is mounted there");
    return;
  }
  // Adds the owner's bits and keeps the others: 0500 becomes 0700 and 0055 becomes 0755. Without
  // them the folder could not be listed or emptied.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, 0);
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Warn("cannot open " + shown + ": " + std::strerror(errno));
    return;
  }
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  // The names are collected before anything is deleted, because removing entries during readdir
  // may disturb the listing. `fd` now belongs to `listing`, so the recursion must finish before
  // closedir.
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  for (const std::string& child : names) RemoveEntry(fd, child.c_str(), device, shown + "/" + child);
  ::closedir(listing);
  // A child that could not be removed makes this fail as well, so one stuck file can give a
  // warning at each level above it.
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) Warn("cannot remove " + shown + ": " + std::strerror(errno));
}

}  // namespace

ScratchDir::ScratchDir(const std::string& prefix) {
  const std::string base = BaseDirectory();
  std::string pattern = base + "/" + (prefix.empty() ? "scratch" : prefix) + ".XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data()))
    Fail("cannot make a scratch directory under " + base + ": " + std::strerror(errno));
  mPath = buffer.data();
  struct stat st;
  if (::lstat(mPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail("scratch directory " + mPath + " vanished");
  mDevice = st.st_dev;
  mInode = st.st_ino;
}

ScratchDir::~ScratchDir() {
  if (mPath.empty()) return;
  struct stat st;
  if (::lstat(mPath.c_str(), &st) != 0) return;  // the test removed it itself
  // lstat does not follow links, so a link put in the folder's place fails the first test; another
  // folder of the same name fails on the inode.
  if (!S_ISDIR(st.st_mode) || st.st_dev != mDevice || st.st_ino != mInode) {
    Warn("left " + mPath + " alone: it is no longer the folder this test made");
    return;
  }
  const size_t slash = mPath.rfind('/');
  const std::string parentPath = slash == 0 ? "/" : mPath.substr(0, slash);
  const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    Warn("cannot open " + parentPath + ": " + std::strerror(errno));
    return;
  }
  RemoveEntry(parent, mPath.c_str() + slash + 1, mDevice, mPath);
  ::close(parent);
}

std::string ScratchDir::File(const std::string& relative) const { return mPath + "/" + relative; }

std::string ScratchDir::Write(const std::string& relative, const std::string& content, int mode) const {
  const std::string path = File(relative);
  // Not fatal: the test is marked as failed but runs on with the returned path, as in MakeDir.
  EXPECT_TRUE(WriteFile(path, content, mode)) << "cannot write " << path;
  return path;
}

std::string ScratchDir::Read(const std::string& relative) const { return ReadFile(File(relative)); }

std::string ScratchDir::MakeDir(const std::string& relative, mode_t mode) const {
  const std::string path = File(relative);
  EXPECT_EQ(::mkdir(path.c_str(), mode), 0) << "cannot make " << path << ": " << std::strerror(errno);
  return path;
}

}  // namespace testsupport
