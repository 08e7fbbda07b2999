#include "platform/dirs/KDirectories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/path/KPath.h"

namespace {

// The directory state; created on first use, so that static initialisers of
// other files may ask for directories too, and kept to the end of the process.
struct DirectoryState {
  std::mutex mutex;
  std::string applicationDirectory;  // no trailing "/"; KAPPDIR when set
  std::string applicationName;       // empty until set up
  std::string privateDirectoryBase;  // home directory, one trailing "/" removed
  std::string nameOverride;          // stands in for the executable's name when set
  std::map<std::string, std::string> privateDirectories;  // overrides by name
};

DirectoryState& State() {
  static DirectoryState* state = new DirectoryState();
  return *state;
}

// The path of the running executable.
std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(size > 0 ? static_cast<size_t>(size) : 1024);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

void InitializeGlobalVariables() {
  DirectoryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.applicationName.empty()) return;
  std::string home = HomeDirectory();
  if (!home.empty() && home.back() == '/') home.pop_back();
  state.privateDirectoryBase = home;
  const std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    state.applicationName = path;
    state.applicationDirectory.clear();
  } else {
    state.applicationName = path.substr(slash + 1);
    state.applicationDirectory = path.substr(0, slash);
  }
  if (!state.nameOverride.empty()) state.applicationName = state.nameOverride;
  if (const char* appdir = std::getenv("KAPPDIR")) state.applicationDirectory = appdir;
}

bool RunningAsRoot() { return getuid() == 0; }

const std::string& SystemName(const std::string& name) {
  return name.empty() ? State().applicationName : name;
}

bool FindOverride(const std::string& name, std::string* out) {
  DirectoryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.privateDirectories.find(name);
  if (it == state.privateDirectories.end()) return false;
  if (out) *out = it->second;
  return true;
}

// The private directory without consulting the overrides.
std::string DefaultPrivateDirectory(const std::string& name) {
  if (RunningAsRoot()) return "/etc/" + SystemName(name);
  const std::string& base = State().privateDirectoryBase;
  if (base.empty()) return std::string();
  return base + "/." + SystemName(name);
}

}  // namespace

