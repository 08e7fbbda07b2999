#include "platform/filetree/KFileSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/TovriException.h"
#include "platform/crypto/KHashes.h"
#include "platform/filetree/KWholeFile.h"

namespace KUtilities {

namespace {

// A journal names a few files; anything longer is no journal of ours.
constexpr size_t kMaxJournalBytes = 65536;
const char kStagedSuffix[] = ".next";
// The lines of a journal that name no file.
const char kSetLine[] = "/set ";
const char kEndLine[] = "/end ";
constexpr size_t kDigestLength = 40;  // SHA-1, hex

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A journal line names a file of its own folder, nothing else.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string Digest(const std::string& text) {
  std::string digest;
  ToSHA1(text.data(), text.size(), digest);
  return digest;
}

bool IsDigest(const std::string& text) {
  if (text.size() != kDigestLength) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, std::string(prefix).size(), prefix) == 0; }

// The lines of a text, without their line feeds; a last line without one
// is a line too.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// ---- the lock ----

// The folders whose lock this process holds, by device and inode (one
// folder under two spellings is one lock), with the descriptor that holds
// the flock and how many holders of this thread share it. The mutex,
// recursive, keeps the other threads out while any folder's lock is held.
struct HeldLock {
  int fd;
  int depth;
};
struct LockTable {
  std::recursive_mutex mutex;
  std::map<std::pair<dev_t, ino_t>, HeldLock> held;
  // The staged files of this process's sets not yet committed or abandoned:
  // a Settle on the thread that writes one (the lock does not keep it out)
  // never takes them for leftovers.
  std::multiset<std::string> staged;
};
LockTable& Locks() {
  static LockTable* table = new LockTable();  // used until exit
  return *table;
}

// ---- settling ----

struct Entry {
  std::string name;
  size_t size = 0;
  std::string digest;
};

// Whether the regular file at `path` holds exactly `size` bytes of SHA-1
// `digest`. Links are not followed.
bool Holds(const std::string& path, size_t size, const std::string& digest) {
  std::string text;
  if (!ReadWholeFile(path, size, text, nullptr, false)) return false;
  return text.size() == size && Digest(text) == digest;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The set is removed: its staged files and its journal; the files keep what
// they hold.
KSettleResult Discard(const std::string& folder, const std::string& journal, const std::vector<std::string>& names,
                      std::string why, std::vector<std::string> replaced) {
  for (const std::string& name : names)
    if (IsPlainName(name)) ::unlink(KFileSet::StagedName(InFolder(folder, name)).c_str());
  ::unlink(journal.c_str());
  SyncFolder(folder);
  KSettleResult result;
  result.outcome = KSettleResult::Outcome::kDiscarded;
  result.why = std::move(why);
  result.replaced = std::move(replaced);
  return result;
}

// Renames the staged files of `names` that are still there, then removes the
// journal.
KSettleResult Finish(const std::string& folder, const std::string& journal, const std::vector<std::string>& names) {
  KSettleResult result;
  result.outcome = KSettleResult::Outcome::kFinished;
  for (const std::string& name : names) {
    if (!IsPlainName(name)) continue;
    const std::string path = InFolder(folder, name);
    const std::string staged = KFileSet::StagedName(path);
    if (::rename(staged.c_str(), path.c_str()) == 0 || errno == ENOENT) continue;  // missing: renamed before
    // The journal stays: the next Settle tries again.
    result.outcome = KSettleResult::Outcome::kLeft;
    result.why = "'" + BaseName(staged) + "' cannot replace '" + name + "': " + Tovri::ErrorToKString(errno);
  }
  SyncFolder(folder);
  if (result.outcome == KSettleResult::Outcome::kFinished) ::unlink(journal.c_str());
  return result;
}

// A journal of the earlier form: names only.
KSettleResult SettleNames(const std::string& folder, const std::string& journal, const std::string& text) {
  std::vector<std::string> names = Lines(text);
  if (text.back() == '\n') return Finish(folder, journal, names);
  names.pop_back();  // the line cut short
  return Discard(folder, journal, names, "the journal is cut short", {});
}

// A journal that tells what each staged file holds (see the header).
KSettleResult SettleChecked(const std::string& folder, const std::string& journal, const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  // A damaged journal's names are not trusted: the caller's leftovers are
  // removed by their names instead.
  auto damaged = [&] { return Discard(folder, journal, {}, "the journal is cut short or damaged", {}); };

  // The frame: "/set COUNT", COUNT pairs of lines, "/end DIGEST" over the rest.
  if (text.back() != '\n' || lines.size() < 2) return damaged();
  const std::string& last = lines.back();
  if (!StartsWith(last, kEndLine) || !IsDigest(last.substr(std::string(kEndLine).size())) ||
      Digest(text.substr(0, text.size() - last.size() - 1)) != last.substr(std::string(kEndLine).size()))
    return damaged();
  if (!StartsWith(lines.front(), kSetLine)) return damaged();
  char* end = nullptr;
  const std::string count = lines.front().substr(std::string(kSetLine).size());
  const unsigned long long files = std::strtoull(count.c_str(), &end, 10);
  if (count.empty() || *end != '\0' || lines.size() != 2 + 2 * files) return damaged();
  std::vector<Entry> entries;
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    Entry entry;
    entry.name = lines[i];
    const std::string& check = lines[i + 1];
    const size_t blank = check.find(' ');
    if (!IsPlainName(entry.name) || check.size() < 2 || check[0] != '/' || blank == std::string::npos) return damaged();
    const std::string size = check.substr(1, blank - 1);
    entry.size = std::strtoull(size.c_str(), &end, 10);
    entry.digest = check.substr(blank + 1);
    if (size.empty() || *end != '\0' || size[0] == '-' || !IsDigest(entry.digest)) return damaged();
    entries.push_back(entry);
  }
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);

