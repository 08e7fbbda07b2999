// The remap layer's entries, routing and endpoint operations.
#include "zadazav/fileops/layers/KRemapOps.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert.h"
#include "platform/path/KPath.h"
#include "zadazav/fileops/layers/KRejectAllOps.h"
#include "zadazav/fileops/layers/KRemapOpSession.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("fileops/remap");

// Refused entries and set-up: 290000 + 43.
const long long kRemapErrorBase = 290000;
const long long kRemapError = 43;

const char kSlash = '/';

void Refuse(const std::string& path, const std::string& message, int line) {
  KNotice::_FireVariant(kRemapErrorBase, KTranslationNone, kRemapError, KNoticeOrigin(gEventId, "KRemapOps", line),
                        {path, message});
}

// A component that is empty, "." or "..": the joined tree would name
// something outside its entries.
bool HasBadComponent(const std::string& path) {
  if (path.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(kSlash, start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

// ---- system info: entries ---------------------------------------------------------------

KRemapOpSysInfo::KRemapOpSysInfo(std::shared_ptr<KSyncThrottle> throttle, KSynthesizeOpResult::FailureHook hook)
    : KOpSysInfo("", ""),
      mRootEntry(mRelativeMap.end()),
      mHasRoot(false),
      mFailureFn(hook),
      mSynthesize(hook),
      mThrottle(std::move(throttle)) {}

KRemapOpSysInfo::Ptr KRemapOpSysInfo::_Create(std::shared_ptr<KSyncThrottle> throttle,
                                              KSynthesizeOpResult::FailureHook hook) {
  return Ptr(new KRemapOpSysInfo(std::move(throttle), std::move(hook)));
}

int KRemapOpSysInfo::AddEntry(const std::string& path, KFileOps::Ptr ops, Synthetic synthetic) {
  if (!path.empty() && path[0] == kSlash) {
    Refuse(path, std::string("Remap relative path starts with ") + kSlash, __LINE__);
    return -1;
  }
  if (HasBadComponent(path)) {
    Refuse(path, "Remap relative path has an empty, \".\" or \"..\" component", __LINE__);
    return -1;
  }
  if (!ops) {
    Refuse(path, "Remap no ops", __LINE__);
    return -1;
  }
  auto inserted = mRelativeMap.insert(std::make_pair(path, PathEntry{path, std::move(ops), synthetic}));
  if (!inserted.second) {
    Refuse(path, "Remap duplicate path", __LINE__);
    return -1;
  }
  if (path.empty()) {
    mRootEntry = inserted.first;
    mHasRoot = true;
  }
  return 0;
}

int KRemapOpSysInfo::Initialize(KFileOps& remap, KShutdownFnList& shutdownList) {
  if (mRelativeMap.empty()) {
    Refuse("", "Remap no relative paths", __LINE__);
    return -1;
  }
  int result = 0;
  const KOpSysInfo::Ptr first = mRelativeMap.begin()->second.mOps->GetSysInfo();
  for (auto it = mRelativeMap.begin(); it != mRelativeMap.end() && result == 0; ++it) {
    const KOpSysInfo::Ptr info = it->second.mOps->GetSysInfo();
    result = it->second.mOps->Initialize(shutdownList);
    if (result != 0) {
      Refuse(it->first, "Remap initialize failed", __LINE__);
      break;
    }
    if (info->IsRemoteNetworkFileStore() != first->IsRemoteNetworkFileStore() ||
        info->GetSlashChar() != first->GetSlashChar() ||
        (info->GetSupportedProps() & _mPropertyMatch) != (first->GetSupportedProps() & _mPropertyMatch)) {
      Refuse(it->first, "Remap parameter mismatch", __LINE__);
      result = -1;
    }
  }
  if (result == 0 && !mHasRoot) {
    KFileOps::Ptr root = std::make_shared<KRejectAllOps>(
        "", "", first->IsRemoteNetworkFileStore(), first->GetSlashChar(), first->GetType(),
        first->GetSupportedProps(), mThrottle, remap.GetCopy(), mFailureFn);
    result = AddEntry("", root, SYNTHETIC_FULL);
  }
  kassert(result != 0 || mHasRoot);
  return result;
}

// ---- system info: routing ---------------------------------------------------------------

std::shared_ptr<KRemapOpSysInfo::PathInfo> KRemapOpSysInfo::GetPathInfo(const std::string& path, Get get) const {
  const RelativeMap::const_iterator start = mRelativeMap.lower_bound(path);
  RelativeMap::const_iterator i = start;
  while (i != mRelativeMap.end() && KPath::_CommonAncestor(path, i->first, kSlash) != i->first) ++i;
  kassert_msg(i != mRelativeMap.end(), "i != mRelativeMap.end()");
  auto info = std::make_shared<PathInfo>();
  info->mEntry = i;
  info->mRelativePath = i->first;
  info->mOps = i->second.mOps;
  info->mUniquePath = KPath::_UniquePart(path, i->first, kSlash);
  const bool below =
      GetChildren(path, start, get == GET_SPECIAL_CHILDREN ? &info->mSpecialChildren : nullptr);
  info->mSynthetic = i->second.mSynthetic;
  if (info->mSynthetic == SYNTHETIC_NONE && !info->mUniquePath.empty() && below)
    info->mSynthetic = SYNTHETIC_PARTIAL;
  return info;
}

bool KRemapOpSysInfo::GetChildren(const std::string& path, RelativeMap::const_iterator start,
                                  std::shared_ptr<SpecialChildren>* out) const {
  if (out) *out = std::make_shared<SpecialChildren>();
  bool any = false;
  std::string previous;
  for (RelativeMap::const_iterator it = start; it != mRelativeMap.begin();) {
    --it;
    std::string child;
    if (!KPath::_IsDescendant(path, it->first, kSlash, &child)) break;
    const bool first = !any;
    any = true;
    if (!out) break;
    if (first || child != previous) {
      const Synthetic synthetic = it->second.mSynthetic == SYNTHETIC_FULL ? SYNTHETIC_FULL : SYNTHETIC_PARTIAL;
      auto result = (*out)->insert(std::make_pair(
          child, PathEntry{AppendPath(SyncObjectInfo::PATH_RELATIVE, path, child), it->second.mOps, synthetic}));
      kassert_msg(result.second, "result.second");
      previous = child;
    }
  }
  return any;
}

SyncObjectInfo::Ptr KRemapOpSysInfo::_ChangePath(const SyncObjectInfo::Ptr& info, const std::string& path) {
  if (info->GetPath() == path) return info;
  return std::make_shared<SyncObjectInfo>(info->GetType(), SyncObjectInfo::PATH_RELATIVE, path,
                                          info->GetProperties());
}

// ---- system info: facts and pass-through ------------------------------------------------

const KOpSysInfo& KRemapOpSysInfo::First() const {
  kassert_msg(!mRelativeMap.empty(), "!mRelativeMap.empty()");
  return *mRelativeMap.begin()->second.mOps->GetSysInfo();
}

bool KRemapOpSysInfo::IsRemoteNetworkFileStore() const { return First().IsRemoteNetworkFileStore(); }
char KRemapOpSysInfo::GetSlashChar() const { return First().GetSlashChar(); }
URLType KRemapOpSysInfo::GetType() const { return First().GetType(); }
int64_t KRemapOpSysInfo::GetSupportedProps() const { return First().GetSupportedProps(); }

bool KRemapOpSysInfo::GetCanonicalPath(const std::string& path, std::string* out) const {
  const std::shared_ptr<PathInfo> info = GetPathInfo(path, GET_PATH_ONLY);
  return info->mOps->GetSysInfo()->GetCanonicalPath(info->mUniquePath, out);
}

bool KRemapOpSysInfo::GetAddressablePaths(const std::string& path, std::vector<std::string>* out) const {
  const std::shared_ptr<PathInfo> info = GetPathInfo(path, GET_PATH_ONLY);
  bool ok = info->mOps->GetSysInfo()->GetAddressablePaths(info->mUniquePath, out);
  if (ok && !out) return true;
  kassert(mHasRoot);
  // The outermost real entry above the covering one (directories come before
  // their descendants when walking back from the root).
  RelativeMap::const_iterator outer = mRelativeMap.end();
  for (RelativeMap::const_iterator it = mRootEntry; it != info->mEntry;) {
    if (it->second.mSynthetic != SYNTHETIC_FULL && KPath::_IsDescendant(it->first, path, kSlash)) {
      outer = it;
      break;
    }
    kassert_msg(it != mRelativeMap.begin(), "ancestor->first != mRelativeMap.begin()->first");
    --it;
  }
  if (outer != mRelativeMap.end()) {
    std::vector<std::string> more;
    const bool found = outer->second.mOps->GetSysInfo()->GetAddressablePaths(
        KPath::_UniquePart(path, outer->first, kSlash), out ? &more : nullptr);
    ok = ok || found;
    if (ok && out) out->insert(out->end(), more.begin(), more.end());
  }
  return ok;
}

bool KRemapOpSysInfo::GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length) {
  const std::shared_ptr<PathInfo> route = GetPathInfo(info->GetPath(), GET_PATH_ONLY);
  if (!route->mOps) return false;
  return route->mOps->GetInexpensiveHash(_ChangePath(info, route->mUniquePath), length);
}

SyncObjectInfo::Ptr KRemapOpSysInfo::FilterInfo(const KSyncConfig& config, const KFileOps& master,
                                                const KFileOps& slave, KFileOps::FilterAction action,
                                                KFileOps::Copy copy, SyncObjectInfo::Ptr info) {
  kassert_msg(info->GetPathType() == SyncObjectInfo::PATH_RELATIVE,
              "info->GetPathType() == SyncObjectInfo::PATH_RELATIVE");
  const std::shared_ptr<PathInfo> route = GetPathInfo(info->GetPath(), GET_PATH_ONLY);
  if (!route->mOps) return info;
  const SyncObjectInfo::Ptr given = _ChangePath(info, route->mUniquePath);
  const SyncObjectInfo::Ptr returned = route->mOps->FilterInfo(config, master, slave, action, copy, given);
  if (returned == given || !returned) return info;
  return _ChangePath(returned, AppendPath(SyncObjectInfo::PATH_RELATIVE, route->mRelativePath, returned->GetPath()));
}

KFileOpSession::Ptr KRemapOpSysInfo::CreateSession(SyncObjectInfo::Ptr info) {
  kassert_msg(info->GetPathType() == SyncObjectInfo::PATH_RELATIVE,
              "objInfoArg->GetPathType() == SyncObjectInfo::PATH_RELATIVE");
  const std::shared_ptr<PathInfo> route = GetPathInfo(info->GetPath(), GET_SPECIAL_CHILDREN);
  KFileOpSession::Ptr inner = route->mOps->CreateSession(_ChangePath(info, route->mUniquePath));
  if (!inner) return nullptr;
  return std::make_shared<KRemapOpSession>(shared_from_this(), inner, *route, mFailureFn);
}

KOpResult::Ptr KRemapOpSysInfo::InitializeDirectory() {
  KOpResult::Ptr result;
  for (const auto& entry : mRelativeMap) {
    KOpResult::Ptr current;
    if (entry.second.mSynthetic == SYNTHETIC_NONE) current = entry.second.mOps->InitializeDirectory();
    if (!result || result->GetStatus() == 0) {
      result = current;
    } else if (current && current->GetEvent() && result->GetEvent()) {
      result->GetEvent()->AddChild(current->GetEvent());
    }
  }
  if (!result) return mSynthesize.Result("InitializeDirectory", "remap root", "");
  return result;
}

// ---- endpoint -----------------------------------------------------------------------------

KRemapOps::KRemapOps(std::shared_ptr<KSyncThrottle> throttle, Copy copy, KSynthesizeOpResult::FailureHook hook)
    : KFileOps("", "", throttle, copy), mSysInfo(KRemapOpSysInfo::_Create(throttle, std::move(hook))) {}

int KRemapOps::AddEntry(const std::string& path, KFileOps::Ptr ops) {
  const int result = mSysInfo->AddEntry(path, ops, KRemapOpSysInfo::SYNTHETIC_NONE);
  if (result != -1) AddChild(ops);
  return result;
}
