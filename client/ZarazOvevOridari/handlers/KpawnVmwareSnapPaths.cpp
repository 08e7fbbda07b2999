// The VMware snapshot handler's path builders: where a disk is read on the
// vCenter server, where it is kept on the remote side, and the addresses of
// the configuration files.
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KVmdkQuery.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareSnap.h"
#include "ZarazOvevOridari/values/KHelperValues.h"
#include "platform/dirs/KDirectories.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("VMwareSnapHandler");

// In a datastore path "[name] folder/file": the datastore name, and the
// position after the "]", the blanks and the "/"s that follow it (the end
// when the path has no "[" or no "]" after it).
size_t SplitDatastorePath(const std::string& path, std::string* datastore) {
  const size_t open = path.find('[');
  const size_t close = open == std::string::npos ? std::string::npos : path.find(']', open + 1);
  if (datastore) datastore->clear();
  if (close == std::string::npos) return path.size();
  if (datastore) datastore->assign(path, open + 1, close - open - 1);
  size_t at = path.find_first_not_of(' ', close + 1);
  if (at != std::string::npos) at = path.find_first_not_of('/', at);
  return at == std::string::npos ? path.size() : at;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void KpawnVmwareSnap::MungeVmdkExtension(std::string& path) const {
  static const std::string kDisk = ".vmdk";
  if (path.size() >= kDisk.size() && path.compare(path.size() - kDisk.size(), kDisk.size(), kDisk) == 0)
    path.replace(path.size() - 4, 4, "img");
}

void KpawnVmwareSnap::ExtractSourcePath(const std::string& datastorePath, std::string& relative,
                                        std::string& name) const {
  relative.assign(datastorePath, SplitDatastorePath(datastorePath, nullptr), std::string::npos);
  const size_t slash = relative.rfind('/');
  name = slash == std::string::npos ? relative : relative.substr(slash + 1);
}

void KpawnVmwareSnap::BuildRawSourcePath(const std::string& host, const std::string& datastorePath, bool strip,
                                         std::string& directory, std::string& file) const {
  std::string rest;
  rest.assign(datastorePath, SplitDatastorePath(datastorePath, &file), std::string::npos);
  directory = host;
  // The first folder moves to the directory, when something follows it.
  const size_t slash = rest.find('/');
  if (slash != std::string::npos && slash + 1 < rest.size()) {
    const std::string folder = rest.substr(0, slash);
    if (directory.empty())
      directory = folder;
    else
      KUtilities::AppendDirectory(directory, folder, '/');
    rest.erase(0, slash + 1);
  }
  if (rest.empty()) return;
  if (strip) {
    // "<stem>-<digits><extension>": the stem and the extension.
    const size_t dot = rest.rfind('.');
    if (dot != std::string::npos) {
      size_t at = dot;
      while (at > 0 && IsDigit(rest[at - 1])) --at;
      if (at > 1 && rest[at - 1] == '-') {
        KUtilities::AppendDirectory(file, rest.substr(0, at - 1), '/');
        file.append(rest, dot, std::string::npos);
        return;
      }
    }
  }
  KUtilities::AppendDirectory(file, rest, '/');
}

void KpawnVmwareSnap::SubstituteUuidForName(std::string& directory, DisplayNames& names) const {
  const std::string& uuid = PlainUuid();
  if (uuid.empty() || mName.empty()) return;
  const size_t slash = directory.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  directory.replace(slash + 1, std::string::npos, uuid);
  names.emplace(directory, mName);
}

void KpawnVmwareSnap::BuildZadazavVmdkPath(const std::string& datastorePath, std::string& query) const {
  query = khandler::VmdkQuery(mMoRef, mSha1Fingerprint, datastorePath, [](const char* what, const std::string&) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, std::string("Disk query without the ") + what + ": not a plain value");
  });
}

void KpawnVmwareSnap::ConvertVcenterPath(std::string& path, const std::string& datacenter,
                                         const std::string& datastore) const {
  path = "folder/" + khandler::EscapedPath(path) + "?dcPath=" + khandler::EscapedPath(datacenter) +
         "&dsName=" + khandler::EscapedPath(datastore);
}

const std::string& KpawnVmwareSnap::PlainUuid() const {
  static const std::string kNone;
  return khandler::IsPlainHelperValue(mUuid, khandler::KHelperValue::kPathComponent) ? mUuid : kNone;
}
