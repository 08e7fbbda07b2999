// Where a full local path of an endpoint lies, resolved so that no call of
// the local back end follows a symbolic link out of the endpoint's tree.
//
// A path below the endpoint's root is split into its directory and its last
// name.  The directory is opened beneath the root without following any
// symbolic link on the way (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS; where the kernel lacks it, one O_NOFOLLOW openat per
// component), and the operations then act on (directory descriptor, name)
// with the *at calls and their no-follow flags.  ".." is taken textually and
// may not climb above the root (EXDEV); a symbolic link in the middle of the
// path stops the resolution (ELOOP).
//
// A path that is not below the root (the root itself, its ancestors, paths
// of an endpoint without a root) is configuration, not tree content: it is
// used as given, relative to the working directory (AT_FDCWD).
#pragma once
#include <memory>
#include <string>

class KLocalDirFd;
class KLocalRoot;

class KLocalAnchor {
 public:
  // How directories below the root are reached: the kernel's beneath
  // resolution when it has one, else the component walk; or always the walk
  // (for tests of the fallback).
  enum Mode { MODE_AUTO = 0, MODE_WALK = 1 };

  // `root` is the endpoint's root path, ending in '/' (or empty); the root
  // is opened for this one resolution.
  static KLocalAnchor _Resolve(const std::string& root, const std::string& fullPath);
  // The same below an endpoint's held root, through its directory cache.
  static KLocalAnchor _Resolve(KLocalRoot& root, const std::string& fullPath);
  // An entry of a directory that is already open (`dirFd` stays the
  // caller's).
  static KLocalAnchor _InDirectory(int dirFd, const std::string& name, const std::string& fullPath);
  // The object open at `fd` itself (`fd` stays the caller's), for the calls
  // that have no *at form but one through a descriptor (the extended-
  // attribute calls): a file that has no name yet.
  static KLocalAnchor _OfDescriptor(int fd, const std::string& fullPath);
  static void _SetMode(Mode mode);
  static Mode _GetMode();

  KLocalAnchor(KLocalAnchor&& other) noexcept = default;
  KLocalAnchor& operator=(KLocalAnchor&& other) noexcept = default;
  KLocalAnchor(const KLocalAnchor&) = delete;
  KLocalAnchor& operator=(const KLocalAnchor&) = delete;

  // 0 when the directory was reached; else why not (the operation reports
  // it as the failure of its own call).
  int GetErrno() const { return mErrno; }
  bool Ok() const { return mErrno == 0; }
  // True for a path below the root.
  bool IsBeneath() const { return mBeneath; }
  // The directory descriptor for the *at calls (AT_FDCWD outside the tree).
  int Dir() const { return mDir; }
  // The name in that directory (outside the tree: the full path as given).
  const char* Name() const { return mName.c_str(); }
  const std::string& GetName() const { return mName; }
  // The full path the anchor was made from, for reports.
  const std::string& GetFullPath() const { return mFullPath; }
  // A path naming the same object for calls that have no *at form (the
  // extended-attribute calls): through the descriptor's /proc entry, so the
  // directory stays the one resolved; the full path where /proc is missing.
  std::string GetCallPath() const;
  // The descriptor of the object itself (_OfDescriptor), else -1.
  int GetObject() const { return mObject; }

 private:
  KLocalAnchor() : mErrno(0), mBeneath(false), mDir(-100) {}

  int mErrno;
  bool mBeneath;
  int mDir;
  int mObject = -1;
  // Keeps a directory reached below the root open while the anchor lives.
  std::shared_ptr<const KLocalDirFd> mHeld;
  std::string mName;
  std::string mFullPath;
};
