// Moving, deleting and renaming a source's manifest files, and moving a
// whole sub-file cache (rename, or copy and remove across devices).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/signaturecache/KCachePaths.h"
#include "platform/TovriException.h"
#include "platform/text/KTextUtilities.h"
#include "zadazav/manifest/KSyncLocalFile.h"
#include "zadazav/manifest/KSyncManifest.h"
#include "zadazav/manifest/KSyzygy.h"

namespace fs = boost::filesystem;

namespace {

short gComponent = KEventPublisher::_FindOrCreateComponent("syzygy");

void Log(const std::string& text) { KDEBUG_LOG(KDEBUG_V_Level, gComponent, text); }

std::string Join(const std::string& directory, const std::string& name) { return directory + "/" + name; }

// The suffix when `name` is `base` followed by exactly one manifest suffix;
// null otherwise. The base is compared literally: no character of it is
// syntax, and a longer base that starts with it never matches.
const std::string* ManifestSuffix(const std::string& name, const std::string& base) {
  if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) return nullptr;
  for (const std::string& suffix : KSyzygy::_ManifestSuffixes())
    if (name.size() == base.size() + suffix.size() && name.compare(base.size(), std::string::npos, suffix) == 0)
      return &suffix;
  return nullptr;
}

// A source's lock file holds no data: once its manifests moved away it goes,
// unless a run still holds it (that run keeps its lock and its file).
void RemoveIdleLock(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int fd = KSyncLocalFile::Lock(path, " old source lock");
  if (fd < 0) return;
  Log("Removing the old source lock " + path);
  ::unlink(path.c_str());
  ::close(fd);
}

std::string SuffixesText() {
  std::string text;
  for (const std::string& suffix : KSyzygy::_ManifestSuffixes()) text += (text.empty() ? "" : "|") + suffix;
  return text;
}

// The names of the manifest files of `base` in `directory`, in listing order;
// fails, before anything changes, when more than the limit qualify. A
// qualifying file is a regular file (through links) whose canonical path lies
// strictly below `root`.
std::vector<std::string> MatchingFiles(const std::string& directory, const std::string& base,
                                       const std::string& root) {
  std::vector<std::string> names;
  for (fs::directory_iterator entry(directory), end; entry != end; ++entry) {
    const std::string name = entry->path().filename().string();
    if (!ManifestSuffix(name, base) || !fs::is_regular_file(entry->path())) continue;
    names.push_back(name);
    if (names.size() > KSyzygy::kMaxMatchingFiles) break;
  }
  if (names.size() > KSyzygy::kMaxMatchingFiles)
    throw Tovri::LoggableStringException("Too many file names match the manifest filter", names.front().c_str());
  for (const std::string& name : names)
    if (!KCachePaths::IsStrictlyBelow(Join(directory, name), root))
      throw Tovri::LoggableStringException("Cache file refused outside the cache", Join(directory, name).c_str());
  return names;
}

void MakeDestination(const std::string& directory, bool parentOnly, const std::string& shown) {
  if (!KCachePaths::MakePrivateDirectory(directory, parentOnly))
    throw Tovri::LoggableSystemErrorException("Creating cache destination directory", shown.c_str());
}

// A move target: no link at it, and (when it does not exist) its folder
// strictly below, or at, the root.
void RequireTarget(const std::string& target, const std::string& root) {
  if (fs::is_symlink(fs::symlink_status(target)))
    throw Tovri::LoggableStringException("Cache move refused for symlink", target.c_str());
  const fs::path parent = fs::path(target).parent_path();
  std::string canonicalParent, canonicalRoot;
  const bool resolved =
      KCachePaths::Canonical(parent.string(), canonicalParent) && KCachePaths::Canonical(root, canonicalRoot);
  if (!resolved || !(canonicalParent == canonicalRoot || KCachePaths::IsStrictlyBelow(parent.string(), root)))
    throw Tovri::LoggableStringException("Cache move refused outside the cache", target.c_str());
}

