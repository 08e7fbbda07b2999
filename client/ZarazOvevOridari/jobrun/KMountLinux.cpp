#include "ZarazOvevOridari/jobrun/KMountLinux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <vector>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/jobrun/KChildLaunch.h"
#include "platform/dirs/KDirectories.h"
#include "platform/masking/KUrlMasking.h"
#include "platform/uri/KUriEscaping.h"

namespace {

void SourceFromFstab(const std::string& target, std::string& source) { source.clear(); }
void TargetFromFstab(const std::string& source, std::string& target) { target.clear(); }

std::string Setting(const char* key, const char* fallback) {
  std::string value;
  if (!KConfigManager::_Get(key, value)) return fallback;
  return value;
}

// mountinfo escapes blank, tab, newline and backslash as \ooo.
std::string Unoctal(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Runs the program and answers its wait status (255 << 8 when it can't start).
int RunProgram(const std::vector<std::string>& words) {
  KUtilities::TaskParameters argv;
  for (const auto& word : words) argv.AddEntry(word);
  KChildLaunch child = KChildLaunch::_Start(argv, nullptr, -1, -1);
  if (child.mPid <= 0) {
    errno = child.mForkError;
    return 255 << 8;
  }
  int status = 0;
  while (waitpid(child.mPid, &status, 0) < 0) {
    if (errno != EINTR) return 255 << 8;
  }
  if (child.mExecError != 0) {
    errno = child.mExecError;
    return 255 << 8;
  }
  return status;
}

bool Refused(const std::string& source, const std::string& target) {
  return (!source.empty() && source[0] == '-') || target.empty() || target[0] != '/';
}

const char* const kInDoubt =
    "Refused mount source: a \"/\" comes before its last \"@\", so where its user and password end cannot be "
    "told ";
const char* const kCredentialsPrefix = "mount-credentials-";

// The private folder that holds the credentials files, with its "/".
std::string CredentialsFolder(const std::string& folder) {
  return folder + (folder.empty() || folder.back() == '/' ? "" : "/");
}

// A share's user and password: in a URL ("scheme://user:password@host/path")
// and in a source written without "://" ("//user:password@host/share",
// "user:password@host:/export"), found by the one masking rule
// (KUrlMasking.h), through the last "@" of the source, so that no piece of a
// password is left for the command line.  The reason is empty when `source`
// names no password (no user information, or one without ":") or when
// `user` and `password` (escapes undone) were taken out of it, which keeps
// the rest; else why the source is refused, untouched.
std::string TakeCredentials(std::string& source, std::string& user, std::string& password) {
  const std::vector<KUtilities::UrlUserInfo> found =
      KUtilities::FindUrlUserInfo(source, KUtilities::UrlExtent::kValue);
  if (found.empty() || found.front().colon == std::string::npos) return "";
  const KUtilities::UrlUserInfo& info = found.front();
  // "smb://u:pa/ss@host/share" holds a password "pa/ss",
  // "https://host:8443/dav/me@example/" a path, "smb:/u:pw@srv/share" a
  // scheme with one "/": either read as the other would put a password on
  // the command line or mount another share.
  // A URL's path takes escapes; a share written without "://" reaches the
  // mount program as written, so its path cannot ("srv:/home/john@corp",
  // whose path holds no ":", is no such doubt: KUrlMasking.h).
  if (source.find('/', info.begin) < info.at)
    return std::string(kInDoubt) + (source.find("://") < info.begin
                                        ? "(a \"/\" or \"@\" of the password is written %2F or %40, an \"@\" of "
                                          "the path %40)"
                                        : "(a \"/\" or \"@\" of the password is written %2F or %40, a scheme with "
                                          "\"//\", as smb://)");
  // Where nothing ends a scheme before the user information ("smb:u:pw@srv",
  // "u:p:w@srv"), a scheme and a user read alike when two ":" stand in it.
  if (source.find_first_of(":/\\") >= info.begin && source.find(':', info.colon + 1) < info.at)
    return "Refused mount source: its user and password begin it and hold two \":\", so whether the first ends "
           "a scheme cannot be told (a scheme is written with \"//\", as smb://, a \":\" of the password %3A)";
  std::string takenUser, takenPassword;
  if (KUtilities::PathUnescape(source.substr(info.begin, info.colon - info.begin), takenUser) != 0 ||
      KUtilities::PathUnescape(source.substr(info.colon + 1, info.at - info.colon - 1), takenPassword) != 0)
    return "Refused mount source: its user or password holds a \"%\" not followed by two hex digits (a \"%\" "
           "itself is written %25)";
  // A line break would let the password add lines of its own to the file.
  if ((takenUser + takenPassword).find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
    return "Refused mount source: its user or password holds a line break";
  user = takenUser;
  password = takenPassword;
  source.erase(info.begin, info.at + 1 - info.begin);
  return "";
}

// The credentials of a mount, in a file of mode 0600 in the private folder
// (never on a command line, which every user can read under /proc), named
// to the mount program by "-o credentials=FILE" and removed when the object
// goes. The file is held open with an exclusive lock while it lives, so that
// MountLinux::RemoveLeftCredentials tells it from one whose process ended
// before it could remove it.
class CredentialsFile {
 public:
  ~CredentialsFile() {
    if (!mPath.empty()) ::unlink(mPath.c_str());
    if (mFd >= 0) ::close(mFd);
  }
  // False with errno set when the file could not be written.
  bool Write(const std::string& user, const std::string& password) {
    std::string folder;
    if (!KUtilities::MakePrivateDirectory(std::string(), &folder)) return false;
    int fd = -1;
    std::string path;
    // A process starting beside this one may remove the file between its
    // creation and its lock: then it is made again.
    for (int tries = 0; fd < 0 && tries < 10; ++tries) {
      path = CredentialsFolder(folder) + kCredentialsPrefix + "XXXXXX";
      fd = ::mkostemp(&path[0], O_CLOEXEC);  // mode 0600
      if (fd < 0) return false;
      struct stat held = {}, named = {};
      if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
          held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0) return false;
    mPath = path;
    mFd = fd;
    std::string text;
    if (!user.empty()) text += "username=" + user + "\n";
    text += "password=" + password + "\n";
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else if (n < 0 && errno != EINTR)
        ok = false;
    }
    return ok;
  }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
  int mFd = -1;
};

}  // namespace

int MountLinux::Mount(std::string source, std::string& target, const std::string& type) {
  if (source.empty() && !target.empty()) SourceFromFstab(target, source);
  if (target.empty() && !source.empty()) TargetFromFstab(source, target);
  if (source.empty() || target.empty()) return kRefused;
  if (Refused(source, target)) {
    errno = EINVAL;
    return kRefused;
  }
  std::string user, password;
  const std::string given = source;
  if (!TakeCredentials(source, user, password).empty()) {
    errno = EINVAL;
    return kRefused;
  }
  CredentialsFile credentials;
  if (source != given && !credentials.Write(user, password)) return 255 << 8;
  std::vector<std::string> words = {Setting(kMountProgramKey, kDefaultMountProgram)};
  if (!type.empty()) {
    words.push_back("-t");
    words.push_back(type);
  }
  if (!credentials.Path().empty()) {
    words.push_back("-o");
    words.push_back("credentials=" + credentials.Path());
  }
  words.push_back("--");
  words.push_back(source);
  words.push_back(target);
  return RunProgram(words);
}

std::string MountLinux::RefusalReason(const std::string& source, const std::string& target) {
  if (Refused(source, target)) return "Refused mount source or target";
  std::string rest = source, user, password;
  return TakeCredentials(rest, user, password);
}

void MountLinux::RemoveLeftCredentials() {
  std::string folder;
  KUtilities::GetPrivateDirectory(std::string(), folder);
  if (folder.empty()) return;
  folder = CredentialsFolder(folder);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const size_t prefixLength = std::char_traits<char>::length(kCredentialsPrefix);
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string(entry->d_name).compare(0, prefixLength, kCredentialsPrefix) != 0) continue;
    const std::string path = folder + entry->d_name;
    // A file whose lock can be had has no writer left; links are never
    // followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ELOOP) ::unlink(path.c_str());
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

int MountLinux::Unmount(const std::string& target) {
  if (Refused(std::string(), target)) {
    errno = EINVAL;
    return kRefused;
  }
  const std::string program = Setting(kUnmountProgramKey, kDefaultUnmountProgram);
  if (program.empty()) return umount2(target.c_str(), 0) == 0 ? 0 : 1;
  const int status = RunProgram({program, "--", target});
  if (status == 0) return 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 255) errno = WEXITSTATUS(status);
  return status;
}

bool MountLinux::AlreadyMounted(const std::string& source, const std::string& target) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream words(line);
    std::string id, parent, device, root, mountPoint;
    if (!(words >> id >> parent >> device >> root >> mountPoint)) continue;
    if (Unoctal(mountPoint) != target) continue;
    if (source.empty()) return true;
    // Optional fields end at "-"; then the type and the source.
    std::string word;
    while (words >> word && word != "-") {
    }
    std::string fsType, mountSource;
    if (words >> fsType >> mountSource && Unoctal(mountSource) == source) return true;
  }
  return false;
}

void MountLinux::MapSourceToExtantDrive(std::string& drive, std::string& prefix, const std::string& value,
                                        const MountedSources& mounted) {
  drive.clear();
  prefix.clear();
  for (const auto& entry : mounted) {
    // A source named with a trailing "/" stands for the same share.
    std::string source = entry.first;
    while (source.size() > 1 && source.back() == '/') source.pop_back();
    if (source.empty() || source.size() <= prefix.size() || value.compare(0, source.size(), source) != 0) continue;
    if (value.size() != source.size() && value[source.size()] != '/') continue;
    prefix = source;
    drive = entry.second;
  }
}
