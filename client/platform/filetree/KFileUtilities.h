// Static helpers over the local file system: three tests, the removal of one
// file, the removal of a whole tree (also of one a stranger may have left) and
// the total size of a tree. Failures
// come back as the system's error number; nothing is thrown.
//
// The walkers also report every directory that cannot be opened (base code
// 165000) and every entry the size walk cannot examine (base code 95000)
// through a failure reporter. The event layer installs the reporter that
// turns these into notices (KCommandFramework/events/KFileTreeNotices); the
// platform library itself knows nothing of events.
#pragma once
#include <cstdint>
#include <string>

class KFileUtilities {
 public:
  // Base event codes of the walkers' notices.
  static constexpr long long kOpenDirectoryFailed = 165000;
  static constexpr long long kStatFailed = 95000;

  // (base code, error number, path) of one failed call.
  using FailureReporter = void (*)(long long baseCode, int error, const std::string& path);
  // Installs the reporter (null: failures are only returned). Returns the old one.
  static FailureReporter _SetFailureReporter(FailureReporter reporter);

  // stat succeeds and names a directory (a link to a directory counts).
  static bool IsDir(const std::string& path);
  // lstat succeeds and the path itself is a symbolic link.
  static bool IsSymlink(const std::string& path);
  // A folder the daemon may run code from: an absolute path without "..",
  // an existing directory (links followed) owned by root or by this
  // process's user and not writable by group or others.
  static bool IsSafeProgramFolder(const std::string& path);
  // remove(path): 0, or the error number.
  static int DeleteFile(const std::string& path);
  // Removes the directory and everything below it. A symbolic link inside the
  // tree is removed as a link, never followed. The top path itself is opened
  // even when it is a link to a directory (callers that must not follow it
  // test IsSymlink first). Stops at the first entry that can't be removed and
  // returns its error number, leaving the rest in place.
  static int RecursiveDeleteDirectory(const std::string& path);
  // Removes the entry `name` of the open directory dirFd whatever it is and
  // whoever left it there, which may still be changing it: a link is removed
  // as a link, a directory with everything below it. No link is ever
  // followed (every step is relative to a directory opened with O_NOFOLLOW),
  // and nothing on another file system than dirFd's is entered: a mount
  // point below stays, and so does the folder holding it. Any depth takes
  // two descriptors at most: a directory that is not empty hands its entries
  // to the one above it (under fresh names, never to dirFd itself) until it
  // is. 0 when the entry is gone (or was never there); otherwise the error
  // number of the first entry that could not be removed, whose path (`path`
  // for the entry itself, a path below it for what it held) goes into
  // `failedPath`; ETIMEDOUT when the tree still changed after
  // kForeignRemovalLimit. Nothing is reported.
  static constexpr int kForeignRemovalLimit_sec = 30;
  static int RemoveForeignEntry(int dirFd, const std::string& name, const std::string& path,
                                std::string& failedPath);
  // Adds the byte lengths of all files below the directory to `total` (never
  // reset here). Links are measured by what they point to and links to
  // directories are walked, but a directory already being walked (a link
  // back to an ancestor) is not entered again. 0, or the error number of a
  // directory that could not be opened.
  static int GetDirectorySize(const std::string& path, uint64_t& total);

 private:
  KFileUtilities() = delete;
};
