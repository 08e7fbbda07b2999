// Replacing the output dictionary's YAML file with a downloaded one while the
// daemon runs. The download is written to the replacement path (the YAML
// path + ".tmp") before Reload() is called; nothing else writes that path
// while Reload() runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "platform/KWriteAll.h"
#include "platform/crypto/KHashes.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("OutputDictionary");

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Copies `from` into a new file beside `to` and renames it over `to`, so a
// reader (or a crash) never meets a half-written file. The new file keeps
// the permission bits of the file it replaces (0644 when there is none).
bool CopyByRename(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  mode_t mode = 0644;
  struct stat info;
  if (stat(to.c_str(), &info) == 0) mode = info.st_mode & 07777;
  const std::string temporary = to + "." + std::to_string(getpid()) + ".swap";
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!KWriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (ok) ::fchmod(out, mode);  // the umask may have narrowed the mode given to open
  if (ok) ok = ::fsync(out) == 0;
  if (::close(out) != 0) ok = false;
  if (ok) ok = std::rename(temporary.c_str(), to.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

void RemoveReplacement(const std::string& tmpPath) {
  if (std::remove(tmpPath.c_str()) != 0)
    std::cout << "Failed to remove temp output dictionary: " << tmpPath << std::endl;
}

}  // namespace

std::string KOutputDictionary::_GetTmpPath() { return _GetPath() + ".tmp"; }

bool KOutputDictionary::ReplaceFile(const std::string& yamlPath, const std::string& tmpPath) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  if (!IsRegularFile(tmpPath)) return false;
  std::string current, replacement;
  const bool same = KUtilities::HashFile(yamlPath, current) && KUtilities::HashFile(tmpPath, replacement) &&
                    current == replacement;
  if (!same && !CopyByRename(tmpPath, yamlPath)) return false;  // the replacement stays
  RemoveReplacement(tmpPath);
  return true;
}

void KOutputDictionary::_ReplaceFile() { ReplaceFile(_GetPath(), _GetTmpPath()); }

void KOutputDictionary::WriteCache() {
  if (mCachePath.empty()) KEventPublisher::_GetCachedDictionaryPath(mCachePath, kName);
  const std::string temporary = mCachePath + "." + std::to_string(getpid()) + ".tmp";
  bool written = false;
  {
    std::ofstream cache(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!cache.is_open()) return;  // not writable: skipped without a message
    try {
      SaveCache(cache);
      cache.close();
      written = !cache.fail();
    } catch (...) {
    }
  }
  if (!written || std::rename(temporary.c_str(), mCachePath.c_str()) != 0) std::remove(temporary.c_str());
}

void KOutputDictionary::Reload() {
  bool clean = false;
  {
    std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
    if (mYamlPath.empty()) KEventPublisher::_GetDictionaryPath(mYamlPath, kName);
    const std::string tmpPath = GetTmpPath();
    std::ifstream replacement(tmpPath);
    Clear();
    if (replacement.is_open()) {
      // Adopted only with a schema-1 header and at least one definition: an
      // empty or header-only download would otherwise wipe every format.
      clean = LoadYaml(replacement) && mSchemaVersion == 1 && !mDefinitions.empty();
      replacement.close();
    }
    if (!clean) {
      Clear();
      Load();
      RemoveReplacement(tmpPath);
    } else {
      ReplaceFile(mYamlPath, tmpPath);
      bool haveTime = true;
      try {
        mYamlModifiedTime = _GetModifiedTime(mYamlPath);
      } catch (const std::system_error&) {
        haveTime = false;  // no dictionary file: keep the content, write no cache
      }
      if (haveTime) WriteCache();
    }
  }
  if (!clean)
    KDEBUG_LOG(KDEBUG_V_Level, gEventId, "Temp output dictionary file is corrupted. Uses previous file.");
  KDEBUG_LOG(KDEBUG_V_Level, gEventId, "Loaded output dictionary, version: " + GetDictionaryVersion());
}
