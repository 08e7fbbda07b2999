// KBucketWorker: one of the bucket manager's three publishers. It keeps, for
// every bucket it allocated, the data not sent yet (the bucket's pending
// data), merges later data into it by the rule of its kind, and publishes it
// from a thread of its own: it opens the bucket on the data server with its
// first data, sends later data as updates and closes the bucket once the
// producer released it. Data waits the age limit (30 s by default) so that
// many small updates leave in one request.
//
// Kinds (the number also names the worker in its log lines):
//   0 replace  new data replaces the pending data; sent data is forgotten
//   1 append   per key, new values are appended; sent data is forgotten
//   2 merge    per key, the new list replaces the pending one; the bucket
//              keeps its whole key set and sends all of it every time
//
// Callers: producers through KBucketSession (AllocBucket, UpdateData,
// Release, GetBucketId, GetBucketSize) on their own threads; the manager
// (the settings, Terminate, StopCalls, WaitFinished); the worker's own thread
// runs operator(), the publishing cycle (KBucketWorkerCycle.cpp), and the
// requests (KBucketWorkerRequests.cpp).
//
// Contract of the cycle:
//  - a step takes the bucket pending longest once its data is as old as the
//    age limit, sends it (opening the bucket first if needed) and closes the
//    bucket when it was released; the answer decides whether the data is
//    done, put back for another try, dropped, or the bucket opened anew;
//  - after a failed step the thread waits, twice as long after every
//    failure up to the retry maximum, back to the base delay after a
//    success; an idle store is looked at after the same growing waits;
//  - every pass reads the end flag, so the worker ends at once when told;
//  - without a data token nothing is sent and nothing dropped: every request
//    is a retry;
//  - a request body over 900,000 bytes is never sent: an opening goes out
//    with an empty body and the data follows as updates; append data is
//    split by rows into requests within the limit; replace or merge data, or
//    a single row, over the limit is dropped with notice 293 (bucket type,
//    bytes);
//  - at its end (Terminate) the worker sends its pending data whatever its
//    age and closes every bucket it opened, within one second of Terminate;
//    what is left is counted in a level-v line.
//
// Threading: `mLock` (recursive) guards the buckets, the store, the settings
// and the end flag; it is never held during a request. The worker calls its
// account (the manager) while holding `mLock`: lock order worker, then
// manager. `mWaitMutex` serves the thread's timed wait only.
//
// Secrets: the authorization header comes from the account at each request
// and is never logged; bucket data is logged only at level vv ("Bucket to
// Tev ...").
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "ZarazOvevOridari/bucket/KBucketData.h"
#include "ZarazOvevOridari/bucket/KBucketTransport.h"

// What a worker needs of its manager: reserved bucket ids and the data token.
class KBucketAccount {
 public:
  virtual ~KBucketAccount() = default;
  // The oldest reserved id; false when none is in stock.
  virtual bool GetNewBucketId(uint64_t& id) = 0;
  virtual bool IsTokenAvailable() = 0;
  // "Authorization: Basic " and the token in Base64.
  virtual std::string GetAuthHeader() = 0;
  virtual std::string GetAccountNumber() = 0;
};

class KBucketWorker {
 public:
  enum BUCKET_CACHE_TYPE : int { BUCKET_CACHE_REPLACE = 0, BUCKET_CACHE_APPEND = 1, BUCKET_CACHE_MERGE = 2 };

  // One allocated bucket.
  struct KBucketInfo {
    std::string mType;
    std::string mBucketId;  // decimal; empty while none is known
    bool mCreated = false;  // opened on the data server under mBucketId
    bool mRefused = false;  // the server takes no more data (5013)
  };

  // The pending data of one bucket; also what the thread takes out of the
  // store, publishes and, on failure, puts back.
  struct KBucketCache {
    bool mCloseRequested = false;
    uint64_t mLocalId = 0;
    uint64_t mPendingSince = 0;  // ms; 0: not pending
    uint64_t mRows = 0;          // append: longest list; else 1
    KBucketData mData;
    uint64_t mCreateTs = 0;      // sent with the opening; 0: none
    uint64_t mFailures = 0;      // counted failures in a row
  };

  // Results of a request, as GetBucketRespCode classifies the answers.
  static constexpr int kDone = 0;
  static constexpr int kRetry = -1;
  static constexpr int kDrop = -2;
  static constexpr int kNotDelivered = -3;

  // Defaults, in milliseconds, and the fixed row limit.
  static constexpr uint64_t kDefaultRetryDelay = 10000;
  static constexpr uint64_t kDefaultAgeLimit = 30000;
  static constexpr uint64_t kDefaultRetryMax = 320000;
  static constexpr uint64_t kSizeLimit = 200;
  // How long the end of the worker may take, from Terminate.
  static constexpr std::chrono::milliseconds kEndBudget{1000};
  // Notice of data too large for any request: bucket type, bytes.
  static constexpr long long kOversizedDataNotice = 293;

  // The worker of `kind` serving `types`, taking ids and the token from
  // `account`; requests through `transport` (the Tev one when null). No
  // thread is started here: the manager runs operator() on one.
  KBucketWorker(BUCKET_CACHE_TYPE kind, const std::set<std::string>& types, KBucketAccount& account,
                std::unique_ptr<KBucketTransport> transport = nullptr, uint64_t retryDelay = kDefaultRetryDelay);
  ~KBucketWorker();
  KBucketWorker(const KBucketWorker&) = delete;
  KBucketWorker& operator=(const KBucketWorker&) = delete;

