// Session set-up: the run's clock interface, throttle and item report, the
// master, slave and dump endpoints with their optional session caches, the
// refusal of pairs that cannot be synced, the per-source cache layout and
// the source's lock, the slave root's ancestors (option initdir), the move of
// an obsolete slave onto the slave location, the signature cache and the
// manifest.  Runs once, on the run driver's thread, before any worker
// exists; nothing is undone after a failure (the run ends).
#include <openssl/evp.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KCachePaths.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "KCommandFramework/signaturecache/KSourceCache.h"
#include "KThrottle/blocking/KBlockingAPI.h"
#include "platform/dirs/KDirectories.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/copy/KSyncSessionCache.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/manifest/KSyncLocalFile.h"
#include "zadazav/report/KSyncReport.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/stack/KEndpointStackBuilder.h"
#include "zadazav/throttle/KSyncThrottle.h"

typedef KSyncSession::KSyncSessionInfo Info;

// One obsolete slave that exists: where it came from, its own endpoint and
// its root as that endpoint reported it.
class KSyncSession::KSyncSessionInfo::SlaveObsolete {
 public:
  SlaveObsolete(const KSyncConfig::SlaveObsoleteSpec& spec, const KFileOps::Ptr& ops, const SyncObjectInfo::Ptr& info)
      : mSpec(spec), mFO(ops), mInfo(info) {}
  std::string GetRawURL() const { return mSpec.mRawURL; }
  const KFileOps::Ptr& GetFO() const { return mFO; }
  const SyncObjectInfo::Ptr& GetInfo() const { return mInfo; }

 private:
  KSyncConfig::SlaveObsoleteSpec mSpec;
  KFileOps::Ptr mFO;
  SyncObjectInfo::Ptr mInfo;
};

namespace {

// set-up failures: one text field
const long long kSetupBase = 185000;
const long long kSetupNumber = 901;
// the slave root could not be created (no fields)
const long long kInitDirBase = 52000;
const long long kInitDirNumber = 1;

const char kMasterBuild[] = "Getting master fileops failed";
const char kSlaveBuild[] = "Getting slave fileops failed";
const char kDumpBuild[] = "Getting dump fileops failed";

// The zero block fed into the zero-buffer context.
const size_t kZeroBlock = 65536;
const unsigned char gZeros[kZeroBlock] = {};

// A set-up failure: fired once engineering-only, handed back
// customer-visible (empty and invalid when the dictionary lacks the family).
std::shared_ptr<KEvent> Raise(int line, const std::string& text) {
  return KNotice::_CarryVariant(kSetupBase, KTranslationNone, kSetupNumber, ksyncsession::Origin(line), {text});
}

void Append(std::string& text, const char* part) {
  if (!text.empty()) text += ", ";
  text += part;
}

// A refusal of the run: the set-up failure with `text`, and the same text
// as the thread's error, which the run driver reports after it.
std::shared_ptr<KEvent> Refuse(int line, const char* operation, const std::string& text, const std::string& path) {
  KSyncError::_PushError(operation, text, -1, "KSyncSession", path, true);
  return Raise(line, text);
}

// The local path of a URL of the local back end ("/a", "file:///a"), or
// empty for any other kind.
std::string LocalPath(const std::string& url) {
  std::string path;
  const URLType type = url.empty() ? URL_TYPE_WEBDAV : KFileOps::DetermineURLType(url, &path);
  return type == URL_TYPE_LOCAL || type == URL_TYPE_FILE ? path : std::string();
}

// A path as the user gave it, with the resolved one when that differs.
std::string Shown(const std::string& given, const std::string& resolved) {
  std::string trimmed = given;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed == resolved ? trimmed : trimmed + " (" + resolved + ")";
}

const char kSourceBusy[] = "another run of this source is in progress";

}  // namespace

const evp_md_ctx_st* Info::GetZeroBufferSha1() {
  std::call_once(mZeroBufferOnce, [this] {
    std::shared_ptr<evp_md_ctx_st> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    kassert(context);
    EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
    for (int64_t left = std::max<int64_t>(mConfig->GetReadWriteBufferSize(), 0); left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<int64_t>(left, kZeroBlock));
      EVP_DigestUpdate(context.get(), gZeros, piece);
      left -= static_cast<int64_t>(piece);
    }
    mZeroBufferSha1 = std::move(context);
  });
  return mZeroBufferSha1.get();
}

