// Replacing the output dictionary's YAML file with a downloaded one while the
// daemon runs. The download is written to the replacement path (the YAML
// path + ".tmp") before Reload() is called; nothing else writes that path
// while Reload() runs.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "KCommandFramework/events/KDictionaryCacheFrame.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "platform/crypto/KHashes.h"
#include "platform/filetree/KWholeFile.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("OutputDictionary");

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Copies `from` into a new file beside `to` and renames it over `to`
// (KUtilities::ReplaceFile), so a reader (or a crash) never meets a
// half-written file. The new file keeps the permission bits of the file it
// replaces (0644 when there is none). A replacement larger than any
// dictionary that is ever adopted is refused.
bool CopyByRename(const std::string& from, const std::string& to) {
  std::string content;
  if (!KUtilities::ReadWholeFile(from, KDictionaryCacheFrame::kMaxArchiveBytes, content)) return false;
  mode_t mode = KDictionary::kCacheMode;
  struct stat info;
  if (stat(to.c_str(), &info) == 0) mode = info.st_mode & 07777;
  return KUtilities::ReplaceFile(to, content, mode) == 0;
}

void RemoveReplacement(const std::string& tmpPath) {
  if (std::remove(tmpPath.c_str()) != 0)
    KDictionary::_ReportLoadFailure("Failed to remove temp output dictionary: " + tmpPath);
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
  WriteCacheFile(mCachePath);
}

void KOutputDictionary::Reload() {
  bool clean = false;
  {
    LoadScope loading;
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
  _LogLoadFailures();
}
