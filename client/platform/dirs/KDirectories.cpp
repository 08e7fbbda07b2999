#include "platform/dirs/KDirectories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::mutex gDirectoryMutex;
std::string gApplicationDirectory;
std::string gApplicationName;
std::string gPrivateDirectoryBase;
std::map<std::string, std::string> gApplicationPrivateDirectories;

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
  std::lock_guard<std::mutex> lock(gDirectoryMutex);
  if (!gApplicationName.empty()) return;
  std::string home = HomeDirectory();
  if (!home.empty() && home.back() == '/') home.pop_back();
  gPrivateDirectoryBase = home;
  const std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    gApplicationName = path;
    gApplicationDirectory.clear();
  } else {
    gApplicationName = path.substr(slash + 1);
    gApplicationDirectory = path.substr(0, slash);
  }
  if (const char* appdir = std::getenv("KAPPDIR")) gApplicationDirectory = appdir;
}

bool RunningAsRoot() { return getuid() == 0; }

const std::string& SystemName(const std::string& name) {
  return name.empty() ? gApplicationName : name;
}

bool FindOverride(const std::string& name, std::string* out) {
  std::lock_guard<std::mutex> lock(gDirectoryMutex);
  auto it = gApplicationPrivateDirectories.find(name);
  if (it == gApplicationPrivateDirectories.end()) return false;
  if (out) *out = it->second;
  return true;
}

// The private directory without consulting the overrides.
std::string DefaultPrivateDirectory(const std::string& name) {
  if (RunningAsRoot()) return "/etc/" + SystemName(name);
  if (gPrivateDirectoryBase.empty()) return std::string();
  return gPrivateDirectoryBase + "/." + SystemName(name);
}

}  // namespace

namespace KUtilities {

void GetExecutableDirectory(std::string& out) {
  InitializeGlobalVariables();
  out = gApplicationDirectory;
}

void GetExecutableName(std::string& out) {
  InitializeGlobalVariables();
  out = gApplicationName;
}

void GetConfigDirectory(std::string& out) {
  InitializeGlobalVariables();
  out = gApplicationDirectory;
  AppendDirectory(out, "config", '/');
}

void GetScriptsDirectory(std::string& out) {
  InitializeGlobalVariables();
  out = gApplicationDirectory;
  AppendDirectory(out, "scripts", '/');
}

bool GetOverriddenPrivateDirectory(const std::string& name, std::string* out) {
  InitializeGlobalVariables();
  return FindOverride(name, out);
}

void SetPrivateDirectory(const std::string& name, const std::string& dir) {
  InitializeGlobalVariables();
  std::lock_guard<std::mutex> lock(gDirectoryMutex);
  gApplicationPrivateDirectories[name] = dir;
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

bool MakeDirectory(const std::string& path, uint16_t mask, bool parentOnly) {
  std::string copy = path;
  if (!copy.empty() && copy.back() == '/') copy.pop_back();
  if (parentOnly) {
    const size_t slash = copy.rfind('/');
    copy.erase(slash == std::string::npos ? 0 : slash);
  }
  // The deepest existing ancestor.
  std::string found = copy;
  for (;;) {
    struct stat info;
    if (stat(found.c_str(), &info) == 0) break;
    if (errno != ENOENT) return false;  // can't be examined: say so
    const size_t slash = found.rfind('/');
    if (slash == std::string::npos) break;
    found.erase(slash);
    if (found.empty()) break;
  }
  if (found == copy) return true;
  // Create the missing levels with the mask applied to the mode: the
  // process-wide umask is shared by every thread and stays as it is (it still
  // applies on top, so a stricter umask is respected).
  const mode_t mode = 0777 & ~static_cast<mode_t>(mask);
  size_t end = found.size();
  bool created = false;
  while (end < copy.size()) {
    size_t next = copy.find('/', end + 1);
    if (next == std::string::npos) next = copy.size();
    const std::string level = copy.substr(0, next);
    created = mkdir(level.c_str(), mode) == 0;
    if (!created) break;
    end = next;
  }
  return created;
}

int MigratePath(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return EINVAL;
  // The walk goes backwards one component per step. A path whose walk ends on
  // a leading "/" has reached its start; one that ends on a component's first
  // character (a relative path) is used up.
  enum Step { kComponent, kReachedStart, kUsedUp };
  struct Walker {
    const std::string& text;
    size_t end;  // one past the part not yet walked
    Step Next(size_t& begin, size_t& stop) {
      if (end == 0) return kUsedUp;
      size_t e = end;
      while (e > 0 && text[e - 1] == '/') --e;
      if (e == 0) {
        end = 0;
        return kReachedStart;
      }
      size_t b = e;
      while (b > 0 && text[b - 1] != '/') --b;
      begin = b;
      stop = e;
      end = b;
      return kComponent;
    }
  };
  Walker a{from, from.size()};
  Walker b{to, to.size()};
  std::list<std::pair<std::string, std::string>> pairs;
  for (;;) {
    size_t fb = 0, fe = 0, tb = 0, te = 0;
    const Step fromStep = a.Next(fb, fe);
    const Step toStep = b.Next(tb, te);
    if (fromStep != toStep) return EINVAL;
    if (fromStep != kComponent) break;
    const std::string fromName = from.substr(fb, fe - fb);
    const std::string toName = to.substr(tb, te - tb);
    if (fromName != toName) {
      const std::string prefix = to.substr(0, tb);
      pairs.emplace_front(prefix + fromName, prefix + toName);
    }
  }
  for (const auto& pair : pairs) {
    struct stat info;
    if (lstat(pair.second.c_str(), &info) == 0) {
      if (lstat(pair.first.c_str(), &info) != 0) continue;
      return EEXIST;
    }
    if (rename(pair.first.c_str(), pair.second.c_str()) != 0) {
      const int error = errno;
      if (error == ENOENT) return 0;
      return error;
    }
  }
  return 0;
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
