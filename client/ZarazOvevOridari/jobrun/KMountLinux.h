// The platform mount layer of the job runner's "map" and "unmap" tasks.
//
// Mount and Unmount run the mount and unmount programs directly (no shell),
// their paths read from the settings kMountProgramKey / kUnmountProgramKey
// (defaults /bin/mount, /bin/umount); an empty unmount program setting makes
// Unmount call umount2 itself. Operands always follow "--", and a source that
// begins with "-" or a target that is not absolute is refused before any
// program runs (answer kRefused, errno EINVAL), so task parameters can never
// become program options.
//
// AlreadyMounted reads /proc/self/mountinfo. The file-system-table lookups
// find nothing on this platform. MapSourceToExtantDrive maps a parameter
// value that lies on a share onto the mount point where the job's run
// mounted that share.
//
// A share that carries a password, as a URL ("https://user:password@host/share")
// or written without "://" ("//user:password@host/share",
// "user:password@host:/export"), is mounted without it: the program gets the
// source without user and password and "-o credentials=FILE", a file of mode 0600 in the private folder with
// the lines "username=USER" and "password=PASSWORD" (percent escapes of the
// URL undone), removed as soon as the program has ended, and by
// RemoveLeftCredentials when a process was killed before it could. A command line can
// be read by every local user; that file only by the program's user. The
// user and password are found as every masker finds them (KUrlMasking.h:
// through the last "@"; "srv:/home/john@corp", HOST:/PATH whose path holds
// no ":", has none and is mounted as written); a source is refused
// (kRefused, EINVAL) where that "@" comes after a "/" (a password's "/" and
// a path's "@" read alike there, as do "smb:/" and a user), where they begin the source and hold two
// ":" (a scheme without "//" and a user read alike), where a "%" of them is
// no escape, and where they hold a line break.
//
// Threading: stateless; the programs run synchronously on the caller's thread.
// Secrets: the share's password goes only into that file; nothing is logged
// here.
#pragma once
#include <map>
#include <string>

class MountLinux {
 public:
  static constexpr const char* kMountProgramKey = "mount_program";
  static constexpr const char* kUnmountProgramKey = "unmount_program";
  static constexpr const char* kDefaultMountProgram = "/bin/mount";
  static constexpr const char* kDefaultUnmountProgram = "/bin/umount";
  // The answer for refused operands and for a missing source or target.
  static constexpr int kRefused = 1;

  // 0 on success, else the wait status of the program (its exit code in
  // bits 8-15) or kRefused. An empty source or target is first looked up in
  // the file-system table.
  static int Mount(std::string source, std::string& target, const std::string& type);
  // Why Mount refuses `source` and `target` before any program runs (kRefused,
  // errno EINVAL), in words for the task's error; empty when it does not.
  // Quotes neither.
  static std::string RefusalReason(const std::string& source, const std::string& target);
  // Removes the credentials files of the private folder that no living
  // process holds: those an earlier process left when it was killed while
  // its mount program ran. Called when the daemon and a job's runner start;
  // a file another runner still holds stays.
  static void RemoveLeftCredentials();
  // 0 on success; otherwise non-zero with errno telling why (for a failed
  // program: the program's exit code).
  static int Unmount(const std::string& target);
  // Whether `source` is mounted on `target` (any type; an empty source
  // matches any).
  static bool AlreadyMounted(const std::string& source, const std::string& target);
  // Source -> mount point of the shares a job's run mounted.
  using MountedSources = std::map<std::string, std::string>;
  // The drive that stands for a parameter value: of the mounted sources, the
  // longest that the value equals or continues after a "/" (so
  // "srv:/export/a/b" lies on "srv:/export", "srv:/exportx" does not).
  // `drive` gets its mount point and `prefix` the source; both are emptied
  // when no source matches.
  static void MapSourceToExtantDrive(std::string& drive, std::string& prefix, const std::string& value,
                                     const MountedSources& mounted);
};