std::shared_ptr<KEvent> Info::Initialize() {
  kassert(mConfig);
  KSyncConfig& config = *mConfig;

  mBlockingAPI = KBlockingAPIBoost::Create();
  {
    // The progress reporter reads the throttle and the caches (GetStats)
    // from its own thread, which runs from before set-up: they are set
    // under the work lock.
    std::shared_ptr<KSyncThrottle> throttle = KSyncThrottle::Create(config, mBlockingAPI);
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    mThrottle = std::move(throttle);
  }
  mReport = KSyncReport::_Create(config);

  mMasterFO = KFileOpsUtils::GetFileOps(config.GetMasterURL(), config.GetRawMasterURL(), mThrottle,
                                        KFileOps::COPY_MASTER, config);
  mSlaveFO =
      KFileOpsUtils::GetFileOps(config.GetSlaveURL(), config.GetRawSlaveURL(), mThrottle, KFileOps::COPY_SLAVE, config);
  mSignatureCache = nullptr;
  std::string failed;
  if (!mMasterFO) Append(failed, kMasterBuild);
  if (!mSlaveFO) Append(failed, kSlaveBuild);
  if (!config.GetDumpURL().empty()) {
    mMasterDumpFO =
        KFileOpsUtils::GetFileOps(config.GetDumpURL(), config.GetRawDumpURL(), mThrottle, KFileOps::COPY_DUMP, config);
    if (!mMasterDumpFO) Append(failed, kDumpBuild);
  }
  if (!failed.empty()) return Raise(__LINE__, failed);

  const uint32_t idle = static_cast<uint32_t>(std::max(config.GetThreadCount(), 0));
  {
    std::shared_ptr<Cache> masterCache = config.GetMasterCacheFops() ? Cache::_Create(mMasterFO, idle) : nullptr;
    std::shared_ptr<Cache> slaveCache = config.GetSlaveCacheFops() ? Cache::_Create(mSlaveFO, idle) : nullptr;
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    mMasterCache = std::move(masterCache);
    mSlaveCache = std::move(slaveCache);
  }

  const struct {
    KFileOps* ops;
    const char* field;
  } endpoints[] = {{mMasterFO.get(), "master fileops"},
                   {mSlaveFO.get(), "slave fileops"},
                   {mMasterDumpFO.get(), "master dump fileops"}};
  for (const auto& endpoint : endpoints) {
    if (!endpoint.ops || endpoint.ops->Initialize(*mShutdownFnList) == 0) continue;
    mSyncStats->UpdateErrorStats(KZadAzavError::TH_ERROR, 1, 0, 0, 0);
    return Raise(__LINE__, endpoint.field);
  }

  // Nothing is written before these: a refused run leaves master, slave and
  // manifests as they were.
  if (std::shared_ptr<KEvent> failure = InitializeRefusePair()) return failure;
  KSourceCache cache(config.GetCachePath(), config.GetCachePathObsolete(), config.GetCacheVolume(),
                     config.GetRawMasterURL(), config.GetRawMasterObsoleteURL(), "");
  // A cache another user controls is not used at all (nothing was made in it).
  if (!cache.Refusal().empty()) return Refuse(__LINE__, "prepare cache", cache.Refusal(), config.GetCachePath());
  if (std::shared_ptr<KEvent> failure = InitializeSourceLock(cache.ManifestLocation(), cache.ManifestBasename()))
    return failure;

  if (std::shared_ptr<KEvent> failure = InitializeSlaveAncestors()) return failure;
  if (std::shared_ptr<KEvent> failure = InitializeSlaveObsolete(*mShutdownFnList)) return failure;

  const bool webdav = mSlaveFO->GetSysInfo()->GetType() == URL_TYPE_WEBDAV;
  if ((webdav || config.GetSubfileMode() == 4) && config.GetSubfileActive()) {
    mSignatureCache = KSignatureCache::_GetInstance();
    if (mSignatureCache) {
      mSignatureCache->SetConfig(cache.SubfileLocation(), cache.SubfileTempLocation(), cache.SubfileTempInfixParanoia(),
                                 config.GetRawMasterURL(), "");
      // A root that is a file keeps its replacement's signatures beside its own.
      mSignatureCache->SetBesideRootName(_GetSignaturePath(GetRootTemporaryName()));
    }
  }
  if (InitializeManifest(cache.ManifestLocation(), cache.ManifestBasename()) != 0) return Raise(__LINE__, "manifest");
  return nullptr;
}

