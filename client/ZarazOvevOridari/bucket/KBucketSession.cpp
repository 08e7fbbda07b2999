#include "ZarazOvevOridari/bucket/KBucketSession.h"

#include "ZarazOvevOridari/bucket/KBucketWorker.h"

KBucketSession::KBucketSession(const std::string& type, KBucketWorker& worker)
    : mLocalId(worker.AllocBucket(type)), mType(type), mWorker(worker) {}

bool KBucketSession::UpdateData(const KBucketData& data, uint64_t createTs) {
  return mWorker.UpdateData(mLocalId, data, createTs);
}

bool KBucketSession::UpdateData(const std::string& key, const std::vector<std::string>& values, uint64_t createTs) {
  return mWorker.UpdateData(mLocalId, key, values, createTs);
}

bool KBucketSession::Release() { return mWorker.Release(mLocalId); }

std::string KBucketSession::GetBucketId() { return mWorker.GetBucketId(mLocalId); }

uint64_t KBucketSession::GetBucketSize() { return mWorker.GetBucketSize(mLocalId); }

uint64_t KBucketSession::GetSizeLimit() { return mWorker.GetSizeLimit(); }
