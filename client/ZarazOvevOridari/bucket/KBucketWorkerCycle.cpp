// KBucketWorker: the publishing cycle on the worker's thread, one step and
// the outcome rules of its answer, and the end work.
#include <set>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/bucket/KBucketLog.h"
#include "ZarazOvevOridari/bucket/KBucketWorker.h"

namespace {

// Data-server codes the outcome rules treat one by one.
constexpr int kAlreadyClosed = 5001;
constexpr int kIdInUse = 5011;
constexpr int kRefusesData = 5013;
constexpr int kOpenAgain[] = {5014, 5015, 5016};
// Counted failures after which an open append bucket gives up its
// multi-valued keys.
constexpr uint64_t kFailuresBeforeTrim = 3;

// Takes in the codes that ApplyOutcome answers by opening the bucket again and putting the data
// back. A code added to kOpenAgain gets that treatment with no other change here.
bool OpensAgain(int result) {
  for (int code : kOpenAgain)
    if (result == code) return true;
  return false;
}

}  // namespace

// Backs off by doubling up to mRetryMax: with a delay of 4000 and a maximum of 5000, 8000 is cut
// to 5000. The cycle sets mDelay back to mRetryDelay after a step that needs no retry.
void KBucketWorker::DoubleDelayInterval() {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mDelay *= 2;
  if (mDelay > mRetryMax) mDelay = mRetryMax;
}

// Each turn takes at most one entry and then works out how long to sleep. A deadline still ahead
// means that no entry is looked for, so a poke during a back-off only leads to a sleep for the
// rest of it. Termination is checked at the top of each turn, before any new step.
void KBucketWorker::operator()() {
  uint64_t deadline = GetCurrentTimeStamp();
  for (;;) {
    uint64_t retryDelay;
    {
      std::lock_guard<std::recursive_mutex> lock(mLock);
      if (mTerminate) break;
      retryDelay = mRetryDelay;
    }
    uint64_t wait = 0;
    const uint64_t now = GetCurrentTimeStamp();
    if (now < deadline) {
      wait = deadline - now;
    } else {
      uint64_t ready = 0;
      KBucketCache entry;
      if (GetNextData(ready, entry)) {
        if (ProcessNextData(entry)) {
          mDelay = retryDelay;
        } else {
          DoubleDelayInterval();
          wait = mDelay;
          deadline = GetCurrentTimeStamp() + wait;
        }
      } else if (ready != 0) {
        // The next entry is not due yet. The deadline holds the cycle until then, even when other
        // data pokes it.
        wait = ready;
        deadline = GetCurrentTimeStamp() + wait;
      } else {
        // With nothing stored the deadline stays in the past, unlike in the two branches above, so
        // a poke makes the next turn look for data at once.
        DoubleDelayInterval();
        wait = mDelay;
      }
    }
    if (wait == 0) {
      deadline = GetCurrentTimeStamp();
      continue;
    }
    std::unique_lock<std::mutex> lock(mWaitMutex);
    // mPoked is tested before sleeping too, so a poke that came while a step was running is not
    // lost. It is cleared under mWaitMutex, ready for the next one.
    mWakeUp.wait_for(lock, std::chrono::milliseconds(wait), [this] { return mPoked; });
    mPoked = false;
  }
  std::chrono::steady_clock::time_point endBy;
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // The budget counts from mTerminateAt and not from here, so a step that was still running at
    // that moment uses up part of it.
    endBy = mTerminateAt + kEndBudget;
  }
  SendAndCloseAll(endBy);
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mFinished = true;
  mFinishedCv.notify_all();
}

// Only kRetry and kNotDelivered make the cycle back off. A drop or a bucket to be opened again
// counts as progress, and the next entry follows without delay.
bool KBucketWorker::ProcessNextData(KBucketCache& entry) {
  const int result = Step(entry);
  return result != kRetry && result != kNotDelivered;
}