[[noreturn]] void FileSystemFailure(const std::exception& failure) {
  std::string text;
  KUtilities::Utf8ToKstring(failure.what(), text);
  throw Tovri::LoggableStringException(text.c_str(), nullptr);
}

[[noreturn]] void CopyFailed(const fs::path& from, const fs::path& to) {
  throw fs::filesystem_error("copying", from, to, boost::system::error_code(errno, boost::system::system_category()));
}

// The bytes of a regular file into a new file (which must not exist), with
// the source's mode. Plain reads and writes: they work between any two file
// systems.
void CopyRegularFile(const fs::path& from, const fs::path& to, mode_t mode) {
  const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) CopyFailed(from, to);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int error = errno;
    close(in);
    errno = error;
    CopyFailed(from, to);
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      done += put > 0 ? put : 0;
    }
    if (!ok) break;
  }
  ok = ok && fchmod(out, mode & 07777) == 0;
  const int error = errno;
  close(in);
  if (close(out) != 0 && ok) ok = false;
  if (!ok) {
    errno = error ? error : EIO;
    CopyFailed(from, to);
  }
}

// Copies the file, link or tree at `from` to `to`, which must not exist:
// links as links, modes and times kept. Anything else (a device, a pipe, a
// socket) can't be copied and fails the copy.
void CopyItem(const fs::path& from, const fs::path& to) {
  struct stat info;
  if (lstat(from.c_str(), &info) != 0) CopyFailed(from, to);
  if (S_ISLNK(info.st_mode)) {
    fs::copy_symlink(from, to);
  } else if (S_ISREG(info.st_mode)) {
    CopyRegularFile(from, to, info.st_mode);
  } else if (S_ISDIR(info.st_mode)) {
    // Private while it fills; the source's mode once it is complete.
    if (mkdir(to.c_str(), 0700) != 0) CopyFailed(from, to);
    for (fs::directory_iterator entry(from), end; entry != end; ++entry)
      CopyItem(entry->path(), to / entry->path().filename());
    if (chmod(to.c_str(), info.st_mode & 07777) != 0) CopyFailed(from, to);
  } else {
    throw Tovri::LoggableStringException("Cache move cannot copy", from.c_str());
  }
  // The times last: filling a folder changes its modification time.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) CopyFailed(from, to);
}

}  // namespace

const std::vector<std::string>& KSyzygy::_ManifestSuffixes() {
  static const std::vector<std::string> suffixes = {KSyncManifest::_currentSuffix, KSyncManifest::_newSuffix,
                                                    KSyncManifest::_previousSuffix, KSyncManifest::_mergeSuffix,
                                                    KSyncManifest::_unusableSuffix};
  return suffixes;
}

void KSyzygy::DeleteMatchingFiles(const std::string& directory, const std::string& base, const std::string& root) {
  try {
    if (!fs::is_directory(directory)) return;
    for (const std::string& name : MatchingFiles(directory, base, root)) {
      Log("Deleting manifest file " + Join(directory, name));
      fs::remove(Join(directory, name));  // one that vanished meanwhile is skipped
    }
  } catch (Tovri::LoggableException&) {
    throw;
  } catch (fs::filesystem_error& failure) {
    FileSystemFailure(failure);
  } catch (...) {
    throw Tovri::LoggableStringException("Unrecognised exception deleting cache files", nullptr);
  }
}