  // Each file staged as the journal tells, or already replaced by it.
  std::vector<std::string> replaced;
  std::string mismatch;
  bool anyStaged = false;
  for (const Entry& entry : entries) {
    const std::string path = InFolder(folder, entry.name);
    const std::string staged = KFileSet::StagedName(path);
    if (Exists(staged)) {
      anyStaged = true;
      if (!Holds(staged, entry.size, entry.digest) && mismatch.empty())
        mismatch = "'" + BaseName(staged) + "' does not hold what the journal says";
    } else if (Holds(path, entry.size, entry.digest)) {
      replaced.push_back(entry.name);
    } else if (mismatch.empty()) {
      mismatch = "'" + BaseName(staged) + "' is missing";
    }
  }
  // Nothing staged is left: the set was made visible before (a file changed
  // since is not this set's to judge).
  if (!anyStaged) {
    ::unlink(journal.c_str());
    return KSettleResult();
  }
  if (!mismatch.empty()) return Discard(folder, journal, names, mismatch, replaced);
  return Finish(folder, journal, names);
}

void RemoveLeftovers(const std::string& folder, const std::string& journalName,
                     const std::function<bool(const std::string&)>& isLeftover) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> leftovers;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 1 && name[0] == '.' && name != ".." && name != journalName && isLeftover(name) &&
        !Locks().staged.count(InFolder(folder, name)))
      leftovers.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : leftovers) ::unlink(InFolder(folder, name).c_str());
}

}  // namespace

KFileSetLock::KFileSetLock(const std::string& folder) {
  LockTable& table = Locks();
  table.mutex.lock();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    // Not lockable: the work goes on without the lock (the mutex still
    // keeps this process's other threads out).
    if (fd >= 0) ::close(fd);
    return;
  }
  mLocked = true;
  mDevice = info.st_dev;
  mInode = info.st_ino;
  HeldLock& held = table.held.emplace(std::make_pair(mDevice, mInode), HeldLock{-1, 0}).first->second;
  if (held.depth++ > 0) {
    ::close(fd);
    return;
  }
  held.fd = fd;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

KFileSetLock::~KFileSetLock() {
  LockTable& table = Locks();
  if (mLocked) {
    auto held = table.held.find(std::make_pair(mDevice, mInode));
    if (held != table.held.end() && --held->second.depth == 0) {
      ::close(held->second.fd);  // releases the flock
      table.held.erase(held);
    }
  }
  table.mutex.unlock();
}

KFileSet::KFileSet(std::string journal, mode_t mode) : mJournal(std::move(journal)), mMode(mode) {}

KFileSet::~KFileSet() { Abandon(); }

