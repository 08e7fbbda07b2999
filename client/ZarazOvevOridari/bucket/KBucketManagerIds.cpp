// KBucketManager: the queue of reserved bucket ids (reservation, answers,
// the ids carried between runs in "DataPub") and the data token.
#include <algorithm>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/bucket/KBucketLog.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "platform/text/KTextUtilities.h"

namespace {

const char* const kMinKey = "min_bucket_id";
const char* const kMaxKey = "max_bucket_id";
const char* const kAuthPrefix = "Authorization: Basic ";
// Seconds before the timer looks again: without a token, after a refusal.
constexpr int32_t kNoTokenRetry = 1;
constexpr int32_t kRefusedRetry = 5;

std::string First(const KCommandObject& command, const char* key) {
  auto found = command.mData.find(key);
  return found == command.mData.end() ? std::string() : found->second;
}

uint64_t IdOf(const std::string& text) {
  const long long value = KUtilities::KStringToLL(text);
  return value < 0 ? 0 : static_cast<uint64_t>(value);
}

}  // namespace

bool KBucketManager::IsLow() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mBucketIds.size() < kReserveSize / 2;
}

bool KBucketManager::GetNewBucketId(uint64_t& id) {
  if (IsLow()) KCommandProcessor::_UpsertCommandTimerOnce(0, kReserveTimer, false);
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mBucketIds.empty()) return false;
  id = mBucketIds.front();
  mBucketIds.pop_front();
  return true;
}

void KBucketManager::SetToken(const std::string& token) {
  std::string encoded;
  KUtilities::Base64_Encode(token, encoded);
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mToken = encoded;
}

bool KBucketManager::IsTokenAvailable() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return !mToken.empty();
}

std::string KBucketManager::GetAuthHeader() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return kAuthPrefix + mToken;
}

void KBucketManager::SetAccountNumber(const std::string& accountNumber) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mAccountNumber = accountNumber;
}

std::string KBucketManager::GetAccountNumber() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mAccountNumber;
}

size_t KBucketManager::QueuedIdCount() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mBucketIds.size();
}

std::pair<uint64_t, uint64_t> KBucketManager::CurrentRange() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return {mMinBucketId, mMaxBucketId};
}

KBucketManager::Limits KBucketManager::LimitsInForce() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return {mAgeLimit, mRetryDelay, mRetryMax};
}

bool KBucketManager::HandleReserveTimer() {
  if (!IsLow()) return true;
  if (!IsTokenAvailable()) {
    KDEBUG_LOG(KDEBUG_VVV_Level, kbucket::Component(), "Request reserve bucket IDs but no dataapi token");
    KCommandProcessor::_UpsertCommandTimerOnce(kNoTokenRetry, kReserveTimer, false);
    return false;
  }
  KCommandObject request(kReserveRequest);
  request.mData.emplace("auth_header", GetAuthHeader());
  request.mData.emplace("reserve_size", std::to_string(kReserveSize));
  KCommandProcessor::_Process(request);
  return true;
}

bool KBucketManager::HandleReserveAnswer(const KCommandObject& command) {
  if (First(command, "status") != "SUCCESS") {
    KCommandProcessor::_UpsertCommandTimerOnce(kRefusedRetry, kReserveTimer, false);
    if (command.mData.count("code"))
      KDEBUG_LOG(KDEBUG_VVV_Level, kbucket::Component(),
                 "BUCKET -  Reserved Bucket Ids failed. Error code:" +
                     std::to_string(KUtilities::KStringToInt(First(command, "code"))));
    return true;
  }
  uint64_t first = IdOf(First(command, kMinKey));
  uint64_t last = IdOf(First(command, kMaxKey));
  KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(),
             "BUCKET - Tev Response: Reserved Bucket Ids : " + std::to_string(first) + " to " + std::to_string(last));
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mKeepSpareIds && last > first && last - first > kSpareIds) {
    // Set aside for the next run: never handed out in this one, even when
    // the write fails.
    KConfigManager::_Record(kMinKey, std::to_string(first), kIdGroup);
    KConfigManager::_Record(kMaxKey, std::to_string(first + kSpareIds - 1), kIdGroup);
    first += kSpareIds;
    mKeepSpareIds = false;
  }
  // We ask for 200 at a time; a larger grant is used up to that many.
  if (last >= first && last - first >= kReserveSize) last = first + kReserveSize - 1;
  mMinBucketId = first;
  mMaxBucketId = last;
  for (uint64_t n = 0; last >= first && n <= last - first; ++n) mBucketIds.push_back(first + n);
  return true;
}

void KBucketManager::LoadUnusedIds() {
  KConfigManager::_Recall(kIdGroup);
  std::string firstText, lastText;
  if (!KConfigManager::_Get(kMinKey, firstText) || !KConfigManager::_Get(kMaxKey, lastText)) {
    KDEBUG_LOG(KDEBUG_VVV_Level, kbucket::Component(), "No bucket IDs reserved");
    return;
  }
  // Used only once gone from the file: a run that ends before it can save
  // its ids must not find these again.
  const bool erased =
      KConfigManager::_Record(KConfigManager::Pairs{{kMinKey, std::string()}, {kMaxKey, std::string()}}, kIdGroup);
  const long long first = KUtilities::KStringToLL(firstText);
  const long long last = KUtilities::KStringToLL(lastText);
  KDEBUG_LOG(KDEBUG_VVV_Level, kbucket::Component(),
             "Load and clear bucket IDs " + firstText + " to " + lastText + " (" + std::to_string(last - first) +
                 " of " + std::to_string(kReserveSize) + ")");
  if (!erased) {
    KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(),
               "Bucket IDs of the last run not used: they could not be cleared from " + std::string(kIdGroup));
    return;
  }
  if (first < 0 || first >= last || last - first > static_cast<long long>(kReserveSize)) return;
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (long long id = first; id <= last; ++id) mBucketIds.push_back(static_cast<uint64_t>(id));
  mMinBucketId = static_cast<uint64_t>(first);
  mMaxBucketId = static_cast<uint64_t>(last);
  KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(),
             "Bucket=> Using unused Reserved Ids from last run: " + std::to_string(first) + " to " +
                 std::to_string(last));
}

void KBucketManager::SaveUnusedIds() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mBucketIds.size() <= kSpareIds) return;
  uint64_t first = std::max(mBucketIds.front(), mMinBucketId);
  const uint64_t last = mBucketIds.back();
  if (first >= last || last != mMaxBucketId) return;
  if (last - first >= kReserveSize) first = last - kReserveSize + 1;
  KConfigManager::_Record(KConfigManager::Pairs{{kMinKey, std::to_string(first)}, {kMaxKey, std::to_string(last)}},
                          kIdGroup);
}