// Runs open or update, then close, for one entry. mLock is held only around the maps and not
// during the requests, so the state may have changed by the time ApplyOutcome looks at it again.
int KBucketWorker::Step(KBucketCache& entry) {
  bool created;
  std::string bucketId;
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    auto info = mInfo.find(entry.mLocalId);
    // A bucket without info has been closed or forgotten, so its entry has nowhere to go and is
    // removed.
    if (info == mInfo.end()) {
      mCache.erase(entry.mLocalId);
      return kDone;
    }
    created = info->second.mCreated;
    bucketId = GetBucketIdFromInfoMap(entry.mLocalId);
  }
  int result = kDone;
  if (!created || bucketId.empty()) {
    const std::string type = GetBucketTypeFromInfoMap(entry.mLocalId);
    if (type.empty()) return kDone;
    bool dataSent = true;
    result = CreateBucket(type, entry.mData, bucketId, entry.mCreateTs, dataSent);
    if (result == kDone) {
      // Recorded before any update, so a failure in the update below is judged as one of an open
      // bucket.
      SetBucketId(entry.mLocalId, bucketId);
      // Too large for the opening: it follows as updates.
      if (!dataSent) result = UpdateBucket(bucketId, entry.mData);
    }
  } else if (!entry.mData.empty()) {
    result = UpdateBucket(bucketId, entry.mData);
  }
  bool closeTried = false;
  if (result == kDone && entry.mCloseRequested) {
    // The data has been delivered by now. Without the clearing, a failed close would put it back
    // and send it twice.
    entry.mData.clear();
    closeTried = true;
    result = CloseBucket(bucketId);
    if (result == kDone || result == kAlreadyClosed) {
      std::lock_guard<std::recursive_mutex> lock(mLock);
      mInfo.erase(entry.mLocalId);
      mCache.erase(entry.mLocalId);
    }
  }
  std::lock_guard<std::recursive_mutex> lock(mLock);
  ApplyOutcome(result, entry, bucketId, closeTried);
  return result;
}

void KBucketWorker::ApplyOutcome(int result, KBucketCache& entry, const std::string& bucketId, bool closeTried) {
  // ApplyOutcome decides whether the entry returns to the store. It needs mLock held by the
  // caller, and a code without a branch of its own, such as kDrop, leaves putBack false.
  if (result == kDone) return;
  auto info = mInfo.find(entry.mLocalId);
  const bool created = info != mInfo.end() && info->second.mCreated;
  bool putBack = false;
  if (result == kRetry) {
    entry.mFailures = 0;
    putBack = true;
  } else if (result == kNotDelivered) {
    ++entry.mFailures;
    putBack = true;
    if (mCacheType == BUCKET_CACHE_APPEND && created) {
      // The count must pass 3, so the fourth failure trims: a key with five values goes, a key
      // with one stays. If that leaves no data and no close is wanted, the entry is dropped.
      if (entry.mFailures > kFailuresBeforeTrim) {
        entry.mFailures = 0;
        for (auto key = entry.mData.begin(); key != entry.mData.end();)
          key = key->second.size() >= 2 ? entry.mData.erase(key) : std::next(key);
      }
      putBack = !entry.mData.empty() || entry.mCloseRequested;
    }
  } else if (info == mInfo.end()) {
    // closed (a close answered 5001): nothing left to do
  } else if (result == kIdInUse) {
    // With earlier failures the bucket may have been opened by one of them.
    if (entry.mFailures != 0) {
      SetBucketId(entry.mLocalId, bucketId);
    } else {
      RenewBucketId(info->second);
      info->second.mCreated = false;
    }
    if (!entry.mData.empty() || entry.mCloseRequested) {
      entry.mFailures = 0;
      putBack = true;
    }
  } else if (OpensAgain(result) || (result == kAlreadyClosed && !entry.mData.empty())) {
    // An open bucket keeps its id and is only marked for opening. When the opening itself was
    // refused, the id is renewed instead.
    if (created)
      info->second.mCreated = false;
    else
      RenewBucketId(info->second);
    entry.mFailures = 0;
    putBack = true;
  } else if (result == kRefusesData) {
    entry.mFailures = 0;
    info->second.mRefused = true;
    // The data is dropped for good, also what a merge bucket keeps; a close
    // the producer asked for still goes out.
    entry.mData.clear();
    auto stored = mCache.find(entry.mLocalId);
    if (stored != mCache.end()) stored->second.mData.clear();
    // If the close itself got this answer, asking for it again would only repeat it.
    putBack = entry.mCloseRequested && !closeTried;
  }
  if (putBack) {
    PutBackToCache(entry);
    return;
  }
  // Dropped. A merge bucket keeps its entry in the store: a close request
  // that met this outcome is forgotten there too, as the other kinds forget
  // it with their entry, so the step is not repeated at once for ever.
  if (mCacheType == BUCKET_CACHE_MERGE && entry.mCloseRequested) {
    auto stored = mCache.find(entry.mLocalId);
    if (stored != mCache.end()) stored->second.mCloseRequested = false;
  }
}

