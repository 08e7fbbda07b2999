/*
 * Stamps configured metadata values onto object infos on their way back from a wrapped endpoint.
 * CreateSession puts a KMetaOpSession over the wrapped session; its attribute fetch and its
 * listing let the delegate base do the reading and send the infos through AdjustMetaData. Sessions
 * share the endpoint's mSysInfo, which holds the operation table that is looked up by path.
 */
#include "zadazav/fileops/layers/KMetaOps.h"

#include "KCommandFramework/events/KEventPublisher.h"

namespace {
// The layer raises nothing of its own; the component names it in debug settings.
[[maybe_unused]] short gEventId = KEventPublisher::_FindOrCreateComponent("fileops/meta");
}  // namespace

int64_t KMetaOpSysInfo::GetSupportedProps() const { return mWrapped->GetSupportedProps() | SYNCPROP_META; }

KFileOpSession::Ptr KMetaOps::CreateSession(SyncObjectInfo::Ptr info) {
  KFileOpSession::Ptr wrapped = mWrapped->CreateSession(info);
  if (!wrapped) return KFileOpSession::Ptr();
  return std::make_shared<KMetaOpSession>(wrapped, mSysInfo);
}

KOpResultGetAttribute::Ptr KMetaOpSession::GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog,
                                                         AttributesHashes hashes, IncludeProps includeProps,
                                                         Compress compress) {
  KOpResultGetAttribute::Ptr result =
      KDelegateOpSession::GetAttributes(notFoundOk, doNotLog, hashes, includeProps, compress);
  if (result) AdjustMetaData(result->GetSyncObjectInfo());
  return result;
}

KOpResultGetDirectoryListing::Ptr KMetaOpSession::GetDirectoryListing(ListingCallback callback, NotFoundOk notFoundOk,
                                                                      DoNotLog doNotLog, AttributesHashes hashes,
                                                                      IncludeProps includeProps, Compress compress) {
  // Holds its own copy of the callback but a bare this, so the session must outlive any call of
  // the lambda.
  ListingCallback adjusting = [this, callback](const std::string& name, const SyncObjectInfo::Ptr& info) {
    GetDirListingEntry(callback, name, info);
  };
  return KDelegateOpSession::GetDirectoryListing(adjusting, notFoundOk, doNotLog, hashes, includeProps, compress);
}

void KMetaOpSession::GetDirListingEntry(const ListingCallback& callback, const std::string& name,
                                        const SyncObjectInfo::Ptr& info) const {
  AdjustMetaData(info);
  if (callback) callback(name, info);
}

// Overwrites a value already stored under an operation's name and leaves other names alone: with
// the operation a=1, a map {a=0, b=2} becomes {a=1, b=2}.
void KMetaOpSession::AdjustMetaData(const SyncObjectInfo::Ptr& info) const {
  if (!info) return;
  const SyncObjectProperties::Ptr& props = info->GetProperties();
  if (!props) return;
  const MetaDataMapPtr& metaData = props->GetMetaData();
  if (!metaData) return;
  for (const KMetaOpsConfig::Op& op : mSysInfo->GetProps(info->GetPath())) {
    (*metaData)[op.GetName()] = op.GetValue();
  }
}
