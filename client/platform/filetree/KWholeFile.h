// Whole files: reading one with a size cap, and replacing one durably.
//
// Every file that a crash must not lose or leave half-written (configuration
// groups and node files, stashed answers, dictionaries and their caches) is
// replaced with ReplaceFile: the new content goes to a new file beside the
// old one (a hidden name in the same folder, created exclusively, so no link
// is followed), which gets the mode given, is flushed to disk, renamed over
// the old one, and then the folder is flushed, so the rename itself lasts.
// A reader or a crash meets the old file or the whole new one, never a part.
// On any failure the old file is left as it was and the temporary is
// removed.
//
// ReadWholeFile reads a regular file up to a cap, without blocking on a FIFO
// or a device, and says why it could not (missing, larger than the cap, not
// a regular file, a read error).
//
// Several files that must change together are replaced through a KFileSet
// (KFileSet.h), built on these.
//
// Callers: the configuration store's YAML files and the YAML layer's file
// readers, the dictionaries and their caches, the Tev client's stash and
// override files and the customer dictionary download, the NetApp
// configuration, the upgrade's signature and key, the process table.
//
// No state; safe from any thread. Two writers replacing one path at once
// each make their own temporary; the last rename wins. Nothing is thrown;
// failures come back as the system's error number.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace KUtilities {

// How a whole-file read ended.
enum class KReadOutcome {
  kRead,        // the whole file is in the text
  kMissing,     // no such file (ENOENT or ENOTDIR)
  kTooLarge,    // more bytes than the cap
  kNotRegular,  // a folder, a FIFO, a device, a socket
  kFailed,      // open or read failed otherwise (the error number says why)
};

struct KReadResult {
  KReadOutcome outcome = KReadOutcome::kFailed;
  int error = 0;  // the error number of kMissing and kFailed
  explicit operator bool() const { return outcome == KReadOutcome::kRead; }
  // Why the read failed, for a message: "larger than N bytes", "not a
  // regular file", or the system's text of the error; "" after a read.
  std::string Describe(size_t maxBytes) const;
};

// The whole content of the regular file at `path`, at most `maxBytes` bytes,
// into `text` (replaced only after a successful read). The size is checked
// before reading and again while reading, so a file that grows meanwhile is
// refused too; files that tell no size (/proc) are read to their end.
// `info`, when given, receives the file's status. Links are followed unless
// `followLinks` is false (a link at `path` then fails with ELOOP).
KReadResult ReadWholeFile(const std::string& path, size_t maxBytes, std::string& text,
                          struct stat* info = nullptr, bool followLinks = true);

// Replaces the file at `path` with `content`, as described above, giving it
// exactly `mode` whatever the umask. 0, or the error number of the failing
// step (the old file untouched).
int ReplaceFile(const std::string& path, const std::string& content, mode_t mode);
// The same with the content written by `write` to the new file's
// descriptor: it returns 0 when it wrote everything, else non-zero (an error
// number), which ReplaceFileWith returns after removing the temporary.
int ReplaceFileWith(const std::string& path, mode_t mode, const std::function<int(int fd)>& write);

// Flushes the folder's entries, so a rename into it survives a crash. A
// folder that cannot be flushed (some file systems refuse) is left as it is:
// the rename has happened all the same.
void SyncFolder(const std::string& dir);

}  // namespace KUtilities
