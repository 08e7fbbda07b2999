// The metadata layer: gives chosen items of the master tree the fixed
// metadata properties of the configured metadata operations.  Every object
// info that leaves the stack through an attribute fetch or a directory listing
// gets the operations of its path written into its metadata map, and the
// layer reports metadata as supported so that the values are compared and
// copied like any other metadata.  Everything else passes through.
#pragma once
#include <memory>
#include <string>

#include "zadazav/fileops/layers/KDelegateOps.h"
#include "zadazav/fileops/meta/KMetaOpsConfig.h"

// The wrapped facts with the metadata bit added; holds the layer's copy of
// the operation table.
class KMetaOpSysInfo : public KDelegateOpSysInfo {
 public:
  typedef std::shared_ptr<KMetaOpSysInfo> Ptr;

  KMetaOpSysInfo(KOpSysInfo::Ptr wrapped, const KMetaOpsConfig& config)
      : KDelegateOpSysInfo(std::move(wrapped)), mConfig(config) {}

  int64_t GetSupportedProps() const override;

  // The operations of exactly this path, or the empty set.
  const KMetaOpsConfig::OpSet& GetProps(const std::string& path) const { return mConfig.Get(path); }

 private:
  const KMetaOpsConfig mConfig;
};

class KMetaOpSession : public KDelegateOpSession {
 public:
  KMetaOpSession(KFileOpSession::Ptr wrapped, KMetaOpSysInfo::Ptr sysInfo)
      : KDelegateOpSession(std::move(wrapped)), mSysInfo(std::move(sysInfo)) {}

  // The wrapped result itself, its object info adjusted (whatever it says).
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog, AttributesHashes hashes,
                                           IncludeProps includeProps, Compress compress) override;
  // Each entry is adjusted before the caller's callback sees it.
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk notFoundOk,
                                                        DoNotLog doNotLog, AttributesHashes hashes,
                                                        IncludeProps includeProps, Compress compress) override;

  void GetDirListingEntry(const ListingCallback& callback, const std::string& name,
                          const SyncObjectInfo::Ptr& info) const;
  // Writes the operations of the info's path into its metadata map, in
  // place; an info without properties or map is left alone.
  void AdjustMetaData(const SyncObjectInfo::Ptr& info) const;

 private:
  KMetaOpSysInfo::Ptr mSysInfo;
};

class KMetaOps : public KDelegateOps {
 public:
  KMetaOps(KFileOps::Ptr wrapped, const KMetaOpsConfig& config)
      : KDelegateOps(std::move(wrapped)), mSysInfo(std::make_shared<KMetaOpSysInfo>(mWrapped->GetSysInfo(), config)) {}

  KOpSysInfo::Ptr GetSysInfo() const override { return mSysInfo; }
  // The wrapped endpoint's session behind a metadata session; null when the
  // wrapped endpoint makes none.
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override;

 private:
  KMetaOpSysInfo::Ptr mSysInfo;
};