void KSyzygy::MoveMatchingFiles(const std::string& from, const std::string& base, const std::string& to,
                                const std::string& fromRoot, const std::string& toRoot) {
  try {
    if (!fs::is_directory(from)) return;
    const std::vector<std::string> names = MatchingFiles(from, base, fromRoot);
    MakeDestination(to, false, to);
    if (!KCachePaths::IsStrictlyBelow(to, toRoot))
      throw Tovri::LoggableStringException("Cache move refused outside the cache", to.c_str());
    bool copied = false;
    for (const std::string& name : names) {
      const std::string source = Join(from, name), target = Join(to, name);
      Log("Moving manifest file " + source + " to " + target);
      if (std::rename(source.c_str(), target.c_str()) == 0) continue;  // replaces a file at the target
      if (errno != EXDEV)
        throw fs::filesystem_error("rename", fs::path(source), fs::path(target),
                                   boost::system::error_code(errno, boost::system::system_category()));
      RequireTarget(target, toRoot);
      CopyItem(source, target);  // fails when the target exists
      copied = true;
    }
    if (copied)
      for (const std::string& name : names) fs::remove(Join(from, name));
    RemoveIdleLock(Join(from, base + KSyncManifest::_lockSuffix));
  } catch (Tovri::LoggableException&) {
    throw;
  } catch (fs::filesystem_error& failure) {
    FileSystemFailure(failure);
  } catch (...) {
    throw Tovri::LoggableStringException("Unrecognised exception moving cache files", nullptr);
  }
}

void KSyzygy::RenameMatchingFiles(const std::string& directory, const std::string& oldBase,
                                  const std::string& newBase, const std::string& root) {
  Log("Renaming manifest files " + oldBase + ", " + SuffixesText() + " to " + newBase + " in " + directory);
  if (!fs::is_directory(directory)) {
    if (fs::exists(fs::symlink_status(directory)))
      throw Tovri::LoggableStringException("Path must be a directory", directory.c_str());
    return;
  }
  std::vector<std::pair<std::string, std::string>> planned;
  for (fs::directory_iterator entry(directory), end; entry != end; ++entry) {
    const std::string name = entry->path().filename().string();
    const std::string* suffix = ManifestSuffix(name, oldBase);
    if (!suffix || !fs::is_regular_file(entry->path())) continue;
    if (planned.size() == kMaxMatchingFiles)
      throw Tovri::LoggableStringException("Too many file names match the manifest filter",
                                           (oldBase + " " + SuffixesText()).c_str());
    if (oldBase + *suffix != name) throw Tovri::LoggableStringException("Unexpected regex result", name.c_str());
    planned.emplace_back(Join(directory, name), Join(directory, newBase + *suffix));
  }
  for (const auto& rename : planned) {
    if (fs::exists(fs::symlink_status(rename.second)))
      throw Tovri::LoggableStringException("File migration target already exists", rename.second.c_str());
    if (!KCachePaths::IsStrictlyBelow(rename.first, root))
      throw Tovri::LoggableStringException("Cache file refused outside the cache", rename.first.c_str());
  }
  for (const auto& rename : planned) {
    Log("Renaming " + rename.first + " to " + rename.second);
    fs::rename(rename.first, rename.second);
  }
}

void KSyzygy::MoveOneEntireItem(const std::string& from, const std::string& to, const std::string& fromRoot,
                                const std::string& toRoot) {
  Log("Begin moving cache from " + from + " to " + to);
  struct stat info;
  if (lstat(from.c_str(), &info) != 0) return;  // nothing to move
  if (S_ISLNK(info.st_mode)) throw Tovri::LoggableStringException("Cache move refused for symlink", from.c_str());
  if (!KCachePaths::IsStrictlyBelow(from, fromRoot))
    throw Tovri::LoggableStringException("Cache move refused outside the cache", from.c_str());
  MakeDestination(to, true, to);
  RequireTarget(to, toRoot);
  if (std::rename(from.c_str(), to.c_str()) == 0) return;
  const int error = errno;
  if (error != EXDEV) throw Tovri::LoggableValueException(error, "Moving cache", from.c_str());
  try {
    CopyItem(from, to);
    // The source goes only once the whole copy is there.
    const int removed = KCachePaths::RemoveTreeBelow(from, fromRoot);
    if (removed != 0)
      throw fs::filesystem_error("removing the moved cache", fs::path(from),
                                 boost::system::error_code(removed, boost::system::system_category()));
  } catch (Tovri::LoggableException&) {
    throw;
  } catch (fs::filesystem_error& failure) {
    FileSystemFailure(failure);
  } catch (...) {
    throw Tovri::LoggableStringException("Unrecognised exception deleting cache directory", nullptr);
  }
}
