#include "zadazav/fileops/KOpResult.h"

#include <cstring>

#include "platform/kassert.h"

// ---- statistics -------------------------------------------------------------

void KSyncItemStats::AddStorageUsedBytes(uint64_t bytes) {
  if (bytes == 0) return;
  if (mStorageUsedBytes < 0) mStorageUsedBytes = 0;
  mStorageUsedBytes += static_cast<int64_t>(bytes);
}

void KSyncItemStats::Sum(const KSyncItemStats& other) {
  if (other.mStorageUsedBytes >= 0) AddStorageUsedBytes(static_cast<uint64_t>(other.mStorageUsedBytes));
  AddStorageChangedPaddedBytes(other.mStorageChangedPaddedBytes);
  AddClientUsed(other.mClientUsed);
}

// ---- results ------------------------------------------------------------------

KOpResult::KOpResult(bool complete, int32_t status, KOpRetrySuggest suggest, KSyncItemStats::Ptr stats, EventPtr event)
    : mComplete(complete),
      mOnlyAttributesFailed(false),
      mStatus(status),
      mRetrySuggest(suggest),
      mStats(stats ? std::move(stats) : std::make_shared<KSyncItemStats>()),
      mEvent(std::move(event)) {}

KOpResult::KOpResult(bool complete, int32_t status, KOpRetrySuggest suggest, KSyncItemStats::Ptr stats)
    : KOpResult(complete, status, suggest, std::move(stats), EventPtr()) {}

KOpResult::KOpResult(bool complete, int32_t status, KOpRetrySuggest suggest, EventPtr event)
    : KOpResult(complete, status, suggest, KSyncItemStats::Ptr(), std::move(event)) {}

KOpResult::KOpResult(bool complete, int32_t status, KOpRetrySuggest suggest)
    : KOpResult(complete, status, suggest, KSyncItemStats::Ptr(), EventPtr()) {}

KOpResult::KOpResult(KSyncItemStats::Ptr stats) : KOpResult(true, 0, OP_RETRY_NONE, std::move(stats), EventPtr()) {}

KOpResult::KOpResult(EventPtr event) : KOpResult(true, -1, OP_RETRY_NEVER, KSyncItemStats::Ptr(), std::move(event)) {}

KOpResult::~KOpResult() {}

KOpResultGetAttribute::KOpResultGetAttribute(bool complete, int32_t status, KOpRetrySuggest suggest,
                                             SyncObjectInfo::Ptr info, EventPtr event)
    : KOpResult(complete, status, suggest, std::move(event)), mInfo(std::move(info)), mNotFound(false) {}

KOpResultGetAttribute::KOpResultGetAttribute(EventPtr event) : KOpResult(std::move(event)), mNotFound(false) {}

SyncObjectProperties::Ptr KOpResultGetAttribute::GetProps() const {
  return mInfo ? mInfo->GetProperties() : SyncObjectProperties::Ptr();
}

MetaDataMapPtr KOpResultGetAttribute::GetMetaData() const {
  SyncObjectProperties::Ptr props = GetProps();
  return props ? props->GetMetaData() : MetaDataMapPtr();
}

void KOpResultGetAttribute::GetStructStat(struct stat& st) const {
  SyncObjectProperties::Ptr props = GetProps();
  if (props) {
    props->GetStructStat(&st);
  } else {
    std::memset(&st, 0, sizeof st);
  }
}

bool KOpResultGetAttribute::GetSane() const {
  if (!KOpResult::GetSane()) return false;
  if (GetComplete() && GetRetrySuggest() == OP_RETRY_NONE && !mNotFound) {
    return mInfo && mInfo->GetType() != SYNCITEM_TYPE_INVALID;
  }
  return true;
}

KOpResultGetDirectoryListing::KOpResultGetDirectoryListing(bool complete, int32_t status, KOpRetrySuggest suggest,
                                                           EventPtr event)
    : KOpResult(complete, status, suggest, std::move(event)), mNotFound(false) {}

KOpResultGetDirectoryListing::KOpResultGetDirectoryListing(EventPtr event)
    : KOpResult(std::move(event)), mNotFound(false) {}

