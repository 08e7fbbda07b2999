// KBucketManager: the singleton, the worker table and threads, sessions,
// "ConfigChanged" and the shut-down. The ids and the token are in
// KBucketManagerIds.cpp.
#include "ZarazOvevOridari/bucket/KBucketManager.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/bucket/KBucketLog.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"

namespace {

// The worker table, in this order.
struct WorkerRow {
  KBucketWorker::BUCKET_CACHE_TYPE kind;
  std::set<std::string> types;
};
const WorkerRow kWorkerTable[] = {
    {KBucketWorker::BUCKET_CACHE_REPLACE, {"next_job_v1", "client_env_v1", "hyperv_detail_v1", "vmware_detail_v1"}},
    {KBucketWorker::BUCKET_CACHE_APPEND, {"job_log_v1", "task_log_v1", "client_log_v1"}},
    {KBucketWorker::BUCKET_CACHE_MERGE, {"job_summary_v1", "job_stats_v1", "task_stats_v1"}},
};

constexpr uint64_t kMaxLimitSeconds = 24 * 60 * 60;
// How often the end of a late worker's requests is asked for again.
constexpr std::chrono::milliseconds kStopRepeat(50);

}  // namespace

std::mutex KBucketManager::_mInstanceMutex;
KBucketManager* KBucketManager::_mInstance = nullptr;

KBucketManager* KBucketManager::_GetInstance() {
  std::lock_guard<std::mutex> lock(_mInstanceMutex);
  if (!_mInstance) _mInstance = new KBucketManager();
  return _mInstance;
}

KBucketManager::KBucketManager() {
  LoadUnusedIds();
  for (const WorkerRow& row : kWorkerTable)
    mWorkers.emplace_back(row.types, std::make_shared<KBucketWorker>(row.kind, row.types, *this));
  for (const auto& entry : mWorkers) {
    std::shared_ptr<KBucketWorker> worker = entry.second;
    mWorkerThreads.emplace_back([worker] {
      (*worker)();
      // This thread's TLS state goes with it.
      OPENSSL_thread_stop();
    });
  }
}

KBucketManager::~KBucketManager() {
  EndWorkers();
  SaveUnusedIds();
  std::lock_guard<std::mutex> lock(_mInstanceMutex);
  if (_mInstance == this) _mInstance = nullptr;
}

void KBucketManager::EndWorkers() {
  for (const auto& entry : mWorkers) entry.second->Terminate();
  const auto budgetEnd = std::chrono::steady_clock::now() + KBucketWorker::kEndBudget;
  for (const auto& entry : mWorkers) {
    KBucketWorker& worker = *entry.second;
    if (worker.WaitFinished(budgetEnd)) continue;
    do {
      worker.StopCalls();
    } while (!worker.WaitFinished(std::chrono::steady_clock::now() + kStopRepeat));
  }
  for (std::thread& thread : mWorkerThreads)
    if (thread.joinable()) thread.join();
  mWorkerThreads.clear();
  mWorkers.clear();
}

std::list<std::string> KBucketManager::GetCommandTypes() { return {kReserveTimer, kReserveAnswer, kConfigChanged}; }

bool KBucketManager::Process(const KCommandObject& command) {
  if (command.mCommandName == kReserveTimer) return HandleReserveTimer();
  if (command.mCommandName == kReserveAnswer) return HandleReserveAnswer(command);
  if (command.mCommandName == kConfigChanged) return HandleConfigChanged();
  return true;
}

bool KBucketManager::GetBucketSession(const std::string& type, std::shared_ptr<KBucketSession>& session) {
  for (const auto& entry : mWorkers) {
    if (!entry.first.count(type)) continue;
    try {
      session = std::make_shared<KBucketSession>(type, *entry.second);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  return false;
}

bool KBucketManager::ReadLimit(const char* key, uint64_t lowest, uint64_t& seconds) {
  std::string text;
  if (!KConfigManager::_Get(key, text)) return false;
  const bool digits =
      !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
      });
  const uint64_t value = digits ? std::stoull(text) : 0;
  if (digits && value >= lowest && value <= kMaxLimitSeconds) {
    seconds = value;
    return true;
  }
  KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(),
             std::string("Config changed, ") + key + " \"" + text + "\" is not " + std::to_string(lowest) + " to " +
                 std::to_string(kMaxLimitSeconds) + " seconds; the value in force stays");
  return false;
}

bool KBucketManager::HandleConfigChanged() {
  std::string token;
  if (KConfigManager::_Get("dataapi_token", token)) {
    // Kept scrambled in the store, like every sensitive value.
    std::string plain;
    KConfigManager::_Decode("dataapi_token", token, plain);
    SetToken(plain);
    KConfigManager::_Erase("dataapi_token", "Config");
    KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(), "Config changed, dataapi token noted and erased");
  } else {
    KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(), "Config changed, no dataapi token available");
  }
  std::string account;
  if (KConfigManager::_Get("account_number", account)) SetAccountNumber(account);

  uint64_t age = 0, delay = 0, max = 0;
  const bool haveAge = ReadLimit("bucket_age_limit", 0, age);
  bool haveDelay = ReadLimit("bucket_retry_delay", 1, delay);
  bool haveMax = ReadLimit("bucket_retry_max", 1, max);
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (haveAge) mAgeLimit = age * 1000;
    const uint64_t newDelay = haveDelay ? delay * 1000 : mRetryDelay;
    const uint64_t newMax = haveMax ? max * 1000 : mRetryMax;
    if ((haveDelay || haveMax) && newMax < newDelay) {
      KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(),
                 "Config changed, bucket_retry_max would be below bucket_retry_delay; the values in force stay");
      haveDelay = haveMax = false;
    } else {
      mRetryDelay = newDelay;
      mRetryMax = newMax;
    }
  }
  for (const auto& entry : mWorkers) {
    if (haveAge) entry.second->SetAgeLimit(age * 1000);
    if (haveDelay) entry.second->SetRetryDelay(delay * 1000);
    if (haveMax) entry.second->SetRetryMax(max * 1000);
  }
  return true;
}