namespace KUtilities {

void GetExecutableDirectory(std::string& out) {
  InitializeGlobalVariables();
  out = State().applicationDirectory;
}

void GetExecutableName(std::string& out) {
  InitializeGlobalVariables();
  out = State().applicationName;
}

void GetConfigDirectory(std::string& out) {
  InitializeGlobalVariables();
  out = State().applicationDirectory;
  AppendDirectory(out, "config", '/');
}

void GetScriptsDirectory(std::string& out) {
  InitializeGlobalVariables();
  out = State().applicationDirectory;
  AppendDirectory(out, "scripts", '/');
}

bool GetOverriddenPrivateDirectory(const std::string& name, std::string* out) {
  InitializeGlobalVariables();
  return FindOverride(name, out);
}

void SetPrivateDirectory(const std::string& name, const std::string& dir) {
  InitializeGlobalVariables();
  DirectoryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.privateDirectories[name] = dir;
}

void SetApplicationName(const std::string& name) {
  DirectoryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.nameOverride = name;
  if (!state.applicationName.empty() && !name.empty()) state.applicationName = name;
}

void GetPrivateDirectory(const std::string& name, std::string& out) {
  InitializeGlobalVariables();
  if (FindOverride(name, &out)) return;
  out = DefaultPrivateDirectory(name);
}

void GetCacheDirectory(const std::string& name, const std::string& base, std::string& out) {
  InitializeGlobalVariables();
  if (base.empty()) {
    std::string dir;
    if (FindOverride(name, &dir)) {
      out = dir + "/cache";
    } else if (RunningAsRoot()) {
      out = "/var/cache/" + SystemName(name);
    } else {
      out = DefaultPrivateDirectory(name) + "/cache";
    }
    return;
  }
  std::string result = base;
  if (result.back() != '/' && !name.empty()) result += '/';
  result += name;
  result += "/cache";
  out = result;
}

void GetLoggingDirectory(const std::string& name, std::string& out, bool* isSystem) {
  InitializeGlobalVariables();
  if (isSystem) *isSystem = false;
  if (FindOverride(name, &out)) return;
  if (RunningAsRoot()) {
    out = "/var/log/" + SystemName(name);
    if (isSystem) *isSystem = true;
    return;
  }
  out = DefaultPrivateDirectory(name);
}

void GetCertsDirectory(const std::string& name, std::string& out) {
  InitializeGlobalVariables();
  if (FindOverride(name, &out)) return;
  out = DefaultPrivateDirectory(name);  // "/etc/NAME" as root, else the dot-folder
}

namespace {

// Creates the missing levels of `path` (absolute, no trailing "/") with
// `mode`, shallowest first; each level created goes to *created when given.
// True when the path existed or every missing level was created.
bool MakeMissingLevels(const std::string& path, mode_t mode, std::vector<std::string>* created) {
  // The deepest existing ancestor.
  std::string found = path;
  for (;;) {
    struct stat info;
    if (stat(found.c_str(), &info) == 0) break;
    if (errno != ENOENT) return false;  // can't be examined: say so
    const size_t slash = found.rfind('/');
    if (slash == std::string::npos) break;
    found.erase(slash);
    if (found.empty()) break;
  }
  if (found == path) return true;
  // The process-wide umask is shared by every thread and stays as it is (it
  // still applies on top of the mode).
  size_t end = found.size();
  bool made = false;
  while (end < path.size()) {
    size_t next = path.find('/', end + 1);
    if (next == std::string::npos) next = path.size();
    const std::string level = path.substr(0, next);
    made = mkdir(level.c_str(), mode) == 0;
    if (!made) break;
    if (created) created->push_back(level);
    end = next;
  }
  return made;
}

}  // namespace

bool MakeDirectory(const std::string& path, uint16_t mask, bool parentOnly) {
  std::string copy = path;
  if (!copy.empty() && copy.back() == '/') copy.pop_back();
  if (parentOnly) {
    const size_t slash = copy.rfind('/');
    copy.erase(slash == std::string::npos ? 0 : slash);
  }
  return MakeMissingLevels(copy, 0777 & ~static_cast<mode_t>(mask), nullptr);
}

bool MakePrivateDirectory(const std::string& name, std::string* out) {
  std::string dir;
  GetPrivateDirectory(name, dir);
  if (out) *out = dir;
  if (dir.size() > 1) StripTrailingPathChars(dir);
  if (dir.empty() || dir[0] != '/') return false;
  std::vector<std::string> created;
  const bool made = MakeMissingLevels(dir, 0700, &created);
  // Exactly 0700 whatever the umask took away: the owner must still be able
  // to use the folder, and nobody else may.
  for (const std::string& level : created) chmod(level.c_str(), 0700);
  return made;
}

bool MakeDirectoryInPrivateFolder(const std::string& path, uint16_t mask, bool parentOnly) {
  std::string privateDirectory;
  GetPrivateDirectory(std::string(), privateDirectory);
  if (privateDirectory.size() > 1) StripTrailingPathChars(privateDirectory);
  if (!privateDirectory.empty() && KPath::_IsDescendant(privateDirectory, path, '/'))
    MakePrivateDirectory(std::string());
  return MakeDirectory(path, mask, parentOnly);
}

int MigratePath(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return EINVAL;
  // The components of each path (runs of "/" and a trailing "/" add none).
  // The two need not be as deep: only the entry itself moves.
  auto components = [](const std::string& path) {
    std::vector<std::string> parts;
    for (size_t at = 0; at < path.size();) {
      const size_t end = std::min(path.find('/', at), path.size());
      if (end > at) parts.push_back(path.substr(at, end - at));
      at = end + 1;
    }
    return parts;
  };
  const std::vector<std::string> a = components(from), b = components(to);
  // Both absolute or both relative; and neither may be the other or lie in
  // it (a tree can't move into itself, nor onto a folder that holds it).
  if ((from[0] == '/') != (to[0] == '/')) return EINVAL;
  if (a == b) return 0;
  const size_t common = std::min(a.size(), b.size());
  if (std::equal(a.begin(), a.begin() + common, b.begin())) return EINVAL;

  // Only the entry at `from` moves. The levels above it, and those above
  // `to` that exist, are never renamed: they are not the moved tree's, and a
  // parent that merely differs in name may hold anything.
  struct stat info;
  const bool fromThere = lstat(from.c_str(), &info) == 0;
  if (lstat(to.c_str(), &info) == 0) return fromThere ? EEXIST : 0;  // done already, or both there
  if (!fromThere) return 0;  // nothing to migrate; nothing is made either

  std::string parent = to;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  std::vector<std::string> created;
  if (slash != std::string::npos && slash > 0) {
    parent.erase(slash);
    // Each missing level exactly 0700, whatever the umask took away.
    const bool made = MakeMissingLevels(parent, 0700, &created);
    for (const std::string& level : created) chmod(level.c_str(), 0700);
    if (!made) {
      const int error = errno ? errno : EIO;
      for (auto level = created.rbegin(); level != created.rend(); ++level) rmdir(level->c_str());
      return error;
    }
  }
  if (rename(from.c_str(), to.c_str()) == 0) return 0;
  const int error = errno;
  // A failed move leaves no empty levels behind.
  for (auto level = created.rbegin(); level != created.rend(); ++level) rmdir(level->c_str());
  return error == ENOENT ? 0 : error;  // ENOENT: it went meanwhile
}

char* GetCWD() {
  char* buffer = new char[512];
  if (!getcwd(buffer, 512)) {
    delete[] buffer;
    return nullptr;
  }
  return buffer;
}

int ProcessId() { return static_cast<int>(getpid()); }

void AppendDirectory(std::string& path, const std::string& component, char separator) {
  if (separator == '*') {
    const size_t last = path.find_last_of("/\\");
    separator = last == std::string::npos ? '/' : path[last];
  }
  const bool componentLeads = !component.empty() && component.front() == separator;
  if (!path.empty() && path.back() == separator) {
    path.append(component, componentLeads ? 1 : 0, std::string::npos);
  } else {
    if (!componentLeads) path += separator;
    path += component;
  }
}

void TerminateWithPathChar(std::string& path) {
  StripTrailingPathChars(path);
  path += '/';
}

void StripTrailingPathChars(std::string& path) {
  const size_t last = path.find_last_not_of('/');
  path.erase(last == std::string::npos ? 0 : last + 1);
}

void StripLeafFromPath(std::string& path) {
  StripTrailingPathChars(path);
  const size_t slash = path.rfind('/');
  path.erase(slash == std::string::npos ? 0 : slash);
}

void CollapseDuplicateNativePathDelimiters(std::string& path) {
  // most paths have none: asked for several times for every file of a run
  if (path.find("//") == std::string::npos) return;
  std::string out;
  out.reserve(path.size());
  for (char c : path)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  path.swap(out);
}

void NativePathDelimiters(std::string& path) {
  for (char& c : path)
    if (c == '\\') c = '/';
}

}  // namespace KUtilities
