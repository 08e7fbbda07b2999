#include "KCommandFramework/events/KDictionary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/KWriteAll.h"
#include "platform/filed/KFiledMessages.h"
#include "platform/filetree/KWholeFile.h"

void KDictionary::WriteCacheFile(const std::string& cachePath) {
  std::ostringstream cache;
  try {
    SaveCache(cache);
  } catch (...) {
    return;
  }
  // Not writable: skipped without a message (every load parses the YAML
  // file instead).
  if (cache) KUtilities::ReplaceFile(cachePath, cache.str(), kCacheMode);
}

void KDictionary::_ReportLoadFailure(const std::string& text) {
  KUtilities::FiledMessages::_Message(text, true);
  const std::string line = text + "\n";
  KWriteAll(STDERR_FILENO, line.data(), line.size());  // one write: lines of threads don't mix
}

int64_t KDictionary::_GetModifiedTime(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    throw std::system_error(errno, std::generic_category(), path);
  return static_cast<int64_t>(info.st_mtime);
}

bool KDictionary::RunLoadSequence(const std::string& name, const char* openFailure,
                                  std::string& yamlPath, std::string& cachePath,
                                  int64_t& yamlModifiedTime) {
  if (yamlPath.empty()) KEventPublisher::_GetDictionaryPath(yamlPath, name);
  if (cachePath.empty()) KEventPublisher::_GetCachedDictionaryPath(cachePath, name);

  {
    std::ifstream cache(cachePath, std::ios::in | std::ios::binary);
    if (cache.is_open() && LoadCache(cache)) return true;
  }

  ClearContent();
  std::ifstream yaml(yamlPath);
  if (!yaml.is_open()) {
    _ReportLoadFailure(openFailure + yamlPath);
    return false;
  }
  // The time is taken before the file is read: a change made while it is
  // being parsed leaves a cache that the next load rejects.
  int64_t modified = 0;
  bool haveTime = true;
  try {
    modified = _GetModifiedTime(yamlPath);
  } catch (const std::system_error&) {
    haveTime = false;
  }
  const bool parsed = LoadYaml(yaml);
  yaml.close();
  if (!parsed) return false;
  if (!haveTime) return true;  // removed meanwhile: keep the content, write no cache

  yamlModifiedTime = modified;
  WriteCacheFile(cachePath);
  return true;
}
