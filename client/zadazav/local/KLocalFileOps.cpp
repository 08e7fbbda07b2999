// The local endpoint, its facts and the permission policy of a non-root
// engine.
#include "zadazav/local/KLocalFileOps.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KMetaData.h"
#include "zadazav/local/KLocalRoot.h"

namespace {

const int64_t kLocalProps = SYNCPROP_OWNER | SYNCPROP_MODE | SYNCPROP_TIMES | SYNCPROP_LINK_TARGET;

}  // namespace

// ---- facts --------------------------------------------------------------------

KLocalOpSysInfo::KLocalOpSysInfo(const std::string& url, const std::string& rawUrl, const KSyncConfig& config)
    : KLocalBaseOpSysInfo(url, rawUrl, '/'),
      mNoFsync(config.GetNoFsync()),
      mInternalNs(MetaDataNamespace::_Xattr->GetInternal()),
      mSupportedProps(kLocalProps |
                      (!url.empty() && config.GetEnableXAttrs() ? int64_t(SYNCPROP_META) : int64_t(0))),
      mReadWriteBufferSize(config.GetReadWriteBufferSize()),
      mRoot(new KLocalRoot(GetRootPath())) {}

KLocalOpSysInfo::~KLocalOpSysInfo() {}

bool KLocalOpSysInfo::_MayChangeOwners() {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[CAP_TO_INDEX(CAP_CHOWN)].effective & CAP_TO_MASK(CAP_CHOWN)) != 0;
}

bool KLocalOpSysInfo::GetMaySetOwner(uint32_t uid, uint32_t gid) const {
  if (_MayChangeOwners()) return true;
  if (uid != ::geteuid()) return false;
  if (gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, static_cast<gid_t>(gid)) != groups.begin() + got;
}

std::string KLocalOpSysInfo::GetPartialPath(const std::string& path, int start, int& end, bool first) const {
  if (first || start < 0) return std::string();
  const size_t pos = path.find(GetSlashChar(), static_cast<size_t>(start));
  if (pos == std::string::npos || pos + 1 == path.size()) return std::string();
  end = static_cast<int>(pos + 1);
  return path.substr(0, pos + 1);
}

// ---- permission policy ----------------------------------------------------------

uint16_t KLocalSyncMode(uint16_t mode, SyncItemType type, KFileOps::Copy copy, bool diffOnly, uid_t euid) {
  if (euid == 0) return mode;
  // The engine's user owns what it creates, so the owner bits are the ones
  // it needs; granting group or other bits would open the copy to others.
  uint16_t add = 0700;
  if (copy == KFileOps::COPY_MASTER || copy == KFileOps::COPY_DUMP || (copy == KFileOps::COPY_SLAVE && diffOnly)) {
    add &= static_cast<uint16_t>(~0222);
  }
  if (type != SYNCITEM_TYPE_DIRECTORY) add &= static_cast<uint16_t>(~0111);
  return static_cast<uint16_t>(mode | add);
}

bool KLocalIsEnginesFile(mode_t mode, nlink_t links, uid_t owner, uid_t stated, uid_t euid) {
  return S_ISREG(mode) && links == 1 && (owner == euid || (stated != static_cast<uid_t>(-1) && owner == stated));
}

bool KLocalOpSysInfo::GetMayWriteThrough(const SyncObjectInfo& found, uint32_t stated) const {
  const SyncObjectProperties::ConstPtr props = found.GetProperties();
  if (found.GetType() != SYNCITEM_TYPE_FILE || !props) return false;
  return KLocalIsEnginesFile(S_IFREG, static_cast<nlink_t>(props->GetLinkCount()), props->GetUser(), stated,
                             ::geteuid());
}

// ---- endpoint ---------------------------------------------------------------------

namespace {

// The information itself when it holds no extended attribute, else a copy
// without them.
SyncObjectInfo::Ptr WithoutXattrs(const SyncObjectInfo::Ptr& info) {
  const SyncObjectProperties::ConstPtr props = std::const_pointer_cast<const SyncObjectInfo>(info)->GetProperties();
  const MetaDataMap* meta = props ? props->PeekMetaData() : nullptr;
  if (!meta) return info;
  const std::vector<MetaDataName> xattrs = MetaDataXattrsBeyond(*meta, nullptr);
  if (xattrs.empty()) return info;
  SyncObjectInfo::Ptr changed = std::make_shared<SyncObjectInfo>(*info);
  for (const MetaDataName& name : xattrs) changed->GetProperties()->GetMetaData()->erase(name);
  return changed;
}

}  // namespace

KLocalFileOps::KLocalFileOps(const std::string& rootPath, const std::string& rawUrl,
                             std::shared_ptr<KSyncThrottle> throttle, Copy copy, const KSyncConfig& config)
    : KRealOps(rootPath, rawUrl, std::move(throttle), copy),
      mSysInfo(std::make_shared<KLocalOpSysInfo>(rootPath, rawUrl, config)) {}

KLocalFileOps::~KLocalFileOps() {}

int32_t KLocalFileOps::Initialize(KShutdownFnList& /*shutdownList*/) { return 0; }

KFileOpSession::Ptr KLocalFileOps::CreateSession(SyncObjectInfo::Ptr info) {
  return std::make_shared<KLocalFileOpSession>(std::move(info), mSysInfo, GetThrottle());
}

SyncObjectInfo::Ptr KLocalFileOps::FilterInfo(const KSyncConfig& config, const KFileOps& /*master*/,
                                              const KFileOps& /*slave*/, FilterAction action, Copy copy,
                                              SyncObjectInfo::Ptr info) {
  // Compared with the other side's information, extended attributes this
  // endpoint does not read are none of its business (the other side may
  // hold some from a run that read them).
  const bool readsXattrs = mSysInfo->GetSupportedProps() & SYNCPROP_META;
  if (action == FILTER_ACTION_COMPARE && copy != GetCopy() && info && !readsXattrs) {
    return WithoutXattrs(info);
  }
  // The engine's ids are asked only where they matter: this runs several
  // times for every item.
  if (action != FILTER_ACTION_WRITE_START || copy != GetCopy() || !info) return info;
  const uid_t euid = ::geteuid();
  if (euid == 0) return info;
  const SyncObjectProperties::Ptr& props = info->GetProperties();
  if (!props) return info;
  const uint16_t wanted = KLocalSyncMode(props->GetMode(), info->GetType(), copy, config.GetDiffOnly(), euid);
  if (wanted == props->GetMode()) return info;
  SyncObjectInfo::Ptr changed = std::make_shared<SyncObjectInfo>(*info);
  changed->GetProperties()->SetMode(wanted);
  return changed;
}

KOpResult::Ptr KLocalFileOps::ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                                         KFileOpSession::Truncate truncate, int64_t totalSize,
                                         KFileOpSession::Final final, KFileOpSession::SeekZero /*seekZero*/) {
  return ClientUsedNotSparse(data, length, offset, truncate, totalSize, final);
}
