// Where the self-upgrade keeps and writes its files, and which programs and
// key it trusts: machine-local settings, read afresh at each use, which a Tev
// answer never sets (the web-service module drops them from its answers).
//
//   "upgrade_installer"    the system installer ("/usr/sbin/installer")
//   "upgrade_pid_file"     receives the daemon's process id
//                          ("/var/run/TovriHarbor.pid")
//   "upgrade_marker_file"  receives a newline ("/tmp/th_no_reg_ui")
//   "upgrade_signing_key"  the PEM public key that signs packages (the
//                          certificates folder + "/upgrade-signing.pem")
//   "upgrade_max_package_size"
//                          the most a downloaded package may hold ("1 GB";
//                          a number of bytes, or with KB, MB, GB; a value
//                          that gives no positive size keeps the default):
//                          a longer one is refused and removed
//
// Under a test home (TOVRI_HOME) the pid and marker files default to
// "TovriHarbor.pid" and "th_no_reg_ui" in the home, so a test never writes
// outside it.
//
// The download area is the folder "upgrade" of the private folder, 0700,
// never the shared temporary folder: the archive, its signature and the
// unpacked packages live there.
//
// Threading: any thread. Secrets: none.
#pragma once
#include <string>

namespace kupgrade {

constexpr const char* kInstallerKey = "upgrade_installer";
constexpr const char* kPidFileKey = "upgrade_pid_file";
constexpr const char* kMarkerFileKey = "upgrade_marker_file";
constexpr const char* kSigningKeyKey = "upgrade_signing_key";
constexpr const char* kMaximumPackageSizeKey = "upgrade_max_package_size";

constexpr const char* kDefaultInstaller = "/usr/sbin/installer";
constexpr const char* kDefaultPidFile = "/var/run/TovriHarbor.pid";
constexpr const char* kDefaultMarkerFile = "/tmp/th_no_reg_ui";
constexpr unsigned long long kDefaultMaximumPackageBytes = 1ULL << 30;

// The file names the upgrade uses inside its folder.
constexpr const char* kArchiveName = "TovriHarborSetup.mpkg.zip";
constexpr const char* kPackageName = "TovriHarborSetup.mpkg";
constexpr const char* kSignatureSuffix = ".sig";

std::string InstallerPath();
std::string PidFilePath();
std::string MarkerFilePath();
std::string SigningKeyPath();
unsigned long long MaximumPackageBytes();

// The download area, made (0700) when missing; empty when it cannot be made.
std::string UpgradeFolder();

}  // namespace kupgrade
