// The retry policy of the session's primitives, its back-off sleep and the
// error report of the attribute fetch.
#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>

#include "zadazav/config/KSyncConfig.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;

namespace {

// 2^exponent seconds, saturated far beyond any configured wait.
uint64_t Power2(uint64_t exponent) { return exponent >= 63 ? UINT64_MAX : (uint64_t(1) << exponent); }

}  // namespace

bool Info::ShouldRetry(KOpRetrySuggest suggest, uint32_t& retries, uint32_t& extendedRetries, const char* phrase) {
  if (suggest != OP_RETRY && suggest != OP_RETRY_EXTENDED) return false;
  const uint64_t minimum = static_cast<uint32_t>(mConfig->GetMinRetrySleepMultiple());
  const uint64_t maximum = static_cast<uint32_t>(mConfig->GetMaxRetrySleepMultiple());
  uint64_t wait = 0;
  if (suggest == OP_RETRY && retries < static_cast<uint32_t>(mConfig->GetMaxRetries())) {
    wait = Power2(std::min<uint64_t>(retries + minimum, maximum));
    ++retries;
    ++extendedRetries;
  } else if (suggest == OP_RETRY_EXTENDED && extendedRetries < static_cast<uint32_t>(mConfig->GetMaxExtendedRetries())) {
    wait = Power2(std::min<uint64_t>(extendedRetries + minimum, maximum));
    ++extendedRetries;
  }
  if (wait == 0) return false;
  if (mConfig->GetRetryDelayEnabled() &&
      SleepWithShutdownCheck(static_cast<int32_t>(std::min<uint64_t>(wait, INT32_MAX))))
    return false;
  if (ksyncsession::DebugOn())
    ksyncsession::Debug(__LINE__, std::string("Attempt to ") + phrase + " failed.  Will retry in " +
                                      std::to_string(wait) + " seconds.");
  return true;
}

bool Info::SleepWithShutdownCheck(int32_t seconds) {
  // A monotonic deadline: a change of the wall clock neither stretches nor
  // cuts the back-off.  Every shutdown request wakes the sleep at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max<int32_t>(seconds, 0));
  std::unique_lock<std::mutex> lock(mWork.mMutex);
  while (mWork.mShutdown == SHUTDOWN_NOT) {
    if (mWork.mRetrySleepCondition.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return mWork.mShutdown != SHUTDOWN_NOT;
}

void Info::ErrorOccurred(const SyncObjectInfo& info, const KOpResult::EventPtr& event,
                         KFileOpSession::DoNotLog doNotLog) {
  if (doNotLog == KFileOpSession::DO_NOT_LOG_ON) return;
  if (!event) return;
  if (GetSupressErrors(info)) return;
  event->Fire();
}
