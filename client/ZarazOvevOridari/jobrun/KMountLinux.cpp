#include "ZarazOvevOridari/jobrun/KMountLinux.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <vector>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/jobrun/KChildLaunch.h"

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

}  // namespace

int MountLinux::Mount(std::string source, std::string& target, const std::string& type) {
  if (source.empty() && !target.empty()) SourceFromFstab(target, source);
  if (target.empty() && !source.empty()) TargetFromFstab(source, target);
  if (source.empty() || target.empty()) return kRefused;
  if (Refused(source, target)) {
    errno = EINVAL;
    return kRefused;
  }
  std::vector<std::string> words = {Setting(kMountProgramKey, kDefaultMountProgram)};
  if (!type.empty()) {
    words.push_back("-t");
    words.push_back(type);
  }
  words.push_back("--");
  words.push_back(source);
  words.push_back(target);
  return RunProgram(words);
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