std::string KFileSet::StagedName(const std::string& path) {
  return InFolder(Folder(path), "." + BaseName(path) + kStagedSuffix);
}

int KFileSet::Stage(const std::string& path, const std::string& content) {
  const int error = StageFile(path, content);
  if (error && !mError) mError = error;
  return error;
}

int KFileSet::StageFile(const std::string& path, const std::string& content) {
  // A file of the journal's folder whose name a journal line can hold.
  if (Folder(path) != Folder(mJournal) || !IsPlainName(BaseName(path)) || path.find('\n') != std::string::npos)
    return EINVAL;
  if (!mLock) mLock.reset(new KFileSetLock(Folder(mJournal)));
  const int error = ReplaceFile(StagedName(path), content, mMode);
  if (error) return error;
  Staged staged{path, content.size(), Digest(content)};
  for (Staged& known : mStaged)
    if (known.path == path) {
      known = staged;
      return 0;
    }
  mStaged.push_back(staged);
  Locks().staged.insert(StagedName(path));  // under the lock's mutex
  return 0;
}

int KFileSet::Commit() {
  const int error = CommitFiles();
  if (error && !mError) mError = error;
  return error;
}

int KFileSet::CommitFiles() {
  if (mStaged.empty()) {
    mLock.reset();
    return 0;
  }
  // Before the journal: every staged file as it was written, every file one
  // that a rename can replace. What fails here changes nothing visible.
  for (const Staged& staged : mStaged) {
    struct stat info;
    int error = 0;
    if (::lstat(StagedName(staged.path).c_str(), &info) != 0)
      error = errno;
    else if (!S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) != staged.size)
      error = EIO;
    else if (::lstat(staged.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      error = EISDIR;
    if (error) {
      Abandon();
      return error;
    }
  }
  std::string journal = std::string(kSetLine) + std::to_string(mStaged.size()) + "\n";
  for (const Staged& staged : mStaged)
    journal += BaseName(staged.path) + "\n/" + std::to_string(staged.size) + " " + staged.digest + "\n";
  journal += kEndLine + Digest(journal) + "\n";
  // The set is written from the moment its journal is on disk.
  int error = ReplaceFile(mJournal, journal, mMode);
  if (error) {
    Abandon();
    return error;
  }
  for (const Staged& staged : mStaged)
    if (::rename(StagedName(staged.path).c_str(), staged.path.c_str()) != 0 && !error) error = errno;
  Forget();
  SyncFolder(Folder(mJournal));
  // A rename that failed is done again by the next Settle, from the journal;
  // until then the files do not hold the set, and the commit has failed.
  if (!error) ::unlink(mJournal.c_str());
  mLock.reset();
  return error;
}

void KFileSet::Abandon() {
  for (const Staged& staged : mStaged) ::unlink(StagedName(staged.path).c_str());
  Forget();
  mLock.reset();
}

void KFileSet::Forget() {
  LockTable& table = Locks();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  for (const Staged& staged : mStaged) {
    auto known = table.staged.find(StagedName(staged.path));
    if (known != table.staged.end()) table.staged.erase(known);
  }
  mStaged.clear();
}

KSettleResult KFileSet::Settle(const std::string& journal, const std::function<bool(const std::string&)>& isLeftover) {
  const std::string folder = Folder(journal);
  KFileSetLock lock(folder);
  KSettleResult result;
  std::string text;
  const KReadResult read = ReadWholeFile(journal, kMaxJournalBytes, text, nullptr, false);
  if (read) {
    if (text.empty())
      result = Discard(folder, journal, {}, "the journal is empty", {});
    else if (text[0] == '/')
      result = SettleChecked(folder, journal, text);
    else
      result = SettleNames(folder, journal, text);
  } else if (read.outcome == KReadOutcome::kTooLarge) {
    result = Discard(folder, journal, {}, "the journal is " + read.Describe(kMaxJournalBytes), {});
  } else if (read.outcome != KReadOutcome::kMissing) {
    // Its staged files are not taken for leftovers either.
    result.outcome = KSettleResult::Outcome::kLeft;
    result.why = "the journal cannot be read: " + read.Describe(kMaxJournalBytes);
    return result;
  }
  if (isLeftover) RemoveLeftovers(folder, BaseName(journal), isLeftover);
  return result;
}

}  // namespace KUtilities
