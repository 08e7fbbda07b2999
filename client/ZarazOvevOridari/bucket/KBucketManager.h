// KBucketManager: the daemon's one owner of bucket publication to Tev's data
// server, a command module and process-wide singleton. It
//  - runs the three bucket workers (KBucketWorker.h), one thread each:
//      0 replace  "next_job_v1", "client_env_v1", "hyperv_detail_v1",
//                 "vmware_detail_v1"
//      1 append   "job_log_v1", "task_log_v1", "client_log_v1"
//      2 merge    "job_summary_v1", "job_stats_v1", "task_stats_v1";
//  - hands producers bucket sessions of those types (GetBucketSession);
//  - keeps the queue of bucket ids Tev reserved for this system, asks for
//    200 more ("tev_reserve_bucket_ids", armed by the one-shot command timer
//    "reserve_bucket_ids") whenever fewer than 100 are left, and carries
//    unused ids over to the next run in the group "DataPub";
//  - keeps the data token and the account number of the configuration.
//
// Callers: the service set-up creates it through _GetInstance and registers
// it; the command processor owns and deletes it at its shut-down (no caller
// may ask for it after that). Producers call GetBucketSession on their own
// threads; the workers call the KBucketAccount operations.
//
// Commands: "reserve_bucket_ids" (the timer), "tev_resserve_bucket_ids_response"
// (the web-service client's answer: "status" "SUCCESS" with "min_bucket_id"
// and "max_bucket_id", else a refusal, retried after 5 s) and "ConfigChanged":
//   "dataapi_token"      becomes the token and is erased from the group
//                        "Config" (it lives in memory only)
//   "account_number"     goes into the workers' openings
//   "bucket_age_limit"   seconds, 0 to 86400
//   "bucket_retry_delay" seconds, 1 to 86400
//   "bucket_retry_max"   seconds, 1 to 86400, not below the delay
// A limit that is not a whole number in its range keeps the value in force,
// with a level-v line naming the key; the workers start with 30, 10 and 320.
//
// Ids: each queued id is handed out once. The first answer of a run sets its
// first ten ids aside in "DataPub" for the next run; at the end, after the
// workers are gone, the unused tail of the current range (at most 200 ids)
// replaces them when more than ten are left. Ids loaded from "DataPub" are
// used only once they are erased from its file, so a range is never handed
// out twice; a failed write loses ids, never reuses one.
//
// Shut-down (destructor): every worker sends its pending data and closes its
// open buckets within one second (KBucketWorker::kEndBudget), after which
// their requests are ended; then the threads are joined, the workers
// destroyed and the unused ids saved.
//
// Threading: `mMutex` (recursive) guards the ids, the token, the account
// number and the limits in force; it is held only for short sections, never
// while a worker is called, a timer armed or a command sent. Lock order:
// worker, then manager. The worker table never changes after construction.
//
// Secrets: the token is kept in memory only, in Base64, and leaves only as
// the header of the data server's requests ("auth_header", a masked key);
// it is never logged.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "ZarazOvevOridari/bucket/KBucketWorker.h"

class KBucketSession;

class KBucketManager : public KCommandModule, public KBucketAccount {
 public:
  static constexpr const char* kReserveTimer = "reserve_bucket_ids";
  static constexpr const char* kReserveRequest = "tev_reserve_bucket_ids";
  static constexpr const char* kReserveAnswer = "tev_resserve_bucket_ids_response";
  static constexpr const char* kConfigChanged = "ConfigChanged";
  static constexpr const char* kIdGroup = "DataPub";
  static constexpr uint64_t kReserveSize = 200;
  static constexpr uint64_t kSpareIds = 10;

  // The singleton, created (with its running workers) by the first call.
  static KBucketManager* _GetInstance();
  ~KBucketManager() override;

  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override {}
  void Destroy() override {}

  // A new session on a new bucket of `type`; false (session untouched) when
  // no worker serves the type or the session cannot be made.
  bool GetBucketSession(const std::string& type, std::shared_ptr<KBucketSession>& session);

  // ---- ids and token (the workers) ----
  bool GetNewBucketId(uint64_t& id) override;
  bool IsTokenAvailable() override;
  std::string GetAuthHeader() override;
  std::string GetAccountNumber() override;
  void SetToken(const std::string& token);
  void SetAccountNumber(const std::string& accountNumber);

  // Inspection (tests).
  size_t QueuedIdCount();
  std::pair<uint64_t, uint64_t> CurrentRange();
  // The workers' age limit, retry delay and retry maximum, milliseconds.
  using Limits = std::array<uint64_t, 3>;
  Limits LimitsInForce();

 private:
  KBucketManager();

  bool HandleReserveTimer();
  bool HandleReserveAnswer(const KCommandObject& command);
  bool HandleConfigChanged();
  // A limit of "ConfigChanged" in seconds: whether its text is a whole
  // number from `lowest` to a day; logs the refusal otherwise.
  static bool ReadLimit(const char* key, uint64_t lowest, uint64_t& seconds);
  bool IsLow();
  void LoadUnusedIds();
  void SaveUnusedIds();
  void EndWorkers();

  std::recursive_mutex mMutex;
  std::string mToken;  // Base64; empty: none
  std::string mAccountNumber;
  bool mKeepSpareIds = true;
  uint64_t mMinBucketId = 0;
  uint64_t mMaxBucketId = 0;
  std::deque<uint64_t> mBucketIds;
  // The workers' limits in force, milliseconds.
  uint64_t mAgeLimit = KBucketWorker::kDefaultAgeLimit;
  uint64_t mRetryDelay = KBucketWorker::kDefaultRetryDelay;
  uint64_t mRetryMax = KBucketWorker::kDefaultRetryMax;

  std::vector<std::pair<std::set<std::string>, std::shared_ptr<KBucketWorker>>> mWorkers;
  std::vector<std::thread> mWorkerThreads;

  static std::mutex _mInstanceMutex;
  static KBucketManager* _mInstance;
};
