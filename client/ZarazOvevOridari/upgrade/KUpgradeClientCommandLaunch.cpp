// The installer launch and watch: the archive taken into the upgrade folder,
// its signature and entry names checked, unpacked into a fresh folder, the
// pid and marker files written, the installer started in a session of its
// own; later the installer reaped once it has ended. A package that is not
// installed (refused, unsigned, or its installer not started) is removed
// from the upgrade folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "ZarazOvevOridari/jobrun/KChildLaunch.h"
#include "ZarazOvevOridari/upgrade/KPackageArchive.h"
#include "ZarazOvevOridari/upgrade/KPackageSignature.h"
#include "ZarazOvevOridari/upgrade/KUpgradeClientCommand.h"
#include "ZarazOvevOridari/upgrade/KUpgradeLog.h"
#include "ZarazOvevOridari/upgrade/KUpgradeSettings.h"
#include "platform/buffer/KResizableBuffer.h"
#include "platform/dirs/KDirectories.h"
#include "platform/filetree/KFileUtilities.h"
#include "platform/text/KTextUtilities.h"

namespace {

// The installer could not be executed (75000), could not start its session
// (76000), or could not be forked (77000); each plus the "local" translation.
constexpr long long kExecFailedBase = 75000;
constexpr long long kSessionFailedBase = 76000;
constexpr long long kForkFailedBase = 77000;

// The unpacked packages: "package.XXXXXX" folders of the upgrade folder.
const char kUnpackPrefix[] = "package.";
const char kPidKey[] = "pid";

// Copies the regular file `from` into a fresh file `to` (0600); false when
// `from` holds more than `maxBytes`.
bool CopyInto(const std::string& from, const std::string& to, unsigned long long maxBytes) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat info;
  bool ok = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<unsigned long long>(info.st_size) <= maxBytes;
  unsigned long long copied = 0;
  int out = -1;
  if (ok && (::unlink(to.c_str()) == 0 || errno == ENOENT))
    out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  ok = ok && out >= 0;
  char chunk[65536];
  while (ok) {
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    copied += static_cast<unsigned long long>(n);
    if (copied > maxBytes) ok = false;  // grew while copied
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, chunk + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  return ok;
}

// The archive to check and unpack: the downloaded file when it already lies
// in the upgrade folder, else a copy of it (and of its signature) there, so
// nobody can change it between the check and the unpacking.
bool TakeArchive(const std::string& downloaded, const std::string& folder, std::string& archive) {
  archive = folder;
  KUtilities::AppendDirectory(archive, kupgrade::kArchiveName, '/');
  if (downloaded == archive) return true;
  const std::string signature = archive + kupgrade::kSignatureSuffix;
  if (!CopyInto(downloaded + kupgrade::kSignatureSuffix, signature, kupgrade::kMaximumSignatureBytes))
    ::unlink(signature.c_str());
  return CopyInto(downloaded, archive, kupgrade::MaximumPackageBytes());
}

// Removes the archive and its signature from the upgrade folder: a package
// that is not installed leaves nothing there.
void Discard(const std::string& archive) {
  ::unlink(archive.c_str());
  ::unlink((archive + kupgrade::kSignatureSuffix).c_str());
}

// Removes the packages unpacked by earlier launches.
void RemoveEarlierPackages(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> earlier;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, sizeof kUnpackPrefix - 1, kUnpackPrefix) == 0) earlier.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  for (const std::string& path : earlier) {
    if (KFileUtilities::IsSymlink(path))
      ::unlink(path.c_str());
    else
      KFileUtilities::RecursiveDeleteDirectory(path);
  }
}

// Whether the archive is signed by the upgrade's key and holds only names
// that stay inside the folder it is unpacked into; `why` says why not.
bool Trusted(const std::string& archive, std::string& why) {
  if (!kupgrade::VerifyPackageSignature(archive, archive + kupgrade::kSignatureSuffix, kupgrade::SigningKeyPath(),
                                        why))
    return false;
  std::vector<std::string> names;
  if (!kupgrade::ListArchive(archive, names)) {
    why = "the package cannot be listed whole as a zip archive";
    return false;
  }
  for (const std::string& name : names) {
    if (kupgrade::SafeEntryName(name)) continue;
    why = "the package holds the entry '" + name + "', which would land outside its folder";
    return false;
  }
  return true;
}

