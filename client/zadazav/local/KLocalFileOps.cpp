// The local endpoint, its facts and the permission policy of a non-root
// engine.
#include "zadazav/local/KLocalFileOps.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KMetaData.h"
#include "zadazav/local/KLocalRoot.h"
#include "zadazav/utils/KZadAzavUtils.h"

namespace {

const int64_t kLocalProps = SYNCPROP_OWNER | SYNCPROP_MODE | SYNCPROP_TIMES | SYNCPROP_LINK_TARGET;

}  // namespace

// ---- facts --------------------------------------------------------------------

KLocalOpSysInfo::KLocalOpSysInfo(const std::string& url, const std::string& rawUrl, const KSyncConfig& config,
                                 bool linksLooked)
    : KLocalBaseOpSysInfo(url, rawUrl, '/'),
      mNoFsync(config.GetNoFsync()),
      mInternalNs(MetaDataNamespace::_Xattr->GetInternal()),
      mSupportedProps(kLocalProps |
                      (!url.empty() && config.GetEnableXAttrs() ? int64_t(SYNCPROP_META) : int64_t(0))),
      mReadWriteBufferSize(config.GetReadWriteBufferSize()),
      mRoot(new KLocalRoot(GetRootPath())),
      mLinksLooked(linksLooked && !url.empty()) {}

KLocalOpSysInfo::~KLocalOpSysInfo() {}

bool KLocalLinkRefused(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

bool KLocalOpSysInfo::GetHardLinksSupported() const {
  if (mLinksLooked && !mHardLinksSeen.load(std::memory_order_relaxed)) {
    std::call_once(mLinksTried, [this] {
      int err = 0;
      const KLocalRoot::DirPtr root = mRoot->Open(&err);
      const int dir = root ? ::openat(root->Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
      struct stat before;
      if (dir < 0) return;
      if (::fstat(dir, &before) != 0) {
        ::close(dir);
        return;
      }
      // Names of the engine's temporaries, which listings leave out and a
      // run clears where it finds them; random, so that no file's own
      // temporary is touched.
      const std::string head = ".hard-link-trial-" + KZadAzavUtils::GetRandomHex();
      const std::string file = KZadAzavUtils::GetReplacementName(head);
      const std::string other = KZadAzavUtils::GetReplacementName(head + "-2");
      const int fd = ::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        if (::linkat(dir, file.c_str(), dir, other.c_str(), 0) == 0)
          ::unlinkat(dir, other.c_str(), 0);
        else if (KLocalLinkRefused(errno))
          NoteHardLinksRefused();
        ::unlinkat(dir, file.c_str(), 0);
        // The root keeps the time it had: the trial is none of the tree's
        // changes, and a run that wrote nothing else in it does not set it
        // again.
        const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        ::futimens(dir, times);
      }
      ::close(dir);
    });
  }
  return !mHardLinksRefused.load(std::memory_order_relaxed);
}

namespace {

// The rights of the process (and with them the way it may name a file
// written without a name), as the system rules them when they are first
// asked for: a run never changes them, and they are asked for several times
// for every item it writes.  A child made by fork asks again (it may take
// other ids before it asks, as the children of the tests do).  Each answer
// is kept for the life of the process, so a reader never loses it.
struct Rights {
  unsigned generation;
  uid_t euid;
  gid_t egid;
  std::vector<gid_t> groups;
  bool mayChangeOwners;
  KLocalOpSysInfo::LinkRoad linkRoad;
  const Rights* earlier;
};

std::atomic<unsigned> gForks{0};
std::atomic<const Rights*> gRights{nullptr};
std::atomic<int> gLinkRoadSet{KLocalOpSysInfo::LINK_ROAD_AUTO};

void CountFork() { gForks.fetch_add(1, std::memory_order_relaxed); }

// Whether the process may change owners, and how it may name a file
// written without a name, from one look at its capabilities.
void AskCapabilities(bool* mayChangeOwners, KLocalOpSysInfo::LinkRoad* linkRoad) {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  const bool asked = ::syscall(SYS_capget, &header, data) == 0;
  const auto has = [&](int cap) {
    return asked ? (data[CAP_TO_INDEX(cap)].effective & CAP_TO_MASK(cap)) != 0 : ::geteuid() == 0;
  };
  *mayChangeOwners = has(CAP_CHOWN);
  *linkRoad = has(CAP_DAC_READ_SEARCH)                  ? KLocalOpSysInfo::LINK_ROAD_DESCRIPTOR
              : ::access("/proc/self/fd", X_OK) == 0 ? KLocalOpSysInfo::LINK_ROAD_PROC
                                                       : KLocalOpSysInfo::LINK_ROAD_NONE;
}

const Rights& ProcessRights() {
  static const bool counted = ::pthread_atfork(nullptr, nullptr, CountFork) == 0;
  (void)counted;
  const unsigned generation = gForks.load(std::memory_order_relaxed);
  const Rights* known = gRights.load(std::memory_order_acquire);
  while (!known || known->generation != generation) {
    auto* asked = new Rights{generation, ::geteuid(), ::getegid(), {}, false, KLocalOpSysInfo::LINK_ROAD_NONE, known};
    AskCapabilities(&asked->mayChangeOwners, &asked->linkRoad);
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
      asked->groups.resize(static_cast<size_t>(count));
      const int got = ::getgroups(count, asked->groups.data());
      asked->groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    if (gRights.compare_exchange_strong(known, asked, std::memory_order_acq_rel)) return *asked;
    // another thread answered first: its answer serves
    delete asked;
  }
  return *known;
}

}  // namespace

bool KLocalOpSysInfo::_MayChangeOwners() { return ProcessRights().mayChangeOwners; }

uid_t KLocalOpSysInfo::_EffectiveUser() { return ProcessRights().euid; }

KLocalOpSysInfo::LinkRoad KLocalOpSysInfo::_GetLinkRoad() {
  const int set = gLinkRoadSet.load(std::memory_order_relaxed);
  return set == LINK_ROAD_AUTO ? ProcessRights().linkRoad : static_cast<LinkRoad>(set);
}

void KLocalOpSysInfo::_SetLinkRoad(LinkRoad road) { gLinkRoadSet.store(road, std::memory_order_relaxed); }

bool KLocalOpSysInfo::GetMaySetOwner(uint32_t uid, uint32_t gid) const {
  const Rights& rights = ProcessRights();
  if (rights.mayChangeOwners) return true;
  if (uid != rights.euid) return false;
  if (gid == rights.egid) return true;
  return std::find(rights.groups.begin(), rights.groups.end(), static_cast<gid_t>(gid)) != rights.groups.end();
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
                             _EffectiveUser());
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
      mSysInfo(std::make_shared<KLocalOpSysInfo>(rootPath, rawUrl, config,
                                                 copy == COPY_SLAVE && !config.GetDiffOnly())) {}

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
  const uid_t euid = KLocalOpSysInfo::_EffectiveUser();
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
