#include "ZarazOvevOridari/bucket/KBucketSession.h"

#include "ZarazOvevOridari/bucket/KBucketWorker.h"

namespace {

KBucketSession::Observer gObserver;  // set only while no session is in use

}  // namespace

void KBucketSession::_SetObserverForTesting(Observer observer) { gObserver = std::move(observer); }

KBucketSession::KBucketSession(const std::string& type, KBucketWorker& worker)
    : mLocalId(worker.AllocBucket(type)), mType(type), mWorker(worker) {
  if (gObserver) gObserver("open", *this, nullptr, 0);
}

bool KBucketSession::UpdateData(const KBucketData& data, uint64_t createTs) {
  if (gObserver) gObserver("update", *this, &data, createTs);
  return mWorker.UpdateData(mLocalId, data, createTs);
}

bool KBucketSession::UpdateData(const std::string& key, const std::vector<std::string>& values, uint64_t createTs) {
  if (gObserver) {
    const KBucketData data{{key, values}};
    gObserver("update", *this, &data, createTs);
  }
  return mWorker.UpdateData(mLocalId, key, values, createTs);
}

bool KBucketSession::Release() {
  if (gObserver) gObserver("release", *this, nullptr, 0);
  return mWorker.Release(mLocalId);
}

std::string KBucketSession::GetBucketId() { return mWorker.GetBucketId(mLocalId); }

uint64_t KBucketSession::GetBucketSize() { return mWorker.GetBucketSize(mLocalId); }

uint64_t KBucketSession::GetSizeLimit() { return mWorker.GetSizeLimit(); }
