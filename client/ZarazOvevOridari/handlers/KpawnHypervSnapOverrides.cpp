// The Hyper-V snapshot handler's overrides: what the collected report makes
// of the command lines of the machine's sync and mount tasks.
#include <cctype>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"
#include "ZarazOvevOridari/handlers/KHelperNotices.h"
#include "ZarazOvevOridari/handlers/KpawnHypervSnap.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "ZarazOvevOridari/values/KHelperValues.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"
#include "platform/uri/KUriEscaping.h"

namespace {

// the family of the failures reported here (offset 1)
constexpr long long kFailureNoticeBase = 262000;

// the attribute keys naming the sync task and the mount task
constexpr const char* kSyncTaskKey = "taskmod_id";
constexpr const char* kMountTaskKey = "taskmod_id_s1";

constexpr const char* kVolumeWise = "format=img,partitions=volume+disk,zerovolume";

const short gComponent = KEventPublisher::_FindOrCreateComponent("HypervSnapHandler");

void Failure(const std::string& text, int line) {
  khandler::FireHelperNotice(kFailureNoticeBase, text, gComponent, KEVENT_FILE, line);
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t length = std::char_traits<char>::length(suffix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - length + i])) != suffix[i]) return false;
  return true;
}

// The share part of a Windows network path: the two backslashes, server and
// share ("\\server\share"); of the long form "\\?\UNC\server\share\..."
// the part up to the server; a path of only a server (and share) whole;
// empty for any other path.
std::string SambaSharePathPart(const std::string& path) {
  auto at = [&path](size_t i) { return i < path.size() ? path[i] : '\0'; };
  if (at(0) != '\\' || at(1) != '\\') return std::string();
  size_t start = 2;
  if (at(2) == '?') {
    if (at(3) != '\\' || (IsAsciiLetter(at(4)) && at(5) == ':')) return std::string();
    start = 4;
  }
  const size_t first = path.find('\\', start);
  const size_t second = first == std::string::npos ? first : path.find('\\', first + 1);
  return second == std::string::npos ? path : path.substr(0, second);
}

}  // namespace

void KpawnHypervSnap::BuildRawSourcePaths(const std::string& path, std::string& raw, std::string& remote) const {
  const size_t first = path.find_first_of("/\\");
  const size_t last = first == std::string::npos ? first : path.rfind(path[first]);
  raw = last == std::string::npos || last == 0 ? path : path.substr(last + 1);
  remote = raw;
}

void KpawnHypervSnap::MungeVhdExtension(std::string& name) const {
  for (const char* extension : {".avhdx", ".vhdx", ".vhd"}) {
    if (!EndsWithNoCase(name, extension)) continue;
    name.replace(name.size() - std::char_traits<char>::length(extension) + 1, std::string::npos, "img");
    return;
  }
}

void KpawnHypervSnap::Deliver(const std::string& name, const std::string& value, KFlagDispensation flag,
                              KValueDispensation valueDispensation, const char* attributeKey) const {
  Kcheduler::_HandleParameterOverride(JobHashId(), TaskHashId(), attributeKey ? attributeKey : kSyncTaskKey,
                                      Kchedule::ParameterOverride(name, value, flag, valueDispensation, true));
}

void KpawnHypervSnap::Quiesced() {
  // The uuid becomes a path element of the storage location: a value that
  // could leave it counts as no uuid at all.
  if (mVmUuid.empty() || mVmName.empty() ||
      !khandler::IsPlainHelperValue(mVmUuid, khandler::KHelperValue::kPathComponent)) {
    Failure("Missing VM Name or ID", __LINE__);
    return;
  }
  Deliver("master", std::string(), kFlagRemove);

  const bool configured = !mVmConfigFile.empty();
  std::string raw, remote;
  for (const DiskDescription& disk : mDisks) {
    if (disk.mPaths.empty()) {
      Failure("No paths found for some disk we therefore cannot describe", __LINE__);
      continue;
    }
    if (!mVolumeMode) {
      for (auto path = disk.mPaths.rbegin(); path != disk.mPaths.rend(); ++path) {
        BuildRawSourcePaths(*path, raw, remote);
        KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Prepare sync of VM disk " + khandler::DebugText(*path));
        Deliver("multi_master", *path);
        Deliver("multi_rawmaster", raw);
        Deliver("multi_remotemaster", remote);
        if (configured) Deliver("include_paths", raw);
      }
      continue;
    }
    const std::string& path = disk.mPaths.back();
    if (disk.mDrivePath.empty() && disk.mPhysicalDrive.empty()) {
      Failure("No drive mounted for disk " + path, __LINE__);
      continue;
    }
    BuildRawSourcePaths(path, raw, remote);
    MungeVhdExtension(remote);
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Prepare sync of VM snapshot for disk " + khandler::DebugText(path));
    Deliver("multi_master", disk.mDrivePath.empty() ? disk.mPhysicalDrive : disk.mDrivePath);
    Deliver("multi_rawmaster", raw);
    Deliver("multi_remotemaster", remote);
    if (configured) Deliver("include_paths", raw);
  }

  if (configured) {
    std::string directory = mVmConfigFile;
    KUtilities::StripLeafFromPath(directory);
    if (directory.empty()) {
      Failure("Directory missing from config path", __LINE__);
    } else {
      Deliver("master", "file:///" + directory);
      std::string excluded = directory;
      KUtilities::AppendDirectory(excluded, "*", '/');
      Deliver("exclude_paths", excluded);
      Deliver("include_paths", mVmConfigFile);
      const std::string share = SambaSharePathPart(mVmConfigFile);
      if (!share.empty()) Deliver("host", share, kFlagReplace, kValueAsIs, kMountTaskKey);
    }
  }

  if (mVolumeMode) Deliver("volumewise", kVolumeWise);
  Deliver("rawmaster", mVmUuid, kFlagReplace, kValueAppendPath);
  Deliver("slave", mVmUuid, kFlagReplace, kValueAppendPath);

  std::string utf8, escaped, name;
  KUtilities::KstringToUtf8(mVmName, utf8);
  KUtilities::PathEscape(utf8, escaped);
  KUtilities::Utf8ToKstring(escaped, name);
  Deliver("webdav_prop", "path=,ns=DAV:,prop=displayname,value=" + name);
}
