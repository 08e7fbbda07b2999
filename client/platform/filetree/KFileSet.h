// Files of one folder replaced together: their new contents become visible as
// one change, so that after a crash at any moment (a SIGKILL, a power loss)
// the next reader that settles the set finds every old file or every new one.
//
// How: each new content is written whole under the file's staged name
// (StagedName: ".NAME.next" beside NAME), through ReplaceFile, so it is on
// disk before anything else happens. Commit then writes the set's journal (a
// file naming the set's files, one base name a line), also through
// ReplaceFile: from the moment the journal is on disk the set counts as
// written. The staged files are renamed over their files, the folder is
// flushed, and the journal is removed. Settle, called before the files are
// read (the next process, after a crash), finishes a set whose journal lasted
// (renames the staged files still there) and removes staged files that no
// journal names (a set cut short before its journal: the old files stand).
//
// Callers: the configuration store (KYaml: a group file with its node files,
// one configuration answer). The staged files, the journal and the files get
// the mode the caller gives (0600 for the store).
//
// Threading: one writer per set and folder at a time (the caller's lock); a
// set object is used by one thread. Nothing is thrown; failures come back as
// the system's error number.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace KUtilities {

class KFileSet {
 public:
  // A set whose journal is `journal` (a path in the folder of the files).
  explicit KFileSet(std::string journal, mode_t mode);
  // Removes what was staged and not committed.
  ~KFileSet();
  KFileSet(const KFileSet&) = delete;
  KFileSet& operator=(const KFileSet&) = delete;

  // Writes `content` as the new content of `path` (a file in the journal's
  // folder), under its staged name. 0 or the error number.
  int Stage(const std::string& path, const std::string& content);
  // Makes every staged file visible (above). 0 once the journal is on disk:
  // the set is written, even when a rename failed (then the journal stays and
  // the next Settle finishes it). On an error before that, nothing visible
  // changed and the staged files are removed.
  int Commit();
  // Removes the staged files; the files keep their contents.
  void Abandon();

  // ".NAME.next" in the folder of `path`.
  static std::string StagedName(const std::string& path);
  // Finishes the set of `journal` when its journal is on disk, then removes
  // every staged file of the folder whose name `isStaged` accepts (called
  // with a file name, without the folder). What cannot be done is left as
  // it is.
  static void Settle(const std::string& journal, const std::function<bool(const std::string&)>& isStaged);

 private:
  std::string mJournal;
  mode_t mMode;
  std::vector<std::string> mPaths;  // staged, in staging order
};

}  // namespace KUtilities