std::shared_ptr<KEvent> Info::InitializeSlaveAncestors() {
  if (!mConfig->GetCreateInitPath()) return nullptr;
  KOpResult::EventPtr kept;
  uint32_t retries = 0, extendedRetries = 0;
  bool ok = false;
  for (;;) {
    const KOpResult::Ptr result = mSlaveFO->InitializeDirectory();
    kept = result->GetEvent() && result->GetEvent()->IsValid() ? result->GetEvent() : nullptr;
    if (result->GetStatus() == 0) {
      ok = true;
      break;
    }
    if (!ShouldRetry(result->GetRetrySuggest(), retries, extendedRetries, "initialize directory")) break;
  }
  if (!ok && !kept)
    kept = KNotice::_BuildVariant(kInitDirBase, KTranslationNone, kInitDirNumber, ksyncsession::Origin(__LINE__), {});
  if (kept && kept->IsValid()) {
    kept->mEngineeringOnly = false;
    kept->Fire();
  }
  return nullptr;
}

std::shared_ptr<KEvent> Info::InitializeSlaveObsoleteSlaves(KShutdownFnList& shutdownFnList, SlaveObsoleteMap* slaves) {
  std::shared_ptr<KEvent> result;
  for (const KSyncConfig::SlaveObsoleteSpec& spec : mConfig->GetSlaveObsoletes()) {
    if (spec.mURL == mConfig->GetSlaveURL() || slaves->count(spec.mRawURL)) continue;
    std::shared_ptr<KEvent> failure;
    SyncObjectInfo::Ptr found;
    const KFileOps::Ptr ops = KFileOpsUtils::GetFileOps(spec.mURL, spec.mRawURL, mThrottle, KFileOps::COPY_SLAVE, *mConfig);
    std::string root;
    if (!ops) {
      failure = Raise(__LINE__, "slave obsolete ops");
    } else if (ops->Initialize(shutdownFnList) != 0) {
      failure = Raise(__LINE__, "slave obsolete ops initialize");
    } else if (!ops->GetSysInfo()->GetCanonicalPath("", &root)) {
      failure = Raise(__LINE__, "No slave obsolete IO path");
    } else {
      const SyncObjectInfo::Ptr info =
          std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_LOCALIZED_FULL, root);
      KOpResult::EventPtr event;
      if (GetAttributes(*ops, info, &found, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                        KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_OFF, &event) != 0)
        failure = event ? event : Raise(__LINE__, "slave obsolete attributes");
    }
    if (failure) {
      if (!result)
        result = failure;
      else
        result->AddChild(failure);
      continue;
    }
    if (found) slaves->emplace(spec.mRawURL, SlaveObsolete(spec, ops, found));
  }
  return result;
}

std::shared_ptr<KEvent> Info::InitializeSlaveObsolete(KShutdownFnList& shutdownFnList) {
  if (mConfig->GetDiffOnly() || mConfig->GetSlaveObsoletes().empty()) return nullptr;
  SlaveObsoleteMap slaves;
  std::shared_ptr<KEvent> collected = InitializeSlaveObsoleteSlaves(shutdownFnList, &slaves);
  std::shared_ptr<KEvent> result;
  std::string slaveRoot;
  if (!mSlaveFO->GetSysInfo()->GetCanonicalPath("", &slaveRoot)) result = Raise(__LINE__, "No slave IO path");
  SyncObjectInfo::Ptr slaveInfo;
  if (!result) {
    const SyncObjectInfo::Ptr root = std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_RELATIVE, "");
    KOpResult::EventPtr event;
    if (GetAttributes(*mSlaveFO, root, &slaveInfo, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                      KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_OFF, &event) != 0)
      result = event ? event : Raise(__LINE__, "slave attributes");
  }
  if (!result && collected && !slaveInfo && slaves.empty()) result = collected;
  if (!result && (slaveInfo ? 1 : 0) + slaves.size() >= 2) {
    std::string text;
    for (const auto& entry : slaves) {
      if (!text.empty()) text += " and ";
      text += "obsolete slave at " + entry.first;
    }
    if (slaveInfo) text += " and slave at " + mConfig->GetRawSlaveURL();
    text += " exist.";
    result = Raise(__LINE__, text);
  }
  if (!result && !slaves.empty()) {
    const SlaveObsolete& only = slaves.begin()->second;
    if (RenameItem(*only.GetFO(), only.GetInfo(), slaveRoot) < 0)
      result = Raise(__LINE__, "Failed moving obsolete slave " + only.GetRawURL() + " to " + slaveRoot);
  }
  if (result) mSyncStats->UpdateErrorStats(KZadAzavError::TH_ERROR, 1, 0, 0, 0);
  return result;
}