// Writes `text` into the file at `path` (created 0644 or emptied), never
// through a link at the path; failures are ignored, as the installer's own
// handling of these files is not ours.
void WriteSmallFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void Reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Starts the installer on the unpacked package; true when it runs.
bool StartInstaller(const std::string& package) {
  KUtilities::TaskParameters argv;
  argv.AddEntry(kupgrade::InstallerPath());
  argv.AddEntry("-package");
  argv.AddEntry(package);
  argv.AddEntry("-target");
  argv.AddEntry("/");
  KChildLaunch::Options options;
  options.newSession = true;
  const KChildLaunch child = KChildLaunch::_Start(argv, nullptr, -1, -1, options);
  if (child.mPid <= 0) {
    kupgrade::FireSystemCall(kForkFailedBase, child.mForkError, __LINE__);
    return false;
  }
  if (child.mSessionError != 0 || child.mExecError != 0) {
    Reap(child.mPid);
    if (child.mSessionError != 0)
      kupgrade::FireSystemCall(kSessionFailedBase, child.mSessionError, __LINE__);
    else
      kupgrade::FireSystemCall(kExecFailedBase, child.mExecError, __LINE__);
    return false;
  }
  KCommandProcessor::_UpsertCommandTimerOnceMergeData(KUpgradeClientCommand::kZombieWatch_sec,
                                                      KUpgradeClientCommand::kZombieWatch,
                                                      {{kPidKey, KUtilities::KIntToString(child.mPid)}}, true);
  return true;
}

bool Launch(const std::string& downloaded) {
  const std::string folder = kupgrade::UpgradeFolder();
  std::string archive, why;
  if (folder.empty()) {
    kupgrade::Log(__LINE__, "Package not installed: no private upgrade folder");
    return false;
  }
  if (!TakeArchive(downloaded, folder, archive)) {
    kupgrade::Log(__LINE__, "Package not installed: cannot read the package " + downloaded + " (at most " +
                                std::to_string(kupgrade::MaximumPackageBytes()) + " bytes)");
    Discard(archive);
    return false;
  }
  if (!Trusted(archive, why)) {
    kupgrade::Log(__LINE__, "Package not installed: " + why);
    Discard(archive);
    return false;
  }
  RemoveEarlierPackages(folder);
  std::string unpacked = folder + "/" + kUnpackPrefix + "XXXXXX";
  if (!::mkdtemp(&unpacked[0])) {
    kupgrade::Log(__LINE__, "Package not installed: no folder to unpack it into");
    Discard(archive);
    return false;
  }
  if (!kupgrade::UnpackArchive(archive, unpacked)) kupgrade::Log(__LINE__, "unzip reported errors");

  kupgrade::Log(__LINE__, "forking off installer process!");
  WriteSmallFile(kupgrade::PidFilePath(), std::to_string(KUtilities::ProcessId()) + "\n");
  WriteSmallFile(kupgrade::MarkerFilePath(), "\n");
  if (StartInstaller(unpacked + "/" + kupgrade::kPackageName)) return true;
  Discard(archive);
  KFileUtilities::RecursiveDeleteDirectory(unpacked);
  return false;
}

}  // namespace

bool KUpgradeClientCommand::LaunchInstaller(const std::string& downloaded, const std::string&) {
  kupgrade::Log(__LINE__, "unzipping installer metapackage!");
  const bool launched = Launch(downloaded);
  kupgrade::Log(__LINE__, std::string("Upgrade ") + (launched ? "underway" : "stumbled"));
  return launched;
}

bool KUpgradeClientCommand::HandleZombieWatch(const KCommandObject& command) {
  KCommandObject::DataMap running;
  for (auto range = command.mData.equal_range(kPidKey); range.first != range.second; ++range.first) {
    const int pid = KUtilities::KStringToInt(range.first->second);
    if (pid <= 0) continue;
    pid_t got;
    do {
      got = ::waitpid(pid, nullptr, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) running.emplace(kPidKey, range.first->second);
  }
  if (!running.empty())
    KCommandProcessor::_UpsertCommandTimerOnceMergeData(kZombieWatch_sec, kZombieWatch, running, true);
  return true;
}
