// KBucketWorker: construction, the producers' side, the settings and the
// store of pending data.
#include "ZarazOvevOridari/bucket/KBucketWorker.h"

#include <algorithm>

#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/bucket/KBucketLog.h"
#include "platform/text/KTextUtilities.h"

KBucketWorker::KBucketWorker(BUCKET_CACHE_TYPE kind, const std::set<std::string>& types, KBucketAccount& account,
                             std::unique_ptr<KBucketTransport> transport, uint64_t retryDelay)
    : mBucketTypes(types),
      mCacheType(kind),
      mAccount(account),
      mTransport(transport ? std::move(transport) : std::make_unique<KTevBucketTransport>()),
      mRetryDelay(retryDelay),
      mDelay(retryDelay) {}

KBucketWorker::~KBucketWorker() = default;

uint64_t KBucketWorker::GetCurrentTimeStamp() { return static_cast<uint64_t>(KUtilities::GetCurrentTimeInMS()); }

uint64_t KBucketWorker::GetMaxArraySize(const KBucketData& data) {
  uint64_t longest = 0;
  for (const auto& entry : data) longest = std::max<uint64_t>(longest, entry.second.size());
  return longest;
}

// ---- producers ----

uint64_t KBucketWorker::AllocBucket(const std::string& type) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  const uint64_t localId = mNextLocalId++;
  KBucketInfo& info = mInfo[localId];
  info.mType = type;
  uint64_t id = 0;
  if (mAccount.GetNewBucketId(id)) info.mBucketId = KUtilities::KLLToString(static_cast<long long>(id));
  info.mCreated = false;
  info.mRefused = false;
  return localId;
}

bool KBucketWorker::UpdateData(uint64_t localId, const KBucketData& data, uint64_t createTs) {
  bool wake = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    auto info = mInfo.find(localId);
    if (info == mInfo.end() || info->second.mRefused) return false;
    auto found = mCache.find(localId);
    if (found == mCache.end()) {
      KBucketCache& entry = mCache[localId];
      entry.mLocalId = localId;
      entry.mPendingSince = GetCurrentTimeStamp();
      entry.mData = data;
      entry.mCreateTs = createTs;
      entry.mRows = mCacheType == BUCKET_CACHE_APPEND ? GetMaxArraySize(entry.mData) : 1;
      wake = true;
    } else {
      KBucketCache& entry = found->second;
      if (entry.mPendingSince == 0) {
        entry.mPendingSince = GetCurrentTimeStamp();
        wake = true;
      }
      if (entry.mCreateTs == 0 && createTs != 0) entry.mCreateTs = createTs;
      switch (mCacheType) {
        case BUCKET_CACHE_REPLACE:
          entry.mData = data;
          entry.mRows = 1;
          break;
        case BUCKET_CACHE_APPEND:
          for (const auto& key : data) {
            std::vector<std::string>& values = entry.mData[key.first];
            values.insert(values.end(), key.second.begin(), key.second.end());
          }
          entry.mRows = GetMaxArraySize(entry.mData);
          break;
        case BUCKET_CACHE_MERGE:
          for (const auto& key : data) entry.mData[key.first] = key.second;
          entry.mRows = 1;
          break;
      }
    }
  }
  // Only data that starts a wait changes when the thread must look again.
  if (wake) {
    std::lock_guard<std::mutex> lock(mWaitMutex);
    mPoked = true;
    mWakeUp.notify_all();
  }
  return true;
}

bool KBucketWorker::UpdateData(uint64_t localId, const std::string& key, const std::vector<std::string>& values,
                               uint64_t createTs) {
  return UpdateData(localId, KBucketData{{key, values}}, createTs);
}

bool KBucketWorker::Release(uint64_t localId) {
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (mInfo.find(localId) == mInfo.end()) return true;
    auto found = mCache.find(localId);
    if (found == mCache.end()) {
      found = mCache.emplace(localId, KBucketCache()).first;
      found->second.mPendingSince = GetCurrentTimeStamp();
    }
    found->second.mLocalId = localId;
    found->second.mCloseRequested = true;
  }
  // The close is not left to the idle back-off.
  std::lock_guard<std::mutex> lock(mWaitMutex);
  mPoked = true;
  mWakeUp.notify_all();
  return true;
}

std::string KBucketWorker::GetBucketId(uint64_t localId) { return GetBucketIdFromInfoMap(localId); }

uint64_t KBucketWorker::GetBucketSize(uint64_t localId) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  auto found = mCache.find(localId);
  return found == mCache.end() ? 0 : found->second.mRows;
}

// ---- manager ----

