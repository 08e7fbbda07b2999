// Deleting a whole sub-file cache: one item, or (search and destroy) every
// directory of its name in its parent and one level further down; and the
// temporary signature folders of runs that ended.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/signaturecache/KCachePaths.h"
#include "KCommandFramework/signaturecache/KSourceCache.h"
#include "platform/TovriException.h"
#include "platform/dirs/KDirectories.h"
#include "platform/filetree/KFileUtilities.h"
#include "platform/text/KTextUtilities.h"
#include "zadazav/manifest/KSyzygy.h"

namespace fs = boost::filesystem;

namespace {

short gComponent = KEventPublisher::_FindOrCreateComponent("syzygy");

// The first-level listing stops once it has seen this many directories; the
// search goes one level down only when it saw the whole listing.
constexpr size_t kFirstLevelLimit = 8;

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void RequireBelow(const std::string& path, const std::string& root, const std::string& shown) {
  if (!KCachePaths::IsStrictlyBelow(path, root))
    throw Tovri::LoggableStringException("Cache deletion refused outside the cache", shown.c_str());
}

void SeekAndDestroyCache(const std::string& path, const std::string& root) {
  try {
    const fs::path item(path);
    std::string name;
    KUtilities::Utf8ToKstring(item.filename().string(), name);
    const fs::path parent = item.parent_path();

    std::vector<fs::path> searched, doomed;
    fs::directory_iterator entry(parent), end;
    for (; entry != end; ++entry) {
      if (searched.size() >= kFirstLevelLimit) break;
      if (!fs::is_directory(entry->path())) continue;  // through links
      if (entry->path().filename().string() == name) doomed.push_back(entry->path());
      searched.push_back(entry->path());
    }
    if (entry == end) {
      for (const fs::path& directory : searched)
        for (fs::directory_iterator below(directory); below != end; ++below)
          if (below->path().filename().string() == name && fs::is_directory(below->path()))
            doomed.push_back(below->path());
    }
    // Every candidate is checked before the first one goes.
    for (const fs::path& directory : doomed) RequireBelow(directory.string(), root, directory.string());
    for (const fs::path& directory : doomed) {
      KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Deleting cache directory " + directory.string());
      fs::remove_all(directory);  // a link is removed itself, never followed
    }
  } catch (Tovri::LoggableException&) {
    throw;
  } catch (fs::filesystem_error& failure) {
    std::string text;
    KUtilities::Utf8ToKstring(failure.what(), text);
    throw Tovri::LoggableStringException(text.c_str(), nullptr);
  } catch (...) {
    throw Tovri::LoggableStringException("Unrecognised exception deleting cache directory", nullptr);
  }
}

}  // namespace

void KSyzygy::DeleteOneEntireItem(const std::string& path, bool search, const std::string& root) {
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Begin deleting cache from " + path);
  std::string stripped = path;
  KUtilities::StripTrailingPathChars(stripped);
  if (KFileUtilities::IsSymlink(stripped))
    throw Tovri::LoggableStringException("Cache deletion refused for symlink", path.c_str());
  if (search) {
    SeekAndDestroyCache(stripped, root);
    return;
  }
  if (!Exists(stripped)) return;  // nothing to delete
  RequireBelow(stripped, root, path);
  // As before: what cannot be removed is left, and does not fail the run.
  KCachePaths::RemoveTreeBelow(stripped, root);
}

void KSyzygy::RemoveEndedRunsTemporaryCaches(const std::string& location) {
  std::string problem;
  if (location.empty() || KCachePaths::WalkCacheFolder(location, false, problem) != 0) return;
  const std::string prefix = std::string(KSourceCache::cSubfileTempInfix) + "-";
  std::vector<std::string> ended;
  {
    DIR* listing = ::opendir(location.c_str());
    if (!listing) return;
    while (const struct dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string digits = name.substr(prefix.size());
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(digits));
      // kill(pid, 0) fails with ESRCH only when no process has that id;
      // EPERM means one runs (another user's).
      if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
      ended.push_back(location + "/" + name);
    }
    ::closedir(listing);
  }
  for (const std::string& path : ended) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Removing the temporary cache of an ended run " + path);
    KCachePaths::RemoveTreeBelow(path, location);
  }
}