  BUCKET_CACHE_TYPE GetCacheType() const { return mCacheType; }
  const std::set<std::string>& GetBucketTypes() const { return mBucketTypes; }

  // ---- producer side (any thread) ----
  // A new bucket; its id is a reserved one, or empty until one is in stock.
  uint64_t AllocBucket(const std::string& type);
  // Merges the data into the bucket's pending data; false (nothing kept)
  // for a bucket this worker does not know, closed or refused.
  bool UpdateData(uint64_t localId, const KBucketData& data, uint64_t createTs);
  bool UpdateData(uint64_t localId, const std::string& key, const std::vector<std::string>& values,
                  uint64_t createTs);
  // The bucket is to be closed once its data is sent; always true.
  bool Release(uint64_t localId);
  std::string GetBucketId(uint64_t localId);
  // Rows of the pending data (0 without).
  uint64_t GetBucketSize(uint64_t localId);
  uint64_t GetSizeLimit() const { return kSizeLimit; }

  // ---- manager side ----
  // Stored as given; the manager checks the values.
  void SetAgeLimit(uint64_t milliseconds);
  void SetRetryDelay(uint64_t milliseconds);
  void SetRetryMax(uint64_t milliseconds);
  // The thread is to end (after its end work); does not wait.
  void Terminate();
  // Ends the request in flight and refuses later ones (any thread; repeat
  // while waiting, see KBucketTransport.h).
  void StopCalls();
  // Waits until operator() has returned; false when `until` came first.
  bool WaitFinished(std::chrono::steady_clock::time_point until);

  // ---- the publishing cycle (the worker's thread) ----
  void operator()();
  void DoubleDelayInterval();
  // One step on a taken entry: true when done or ended for good, false
  // when it is to be tried again after a longer wait.
  bool ProcessNextData(KBucketCache& entry);
  // Opens with data; `dataSent` false when the data was too large for the
  // opening (the bucket was opened without it).
  int CreateBucket(const std::string& type, const KBucketData& data, std::string& bucketId, uint64_t createTs,
                   bool& dataSent);
  // Opens without data.
  int CreateBucket(const std::string& type, std::string& bucketId);
  // Sends the data; on failure `data` keeps what was not sent.
  int UpdateBucket(const std::string& bucketId, KBucketData& data);
  int CloseBucket(const std::string& bucketId);
  static int GetBucketRespCode(const KBucketTransport::Result& answer);
  static void ConvertData(const KBucketData& data, boost::property_tree::ptree& tree);
  // The JSON text of the data; false when it has none or cannot be written.
  static bool ToJson(const KBucketData& data, std::string& json);
  // The data cut by rows into pieces whose JSON stays within `limit` bytes,
  // in order; rows that alone exceed it are left out, their JSON sizes in
  // `oversized`.
  static std::vector<KBucketData> SplitByRows(const KBucketData& data, size_t limit,
                                              std::vector<size_t>* oversized);

  // ---- the store ----
  // Takes the bucket pending longest once it is old enough; otherwise
  // `wait` is the time until it is (0: nothing pending).
  bool GetNextData(uint64_t& wait, KBucketCache& entry);
  void PutBackToCache(KBucketCache& entry);
  std::string GetBucketIdFromInfoMap(uint64_t localId);
  std::string GetBucketTypeFromInfoMap(uint64_t localId);
  void SetBucketId(uint64_t localId, const std::string& bucketId);
  static uint64_t GetMaxArraySize(const KBucketData& data);
  static uint64_t GetCurrentTimeStamp();

 private:
  // One publishing step; its last result.
  int Step(KBucketCache& entry);
  // The outcome rules of a step's result (under mLock): `bucketId` the id
  // the requests used, `closeTried` when the result is the close's.
  void ApplyOutcome(int result, KBucketCache& entry, const std::string& bucketId, bool closeTried);
  // The type of the bucket with the data-server id (for notices).
  std::string TypeOfBucketId(const std::string& bucketId);
  // Renews the bucket's id from the account's stock (under mLock).
  void RenewBucketId(KBucketInfo& info);
  // The end work: pending data sent, opened buckets closed, before
  // `deadline`; the rest counted in a debug line.
  void SendAndCloseAll(std::chrono::steady_clock::time_point deadline);
  void FireOversized(size_t bytes, const std::string& type);
  std::string KindNumber() const { return std::to_string(static_cast<int>(mCacheType)); }
  std::string ModeText() const { return mCacheType == BUCKET_CACHE_APPEND ? "append" : "set"; }

  const std::set<std::string> mBucketTypes;
  const BUCKET_CACHE_TYPE mCacheType;
  KBucketAccount& mAccount;
  const std::unique_ptr<KBucketTransport> mTransport;

  std::recursive_mutex mLock;
  std::map<uint64_t, KBucketInfo> mInfo;
  std::map<uint64_t, KBucketCache> mCache;
  bool mTerminate = false;
  std::chrono::steady_clock::time_point mTerminateAt;
  bool mFinished = false;
  std::condition_variable_any mFinishedCv;
  uint64_t mNextLocalId = 0;
  uint64_t mRetryDelay;
  uint64_t mAgeLimit = kDefaultAgeLimit;
  uint64_t mRetryMax = kDefaultRetryMax;

  // The thread's wait: woken by new pending data, a release and Terminate.
  std::mutex mWaitMutex;
  std::condition_variable mWakeUp;
  bool mPoked = false;  // under mWaitMutex

  uint64_t mDelay;  // the thread's own
};