// ------------------------------------------------------------ refusals

std::string Info::_ResolvedLocalPath(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here)) return path;
    absolute = std::string(here) + "/" + absolute;
  }
  // The names that do not exist yet, innermost last, after the longest
  // leading part that does.
  std::string head = absolute;
  std::vector<std::string> missing;
  for (;;) {
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    char resolved[PATH_MAX];
    if (::realpath(head.c_str(), resolved)) {
      std::string out = resolved;
      for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        if (*name == "." || name->empty()) continue;
        if (*name == "..") {
          const size_t slash = out.rfind('/');
          out.erase(slash == 0 ? 1 : slash);
          continue;
        }
        if (out.back() != '/') out += '/';
        out += *name;
      }
      return out;
    }
    const size_t slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return absolute;
    missing.push_back(head.substr(slash + 1));
    head.erase(slash == 0 ? 1 : slash);
  }
}

int Info::_PathNesting(const std::string& inner, const std::string& outer) {
  if (inner == outer) return 1;
  if (outer == "/") return inner.size() > 1 && inner.front() == '/' ? 2 : 0;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/' ? 2
                                                                                                                : 0;
}

std::shared_ptr<KEvent> Info::InitializeRefusePair() {
  KSyncConfig& config = *mConfig;
  const std::string slaveGiven = LocalPath(config.GetSlaveURL());
  if (!slaveGiven.empty()) {
    const std::string slave = _ResolvedLocalPath(slaveGiven);
    std::vector<std::string> masters{config.GetMasterURL()};
    for (const KSyncConfig::MultiMasterSpec& source : config.GetMultiMasters()) masters.push_back(source.mMaster);
    for (const std::string& url : masters) {
      const std::string masterGiven = LocalPath(url);
      if (masterGiven.empty()) continue;
      const std::string master = _ResolvedLocalPath(masterGiven);
      const std::string shownMaster = Shown(masterGiven, master), shownSlave = Shown(slaveGiven, slave);
      std::string text;
      if (_PathNesting(slave, master) == 1)
        text = "master " + shownMaster + " and slave " + shownSlave + " are the same folder";
      else if (_PathNesting(slave, master) == 2)
        text = "slave " + shownSlave + " lies inside master " + shownMaster;
      else if (_PathNesting(master, slave) == 2)
        text = "master " + shownMaster + " lies inside slave " + shownSlave;
      if (!text.empty()) return Refuse(__LINE__, "check master and slave", text, slaveGiven);
    }
  }

  // A slave filter wraps one file's data in an image: its master is a file.
  if (config.GetSlaveFilterConfig().IsValid()) {
    const SyncObjectInfo::Ptr root = std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_RELATIVE, "");
    SyncObjectInfo::Ptr found;
    if (GetAttributes(*mMasterFO, root, &found, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                      KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_OFF, nullptr) == 0 &&
        found && found->GetType() == SYNCITEM_TYPE_DIRECTORY) {
      return Refuse(__LINE__, "check slave filter", "the slave filter needs a file master, and the master is a directory",
                    "");
    }
  }
  return nullptr;
}

std::shared_ptr<KEvent> Info::InitializeSourceLock(const kstring& location, const kstring& basename) {
  // Without a cache the run keeps no manifests, so there is nothing to guard.
  if (location.empty()) return nullptr;
  const kstring path = ManifestPrefix(location, basename) + KSyncManifest::_lockSuffix;
  // The manifest folder is the cache's, private to its owner like every
  // manifest folder; in one another user controls nothing is made (the
  // manifest set-up refuses it).
  std::string problem;
  if (KCachePaths::WalkCacheFolder(location, true, problem) != 0) {
    ksyncsession::Debug(__LINE__, "No lock of the source's manifests at " + path + ": " + problem);
    return nullptr;
  }
  const int fd = KSyncLocalFile::Lock(path, " source lock");
  if (fd == KSyncLocalFile::kLockBusy) return Refuse(__LINE__, "lock source", kSourceBusy, path);
  // A lock file that cannot be made (a cache folder not writable by this
  // user) does not stop a run that writes no manifest; the manifest set-up
  // reports what it cannot do itself.
  if (fd < 0) {
    ksyncsession::Debug(__LINE__, "No lock of the source's manifests at " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  mSourceLockFd = fd;
  return nullptr;
}
