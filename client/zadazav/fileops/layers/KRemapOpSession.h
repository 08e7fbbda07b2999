// The session of the remap layer (KRemapOps.h): one per object of the joined
// tree, over the session that the covering entry's endpoint made for the
// object's path inside it.  Reads pass to that session; every change is
// refused by the read-only base (event 280003).  Attributes and listings are
// its own: they make up the synthetic directories, add the entries that lie
// below the object to listings (as not-yet-known objects), and map every
// object the inner session reports back into the joined tree.
#pragma once
#include <memory>
#include <string>

#include "zadazav/fileops/layers/KReadOnlyOps.h"
#include "zadazav/fileops/layers/KRemapOps.h"

class KRemapOpSession : public KReadOnlyOpSession {
 public:
  // The PathInfo must carry a special-children map.
  KRemapOpSession(KRemapOpSysInfo::Ptr sysInfo, KFileOpSession::Ptr inner, const KRemapOpSysInfo::PathInfo& pathInfo,
                  KSynthesizeOpResult::FailureHook hook);

  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog, AttributesHashes hashes,
                                           IncludeProps includeProps, Compress compress) override;
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk notFoundOk,
                                                        DoNotLog doNotLog, AttributesHashes hashes,
                                                        IncludeProps includeProps, Compress compress) override;

  // Drops an entry named like a special child; passes the rest, mapped back.
  void GetDirListingEntry(const ListingCallback& callback, const std::string& name,
                          const SyncObjectInfo::Ptr& info) const;
  // An endpoint path (or object) in the joined tree.
  std::string Remap(const std::string& path) const;
  SyncObjectInfo::Ptr Remap(const SyncObjectInfo::Ptr& info) const;

  KRemapOpSysInfo::Synthetic GetSynthetic() const { return mSynthetic; }

 private:
  KRemapOpSysInfo::Ptr mSysInfo;
  std::string mRelativePath;
  KRemapOpSysInfo::Synthetic mSynthetic;
  std::shared_ptr<KRemapOpSysInfo::SpecialChildren> mSpecialChildren;
};