KOpResultGetFile::KOpResultGetFile(bool complete, int32_t status, KOpRetrySuggest suggest, DataPtr data, int64_t length,
                                   int64_t offset, EventPtr event)
    : KOpResult(complete, status, suggest, std::move(event)),
      mData(std::move(data)),
      mLength(length),
      mOffset(offset) {}

KOpResultGetFile::KOpResultGetFile(EventPtr event) : KOpResult(std::move(event)), mLength(0), mOffset(0) {}

KOpResultHashFile::KOpResultHashFile(const std::string& hash, int64_t hashedLength, KSyncItemStats::Ptr stats)
    : KOpResult(true, 0, OP_RETRY_NONE, std::move(stats), EventPtr()), mHash(hash), mHashedLength(hashedLength) {}

KOpResultHashFile::KOpResultHashFile(KSyncItemStats::Ptr stats, KOpRetrySuggest suggest, EventPtr event)
    : KOpResult(true, -1, suggest, std::move(stats), event), mHashedLength(-1) {
  kassert(event);
}

KOpResultHashFile::KOpResultHashFile(EventPtr event) : KOpResult(std::move(event)), mHashedLength(0) {}

KOpResultCreateDirectory::KOpResultCreateDirectory(bool complete, int32_t status, KOpRetrySuggest suggest,
                                                   bool alreadyExisted, EventPtr event)
    : KOpResult(complete, status, suggest, std::move(event)), mAlreadyExisted(alreadyExisted) {}

KOpResultCreateDirectory::KOpResultCreateDirectory(EventPtr event)
    : KOpResult(std::move(event)), mAlreadyExisted(false) {}

KOpResultIsDirectoryWritable::KOpResultIsDirectoryWritable(bool complete, int32_t status, KOpRetrySuggest suggest,
                                                           bool writable, EventPtr event)
    : KOpResult(complete, status, suggest, std::move(event)), mWritable(writable) {}

KOpResultIsDirectoryWritable::KOpResultIsDirectoryWritable(EventPtr event)
    : KOpResult(std::move(event)), mWritable(false) {}

KEventToOpResult::operator std::shared_ptr<KOpResult>() const { return std::make_shared<KOpResult>(mEvent); }
KEventToOpResult::operator std::shared_ptr<KOpResultGetAttribute>() const {
  return std::make_shared<KOpResultGetAttribute>(mEvent);
}
KEventToOpResult::operator std::shared_ptr<KOpResultGetDirectoryListing>() const {
  return std::make_shared<KOpResultGetDirectoryListing>(mEvent);
}
KEventToOpResult::operator std::shared_ptr<KOpResultGetFile>() const {
  return std::make_shared<KOpResultGetFile>(mEvent);
}
KEventToOpResult::operator std::shared_ptr<KOpResultHashFile>() const {
  return std::make_shared<KOpResultHashFile>(mEvent);
}
KEventToOpResult::operator std::shared_ptr<KOpResultCreateDirectory>() const {
  return std::make_shared<KOpResultCreateDirectory>(mEvent);
}
KEventToOpResult::operator std::shared_ptr<KOpResultIsDirectoryWritable>() const {
  return std::make_shared<KOpResultIsDirectoryWritable>(mEvent);
}

// ---- refusal builder ------------------------------------------------------------

const KSynthesizeOpResult::FailureHook KSynthesizeOpResult::_BoundDesireFailure = &KSynthesizeOpResult::_DesireFailure;

KSynthesizeOpResult::~KSynthesizeOpResult() {}

KEventToOpResult KSynthesizeOpResult::Result(const std::string& operation, const std::string& path,
                                             const std::string& message) const {
  if (mFailureHook) {
    std::string text = operation + " " + path;
    if (!message.empty()) text += " " + message;
    mFailureHook(text);
  }
  return KEventToOpResult(CreateEvent(operation, path, message));
}

void KSynthesizeOpResult::_DesireFailure(const std::string& text) {
  kdesire_fail("0", KASSERT_FILE, __LINE__, __func__, 0);
}
