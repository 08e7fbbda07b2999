// Existence tests, removals, renames and the lock of the local manifest
// files.  No operation throws for a failure of the file system: each returns
// a small code and writes one debug line (level v, component "localfile")
// naming the path, the caller's context text and the system error number.
// The callers decide what a failure means for the run.
#pragma once
#include <cstdint>
#include <string>

class KSyncLocalFile {
 public:
  // 1 the path exists (symbolic links followed), 0 it does not (or the name
  // is too long to exist), -1 the test failed.
  static int32_t Exists(const std::string& path, const std::string& context);
  // 0 removed, or nothing to remove; -1 the removal failed.  A symbolic link
  // is removed itself, a directory only when it is empty.
  static int32_t Remove(const std::string& path, const std::string& context);
  // 1 existed and removed, 0 did not exist, -1 the test or the removal failed.
  static int32_t RemoveIfExists(const std::string& path, const std::string& context);
  // 0 renamed, -1 failed.  rename(2) replaces an existing target atomically;
  // the target is never removed beforehand, so a failed rename leaves it as
  // it was.
  static int32_t Rename(const std::string& from, const std::string& to, const std::string& context);
  // 1 the source existed and was renamed, 0 the source did not exist (nothing
  // touched), -1 the test or the rename failed.
  static int32_t RenameIfExists(const std::string& from, const std::string& to,
                                const std::string& context);
  // Takes the exclusive lock (flock(2)) of the lock file `path`, made 0600
  // when missing, without waiting.  The descriptor that holds the lock (the
  // lock lasts until it is closed; it is not inherited by programs the
  // process runs), kLockBusy when another open file description holds it (in
  // this process or another), or -1 when the file could not be opened or
  // locked (errno tells why).  A lock won on a file that its holder removed
  // meanwhile is not kept: the file at `path` is opened again, and after
  // kLockAttempts such files the answer is kLockBusy.
  static constexpr int kLockBusy = -2;
  static constexpr int kLockAttempts = 8;
  static int Lock(const std::string& path, const std::string& context);

 private:
  KSyncLocalFile() = delete;
};
