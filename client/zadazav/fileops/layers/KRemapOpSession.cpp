/*
 * Reads through an inner session and reports what it finds under joined-tree paths. The synthetic
 * state taken from the PathInfo decides whether the inner session is asked, asked with a directory
 * made up if it finds nothing, or not asked at all. Both reads follow that choice; Remap then
 * translates the paths, and listings end with the special children. Changes never get here, as the
 * read-only base refuses them.
 */
#include "zadazav/fileops/layers/KRemapOpSession.h"

#include "platform/kassert.h"

KRemapOpSession::KRemapOpSession(KRemapOpSysInfo::Ptr sysInfo, KFileOpSession::Ptr inner,
                                 const KRemapOpSysInfo::PathInfo& pathInfo, KSynthesizeOpResult::FailureHook hook)
    : KReadOnlyOpSession(std::move(inner), KSynthesizeReadOnlyResult(std::move(hook))),
      mSysInfo(std::move(sysInfo)),
      mRelativePath(pathInfo.mRelativePath),
      mSynthetic(pathInfo.mSynthetic),
      mSpecialChildren(pathInfo.mSpecialChildren) {
  // The listing code dereferences the map without a test, so it must exist even when it is empty.
  kassert_msg(mSpecialChildren, "pathInfo.mSpecialChildren");
}

std::string KRemapOpSession::Remap(const std::string& path) const {
  return mSysInfo->AppendPath(SyncObjectInfo::PATH_RELATIVE, mRelativePath, path);
}

// The info must not be null; both callers test it first. Its path must be relative, since it is
// joined onto mRelativePath.
SyncObjectInfo::Ptr KRemapOpSession::Remap(const SyncObjectInfo::Ptr& info) const {
  kassert_msg(info->GetPathType() == SyncObjectInfo::PATH_RELATIVE,
              "info->GetPathType() == SyncObjectInfo::PATH_RELATIVE");
  return KRemapOpSysInfo::_ChangePath(info, Remap(info->GetPath()));
}

KOpResultGetAttribute::Ptr KRemapOpSession::GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog,
                                                          AttributesHashes hashes, IncludeProps includeProps,
                                                          Compress compress) {
  KOpResultGetAttribute::Ptr result;
  if (mSynthetic == KRemapOpSysInfo::SYNTHETIC_NONE) {
    result = mWrapped->GetAttributes(notFoundOk, doNotLog, hashes, includeProps, compress);
  } else if (mSynthetic == KRemapOpSysInfo::SYNTHETIC_PARTIAL) {
    // Missing is made acceptable whatever the caller asked, so that it comes back as status 0 with
    // the not-found mark. The next line drops that result and a directory is made up instead; a
    // real failure keeps its status and is returned.
    result = mWrapped->GetAttributes(NOT_FOUND_OK_ON, doNotLog, hashes, includeProps, compress);
    if (result && result->GetStatus() == 0 && result->GetNotFound()) result.reset();
  }
  if (result) {
    if (result->GetStatus() == 0 && result->GetSyncObjectInfo())
      result->SetSyncObjectInfo(Remap(result->GetSyncObjectInfo()));
    return result;
  }
  // A directory made up for the path.  No source holds a mode for it: its
  // zero is no mode to give a folder (one made stays as any new folder is,
  // and one there keeps its own, the slave root's included).
  SyncObjectProperties::Ptr props = SyncObjectProperties::_GetDefault();
  props->SetUnstated(SYNCPROP_MODE);
  auto made = std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, mSyncObjectInfo->GetPathType(),
                                               Remap(mSyncObjectInfo->GetPath()), props);
  return std::make_shared<KOpResultGetAttribute>(true, 0, OP_RETRY_NONE, made, nullptr);
}

KOpResultGetDirectoryListing::Ptr KRemapOpSession::GetDirectoryListing(ListingCallback callback,
                                                                       NotFoundOk notFoundOk, DoNotLog doNotLog,
                                                                       AttributesHashes hashes,
                                                                       IncludeProps includeProps, Compress compress) {
  // Captures the callback by reference, so it may be called only while this method runs.
  const ListingCallback filtered = [this, &callback](const std::string& name, const SyncObjectInfo::Ptr& info) {
    GetDirListingEntry(callback, name, info);
  };
  KOpResultGetDirectoryListing::Ptr result;
  if (mSynthetic == KRemapOpSysInfo::SYNTHETIC_NONE) {
    result = mWrapped->GetDirectoryListing(filtered, notFoundOk, doNotLog, hashes, includeProps, compress);
  } else if (mSynthetic == KRemapOpSysInfo::SYNTHETIC_PARTIAL) {
    result = mWrapped->GetDirectoryListing(filtered, NOT_FOUND_OK_ON, doNotLog, hashes, includeProps, compress);
    if (result && result->GetStatus() == 0 && result->GetNotFound()) result.reset();
  }
  if (!result) result = std::make_shared<KOpResultGetDirectoryListing>(true, 0, OP_RETRY_NONE, nullptr);
  // Special children follow the inner entries, and only on success. If the inner session lists a
  // and b, and b is a special child, the callback gets a, then b once from the map.
  if (result->GetStatus() == 0 && callback) {
    for (const auto& child : *mSpecialChildren)
      callback(child.first, std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_NOT_YET_KNOWN,
                                                             SyncObjectInfo::PATH_RELATIVE, child.second.mPath));
  }
  return result;
}

void KRemapOpSession::GetDirListingEntry(const ListingCallback& callback, const std::string& name,
                                         const SyncObjectInfo::Ptr& info) const {
  // Without this the name would be reported twice, as GetDirectoryListing adds the special child
  // itself.
  if (mSpecialChildren->count(name)) return;
  if (callback) callback(name, info ? Remap(info) : info);
}