void KBucketWorker::SetAgeLimit(uint64_t milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mAgeLimit = milliseconds;
}

void KBucketWorker::SetRetryDelay(uint64_t milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mRetryDelay = milliseconds;
}

void KBucketWorker::SetRetryMax(uint64_t milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mRetryMax = milliseconds;
}

void KBucketWorker::Terminate() {
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (!mTerminate) mTerminateAt = std::chrono::steady_clock::now();
    mTerminate = true;
  }
  std::lock_guard<std::mutex> lock(mWaitMutex);
  mPoked = true;
  mWakeUp.notify_all();
}

void KBucketWorker::StopCalls() { mTransport->Stop(); }

bool KBucketWorker::WaitFinished(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::recursive_mutex> lock(mLock);
  return mFinishedCv.wait_until(lock, until, [this] { return mFinished; });
}

// ---- the store ----

bool KBucketWorker::GetNextData(uint64_t& wait, KBucketCache& entry) {
  wait = 0;
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (mCache.empty()) return false;
  const uint64_t now = GetCurrentTimeStamp();
  KBucketCache* choice = nullptr;
  for (auto& stored : mCache) {
    KBucketCache& candidate = stored.second;
    const bool pendingOrClosing = candidate.mPendingSince != 0 || candidate.mCloseRequested;
    if (!pendingOrClosing || (candidate.mData.empty() && !candidate.mCloseRequested)) continue;
    if (!choice || choice->mPendingSince == 0 || candidate.mPendingSince < choice->mPendingSince)
      choice = &candidate;
  }
  if (choice && now - choice->mPendingSince >= mAgeLimit) {
    entry = *choice;
    if (mCacheType == BUCKET_CACHE_MERGE)
      choice->mPendingSince = 0;
    else
      mCache.erase(choice->mLocalId);
    return true;
  }
  if (choice && choice->mPendingSince != 0) wait = mAgeLimit + choice->mPendingSince - now;
  return false;
}

void KBucketWorker::PutBackToCache(KBucketCache& entry) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  auto found = mCache.find(entry.mLocalId);
  if (found == mCache.end()) {
    KBucketCache& stored = mCache[entry.mLocalId];
    stored = entry;
    stored.mPendingSince = GetCurrentTimeStamp();
    KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(),
               "Publish Bucket Failed. Put back to cache but ID not found. ID = " + std::to_string(entry.mLocalId));
    return;
  }
  KBucketCache& stored = found->second;
  stored.mCloseRequested = stored.mCloseRequested || entry.mCloseRequested;
  stored.mCreateTs = entry.mCreateTs;
  stored.mFailures = entry.mFailures;
  switch (mCacheType) {
    case BUCKET_CACHE_REPLACE:
      break;
    case BUCKET_CACHE_MERGE:
      for (const auto& key : entry.mData) stored.mData.insert(key);  // newer values win
      if (stored.mPendingSince == 0) stored.mPendingSince = GetCurrentTimeStamp();
      break;
    case BUCKET_CACHE_APPEND: {
      for (const auto& key : entry.mData) {
        std::vector<std::string>& values = stored.mData[key.first];
        values.insert(values.begin(), key.second.begin(), key.second.end());  // older lines first
      }
      stored.mRows = GetMaxArraySize(stored.mData);
      if (stored.mRows > kSizeLimit)
        for (auto& key : stored.mData)
          if (key.second.size() > kSizeLimit) key.second.resize(kSizeLimit);
      break;
    }
  }
}

std::string KBucketWorker::GetBucketIdFromInfoMap(uint64_t localId) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  auto found = mInfo.find(localId);
  if (found == mInfo.end()) return std::string();
  KBucketInfo& info = found->second;
  uint64_t id = 0;
  if (info.mBucketId.empty() && mAccount.GetNewBucketId(id))
    info.mBucketId = KUtilities::KLLToString(static_cast<long long>(id));
  return info.mBucketId;
}

std::string KBucketWorker::GetBucketTypeFromInfoMap(uint64_t localId) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  auto found = mInfo.find(localId);
  return found == mInfo.end() ? std::string() : found->second.mType;
}

void KBucketWorker::SetBucketId(uint64_t localId, const std::string& bucketId) {
  if (bucketId.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(mLock);
  auto found = mInfo.find(localId);
  if (found == mInfo.end()) return;
  found->second.mBucketId = bucketId;
  found->second.mCreated = true;
}

void KBucketWorker::RenewBucketId(KBucketInfo& info) {
  info.mBucketId.clear();
  uint64_t id = 0;
  if (mAccount.GetNewBucketId(id)) info.mBucketId = KUtilities::KLLToString(static_cast<long long>(id));
}
