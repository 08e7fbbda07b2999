// Files of one folder replaced together: their new contents become visible as
// one change, so that after a crash at any moment (a SIGKILL, a power loss)
// the next reader that settles the set finds every old file or every new one.
//
// How: each new content is written whole under the file's staged name
// (StagedName: ".NAME.next" beside NAME), through ReplaceFile, so it is on
// disk before anything else happens. Commit checks that every staged file is
// still there as it was written, then writes the set's journal, also through
// ReplaceFile: from the moment the journal is on disk the set counts as
// written. The staged files are renamed over their files, the folder is
// flushed, and the journal is removed. Settle, called before the files are
// read (the next process, after a crash), finishes a set whose journal lasted
// (renames the staged files still there) and removes the leftovers that no
// journal names (a set cut short before its journal: the old files stand).
//
// The journal names the set's files, one base name a line, each followed by
// a line "/SIZE SHA1" telling what its staged file holds; a first line
// "/set COUNT" and a last line "/end SHA1" (the digest of every byte before
// it) make a journal cut short or damaged known as such. Lines that begin
// with "/" name no file, so a reader that knows only the names (a journal
// without these lines, as earlier versions wrote and read it) still finishes
// the set by its names. Settle finishes a set only when its journal is whole
// and every file of it is either staged as the journal tells or already
// replaced by that content; a set that does not match is discarded whole
// (its staged files and its journal removed), and Settle says why. A journal
// of the earlier form tells no sizes: it is finished by its names when its
// last line is whole, and discarded otherwise.
//
// Lock: the sets of one folder share one lock, an exclusive flock(2) on the
// folder itself, so it works between processes (the daemon, test-tool, the
// client) and leaves no file of its own. A set takes it at its first Stage
// and keeps it until Commit or Abandon; Settle holds it while it works; a
// caller that replaces a file of a set in place holds it too (KFileSetLock),
// so a Settle in another process never takes a file being written for a
// leftover. Within a process the lock is re-entrant on the thread that holds
// it, and one thread at a time holds any folder's lock. A folder that cannot
// be locked (a file system without locks) is worked on without the lock.
//
// Callers: the configuration store (KYaml: a group file with its node files,
// one configuration answer). The staged files, the journal and the files get
// the mode the caller gives (0600 for the store).
//
// Threading: a set object is used by one thread. Nothing is thrown; failures
// come back as the system's error number.
#pragma once
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KUtilities {

// Holds the lock of the sets of `folder` (above) while it exists: waits for
// another process's holder, and for another thread's.
class KFileSetLock {
 public:
  explicit KFileSetLock(const std::string& folder);
  ~KFileSetLock();
  KFileSetLock(const KFileSetLock&) = delete;
  KFileSetLock& operator=(const KFileSetLock&) = delete;

 private:
  bool mLocked = false;
  dev_t mDevice = 0;
  ino_t mInode = 0;
};

// What Settle found and did.
struct KSettleResult {
  enum class Outcome {
    kNothing,    // no journal: leftovers (if any) removed
    kFinished,   // a written set was made visible
    kDiscarded,  // a set that did not match its journal was removed
    kLeft,       // the journal could not be read: everything left as it is
  };
  Outcome outcome = Outcome::kNothing;
  // For kDiscarded and kLeft: why, naming the file ("the journal is cut
  // short or damaged", ".NAME.next does not hold what the journal says", ...).
  std::string why;
  // For kDiscarded: files of the set that already held their new content
  // (replaced before the crash); they keep it.
  std::vector<std::string> replaced;
};

class KFileSet {
 public:
  // A set whose journal is `journal` (a path in the folder of the files).
  explicit KFileSet(std::string journal, mode_t mode);
  // Removes what was staged and not committed.
  ~KFileSet();
  KFileSet(const KFileSet&) = delete;
  KFileSet& operator=(const KFileSet&) = delete;

  // Writes `content` as the new content of `path` (a file in the journal's
  // folder), under its staged name; the first Stage takes the folder's lock.
  // 0 or the error number.
  int Stage(const std::string& path, const std::string& content);
  // Makes every staged file visible (above); 0 when every file holds its new
  // content. Before the journal is written, a staged file that is gone or
  // changed, or a file that a staged one cannot replace (a folder), fails
  // the commit: the staged files are removed and nothing visible changed.
  // After it, a rename that fails fails the commit too; the journal then
  // stays, and the next Settle finishes the set. The lock is released.
  int Commit();
  // Removes the staged files and releases the lock; the files keep their
  // contents.
  void Abandon();
  // The error number of the first Stage or Commit that failed; 0 while none
  // did.
  int Error() const { return mError; }

  // ".NAME.next" in the folder of `path`.
  static std::string StagedName(const std::string& path);
  // Under the folder's lock: finishes or discards the set of `journal` when
  // a journal is on disk (above), then removes every entry of the folder
  // whose name `isLeftover` accepts (called with a hidden file name, without
  // the folder; null: none). A journal larger than a journal can be is
  // discarded and removed. What cannot be done is left as it is.
  static KSettleResult Settle(const std::string& journal, const std::function<bool(const std::string&)>& isLeftover);

 private:
  int StageFile(const std::string& path, const std::string& content);
  int CommitFiles();
  // Clears the staged list (and the process's record of it).
  void Forget();
  struct Staged {
    std::string path;
    size_t size;
    std::string digest;  // SHA-1 of the content, hex
  };
  std::string mJournal;
  mode_t mMode;
  std::vector<Staged> mStaged;  // in staging order
  std::unique_ptr<KFileSetLock> mLock;
  int mError = 0;
};

}  // namespace KUtilities