void KBucketWorker::SendAndCloseAll(std::chrono::steady_clock::time_point deadline) {
  const auto inTime = [&] { return std::chrono::steady_clock::now() < deadline; };
  bool unreachable = false;
  // Step may put an entry back, and a merge entry never leaves the store. Remembering the ids
  // gives each bucket one attempt and lets the loop end.
  std::set<uint64_t> tried;
  // Pending data, whatever its age.
  while (!unreachable && inTime()) {
    KBucketCache entry;
    bool taken = false;
    {
      std::lock_guard<std::recursive_mutex> lock(mLock);
      for (auto& stored : mCache) {
        const KBucketCache& candidate = stored.second;
        // A merge entry whose mPendingSince is 0 holds data already taken for sending, so it
        // counts as waiting only when a close is requested.
        const bool waiting = (candidate.mPendingSince != 0 && !candidate.mData.empty()) || candidate.mCloseRequested;
        if (!waiting || tried.count(stored.first)) continue;
        entry = candidate;
        if (mCacheType == BUCKET_CACHE_MERGE)
          stored.second.mPendingSince = 0;
        else
          mCache.erase(stored.first);
        taken = true;
        // The loop has to stop here because the erase above invalidates its iterator.
        break;
      }
    }
    if (!taken) break;
    tried.insert(entry.mLocalId);
    if (Step(entry) == kNotDelivered) unreachable = true;
  }
  // Then every bucket still open.
  std::vector<std::pair<uint64_t, std::string>> open;
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    for (const auto& info : mInfo)
      if (info.second.mCreated && !info.second.mBucketId.empty()) open.emplace_back(info.first, info.second.mBucketId);
  }
  for (const auto& bucket : open) {
    // The time is checked between requests only, so one already under way may end after the
    // deadline.
    if (unreachable || !inTime()) break;
    const int result = CloseBucket(bucket.second);
    if (result == kDone || result == kAlreadyClosed) {
      std::lock_guard<std::recursive_mutex> lock(mLock);
      mInfo.erase(bucket.first);
      mCache.erase(bucket.first);
    } else if (result == kNotDelivered) {
      unreachable = true;
    }
  }
  size_t withData = 0, stillOpen = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    for (const auto& stored : mCache)
      if (!stored.second.mData.empty() && stored.second.mPendingSince != 0) ++withData;
    for (const auto& info : mInfo)
      if (info.second.mCreated) ++stillOpen;
  }
  if (withData != 0 || stillOpen != 0)
    KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(),
               "BUCKET - Worker " + KindNumber() + " - ended with " + std::to_string(withData) +
                   " bucket(s) of unsent data and " + std::to_string(stillOpen) + " bucket(s) left open");
}
