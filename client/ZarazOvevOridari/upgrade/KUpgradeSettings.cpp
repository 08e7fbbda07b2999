#include "ZarazOvevOridari/upgrade/KUpgradeSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "KCommandFramework/config/KConfigManager.h"
#include "platform/dirs/KDirectories.h"
#include "platform/dirs/KTovriHome.h"
#include "platform/text/KTextUtilities.h"

namespace kupgrade {

namespace {

constexpr const char* kProduct = "TovriHarbor";
constexpr const char* kFolderName = "upgrade";
constexpr const char* kSigningKeyName = "upgrade-signing.pem";
constexpr const char* kTestPidFileName = "TovriHarbor.pid";
constexpr const char* kTestMarkerName = "th_no_reg_ui";

std::string Setting(const char* key, const std::string& fallback) {
  std::string value;
  return KConfigManager::_Get(key, value) ? value : fallback;
}

// Under a test home: the file `name` in it; otherwise `system`.
std::string HomeOr(const char* name, const char* system) {
  const char* home = std::getenv(KUtilities::kTovriHomeVariable);
  if (home == nullptr || *home == '\0') return system;
  std::string dir;
  KUtilities::GetPrivateDirectory(kProduct, dir);
  if (dir.empty()) return system;
  KUtilities::AppendDirectory(dir, name, '/');
  return dir;
}

}  // namespace

std::string InstallerPath() { return Setting(kInstallerKey, kDefaultInstaller); }

std::string PidFilePath() { return Setting(kPidFileKey, HomeOr(kTestPidFileName, kDefaultPidFile)); }

std::string MarkerFilePath() { return Setting(kMarkerFileKey, HomeOr(kTestMarkerName, kDefaultMarkerFile)); }

std::string SigningKeyPath() {
  std::string value;
  if (KConfigManager::_Get(kSigningKeyKey, value)) return value;
  std::string dir;
  KUtilities::GetCertsDirectory(kProduct, dir);
  if (dir.empty()) return std::string();
  KUtilities::AppendDirectory(dir, kSigningKeyName, '/');
  return dir;
}

unsigned long long MaximumPackageBytes() {
  std::string value;
  if (!KConfigManager::_Get(kMaximumPackageSizeKey, value)) return kDefaultMaximumPackageBytes;
  const long long bytes = KUtilities::KStringToBytes(value);
  return bytes > 0 ? static_cast<unsigned long long>(bytes) : kDefaultMaximumPackageBytes;
}

std::string UpgradeFolder() {
  std::string dir;
  if (!KUtilities::MakePrivateDirectory(kProduct, &dir) || dir.empty()) return std::string();
  KUtilities::AppendDirectory(dir, kFolderName, '/');
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  // Ours alone: a real folder (not a link) of this user, 0700.
  struct stat info;
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return std::string();
  if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return std::string();
  return dir;
}

}  // namespace kupgrade
