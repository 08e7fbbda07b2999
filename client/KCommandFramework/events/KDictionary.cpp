#include "KCommandFramework/events/KDictionary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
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

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("Dictionary");

// The load failures not logged yet. Its lock is taken under the
// dictionaries' locks and never held while a notice fires.
struct UnloggedFailures {
  std::mutex mutex;
  std::vector<std::string> lines;  // at most kMaxUnloggedFailures
  size_t dropped = 0;              // reported beyond that
  bool started = false;            // _StartLoggingLoadFailures was called
};

// Usable during static initialisation, never destroyed (a late load
// failure may come while the process ends).
UnloggedFailures& Unlogged() {
  static UnloggedFailures* failures = new UnloggedFailures;
  return *failures;
}

// Set (under the lock) while logging has started and something waits: the
// one read KEvent::Fire makes.
std::atomic<bool> gWaiting{false};

thread_local int tLoadDepth = 0;      // LoadScope objects alive on this thread
thread_local bool tLogging = false;   // _LogLoadFailures runs on this thread

std::string DroppedLine(size_t dropped) {
  return std::to_string(dropped) + " more dictionary load failures are not in this log "
                                   "(standard error and the filed messages have them)";
}

}  // namespace

void KDictionary::_ReportLoadFailure(const std::string& text) {
  KUtilities::FiledMessages::_Message(text, true);
  const std::string line = text + "\n";
  KWriteAll(STDERR_FILENO, line.data(), line.size());  // one write: lines of threads don't mix
  UnloggedFailures& unlogged = Unlogged();
  std::lock_guard<std::mutex> lock(unlogged.mutex);
  if (unlogged.lines.size() < kMaxUnloggedFailures) {
    unlogged.lines.push_back(text);
  } else {
    ++unlogged.dropped;
  }
  if (unlogged.started) gWaiting.store(true, std::memory_order_release);
}

void KDictionary::_StartLoggingLoadFailures() {
  {
    UnloggedFailures& unlogged = Unlogged();
    std::lock_guard<std::mutex> lock(unlogged.mutex);
    unlogged.started = true;
    if (!unlogged.lines.empty() || unlogged.dropped != 0) gWaiting.store(true, std::memory_order_release);
  }
  _LogLoadFailures();
}

void KDictionary::_LogLoadFailures() {
  if (!gWaiting.load(std::memory_order_acquire) || tLoadDepth > 0 || tLogging) return;
  // A notice below may load a dictionary (the output dictionary at its first
  // event, a translation dictionary); what that load reports is taken by the
  // next round, and nothing here runs again on this thread meanwhile.
  struct Logging {
    Logging() { tLogging = true; }
    ~Logging() { tLogging = false; }
  } logging;
  UnloggedFailures& unlogged = Unlogged();
  for (;;) {
    std::vector<std::string> lines;
    size_t dropped = 0;
    {
      std::lock_guard<std::mutex> lock(unlogged.mutex);
      if (!unlogged.started) return;
      lines.swap(unlogged.lines);
      std::swap(dropped, unlogged.dropped);
      gWaiting.store(false, std::memory_order_release);
    }
    if (lines.empty() && dropped == 0) return;
    if (dropped != 0) lines.push_back(DroppedLine(dropped));
    for (std::string& line : lines)
      KNotice::_Fire(kLoadFailureNotice, KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__), {std::move(line)});
  }
}

std::vector<std::string> KDictionary::_StopLoggingLoadFailuresForTesting() {
  UnloggedFailures& unlogged = Unlogged();
  std::lock_guard<std::mutex> lock(unlogged.mutex);
  std::vector<std::string> lines;
  lines.swap(unlogged.lines);
  if (unlogged.dropped != 0) lines.push_back(DroppedLine(unlogged.dropped));
  unlogged.dropped = 0;
  unlogged.started = false;
  gWaiting.store(false, std::memory_order_release);
  return lines;
}

KDictionary::LoadScope::LoadScope() { ++tLoadDepth; }
KDictionary::LoadScope::~LoadScope() { --tLoadDepth; }

int64_t KDictionary::_GetModifiedTime(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    throw std::system_error(errno, std::generic_category(), path);
  return static_cast<int64_t>(info.st_mtime);
}

bool KDictionary::RunLoadSequence(const std::string& name, const char* openFailure,
                                  std::string& yamlPath, std::string& cachePath,
                                  int64_t& yamlModifiedTime) {
  LoadScope loading;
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
