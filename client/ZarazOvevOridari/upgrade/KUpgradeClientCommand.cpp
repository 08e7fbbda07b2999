// The module and its trigger policy: whether a demand is carried out now,
// postponed, retried or dropped, and which package address it uses.
#include "ZarazOvevOridari/upgrade/KUpgradeClientCommand.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <ctime>
#include <mutex>
#include <thread>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "ZarazOvevOridari/upgrade/KUpgradeLog.h"
#include "platform/text/KTextUtilities.h"

namespace {

// A demand's address of another scheme (offset 8); no address at all (47).
constexpr long long kAddressEventBase = 73000;
constexpr long long kBadSchemeOffset = 8;
constexpr long long kNoAddressOffset = 47;

const char kPostponedMessage[] = "Sync job is in progress. Postponing upgrade until the sync completes.";

// Held by the one demand being carried out.
std::mutex gUpgradeMutex;
// Until this time new demands are rejected as repeats; 0 when unset.
// Guarded by gUpgradeMutex.
std::time_t gRejectRepeatedDemandsUntil = 0;

// The first value of a demand's key.
bool First(const KCommandObject& demand, const char* key, std::string& value) {
  auto found = demand.mData.find(key);
  if (found == demand.mData.end()) return false;
  value = found->second;
  return true;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t length = std::char_traits<char>::length(prefix);
  return text.size() >= length && ::strncasecmp(text.c_str(), prefix, length) == 0;
}

void FireAddressEvent(long long offset, int line) {
  kupgrade::FireVariant(kAddressEventBase, KTranslationNone, offset, line, {});
}

// A demand's whole-number setting: its leading digits (with a sign), 0 for
// none; `fallback` when the key is absent or empty.
int DemandNumber(const KCommandObject& demand, const char* key, int fallback) {
  std::string value;
  if (!First(demand, key, value) || value.empty()) return fallback;
  return KUtilities::KStringToInt(value);
}

}  // namespace

std::list<std::string> KUpgradeClientCommand::GetCommandTypes() {
  return {kZombieWatch, kUpgradeClient, kUpgradeClientUi};
}

bool KUpgradeClientCommand::Process(const KCommandObject& command) {
  if (command.mCommandName == kZombieWatch) return HandleZombieWatch(command);
  if (command.mCommandName != kUpgradeClient && command.mCommandName != kUpgradeClientUi) return true;
  const bool userInterface = command.mCommandName == kUpgradeClientUi;
  // The thread keeps the pairs only: the nodes belong to the sender, which
  // frees them once this call returns.
  KCommandObject demand(command);
  demand.mNodes.clear();
  std::thread([demand, userInterface] {
    HandleUpgradeEvent(demand, userInterface);
    OPENSSL_thread_stop();
  }).detach();
  return true;
}

int KUpgradeClientCommand::_RetryLimit(const KCommandObject& demand) {
  const int limit = DemandNumber(demand, "retrylimit_sec", kDefaultRetryLimit_sec);
  return limit < 0 ? 0 : limit > kMaximumRetryLimit_sec ? kMaximumRetryLimit_sec : limit;
}

int KUpgradeClientCommand::_RetryEvery(const KCommandObject& demand) {
  const int every = DemandNumber(demand, "retryevery_sec", kDefaultRetryEvery_sec);
  return every < kMinimumRetryEvery_sec   ? kMinimumRetryEvery_sec
         : every > kMaximumRetryEvery_sec ? kMaximumRetryEvery_sec
                                          : every;
}

bool KUpgradeClientCommand::HandleUpgradeEvent(const KCommandObject& demand, bool userInterface) {
  const std::string& name = demand.mCommandName;
  std::string value;
  if (KConfigManager::_Get("client_update_allowed", value) && value == "no") return true;
  std::string installed;
  KConfigManager::_Get("client_version", installed);
  if (First(demand, "version", value) && value == installed) return true;

  std::unique_lock<std::mutex> busy(gUpgradeMutex, std::try_to_lock);
  if (!busy.owns_lock()) {
    kupgrade::Log(__LINE__, "Upgrade is already in progress.");
    return true;
  }
  const std::time_t start = std::time(nullptr);
  if (gRejectRepeatedDemandsUntil != 0 && start < gRejectRepeatedDemandsUntil) {
    kupgrade::Log(__LINE__, "Upgrade is deemed underway. Repeated upgrade demand rejected.");
    return true;
  }

  if (Kcheduler::_JobIsRunning(kJobStartsWithin_sec)) {
    kupgrade::Log(__LINE__, "Sync job is in progress. Postponing client upgrade.");
    KCommandProcessor::_UpsertCommandTimerOnce(kPostpone_sec, name, demand.mData, true);
    if (First(demand, "show_postpone_msg", value) && value == "1") {
      KCommandObject message(kUiMessage);
      message.mData.emplace("message", kPostponedMessage);
      KCommandProcessor::_Process(message);
    }
    return true;
  }

  const int retryLimit = _RetryLimit(demand);
  const int retryEvery = _RetryEvery(demand);

  std::string address;
  if (First(demand, "client_download_url", address)) {
    if (StartsWithNoCase(address, "https://") || StartsWithNoCase(address, "http://")) {
      KConfigManager::_Record("client_download_url", address, "Config");
    } else {
      FireAddressEvent(kBadSchemeOffset, __LINE__);
      address.clear();
    }
  }
  if (!userInterface) {
    if (address.empty() && (!KConfigManager::_Get("client_download_url", address) || address.empty())) {
      FireAddressEvent(kNoAddressOffset, __LINE__);
      return true;
    }
  } else if (!KConfigManager::_Get("client_download_ui_url", value) || value.empty()) {
    FireAddressEvent(kNoAddressOffset, __LINE__);
    return true;
  }
  std::string server;
  KConfigManager::_Get("cmd_server", server);

  bool available = true;
  bool retryable = false;
  std::string path;
  if (!userInterface) available = DownloadFile(address, true, kTransferTimeout_sec, retryable, path);

  if (available) {
    KCommandProcessor::_DeleteCommandTimer(name);
    if (userInterface) return true;
    const bool launched = LaunchInstaller(path, server);
    if (launched) gRejectRepeatedDemandsUntil = start + kRepeatGuard_sec;
    return launched;
  }
  if (retryLimit > 0 && retryable)
    KCommandProcessor::_UpsertCommandTimerFuzzyLimited(retryEvery, retryEvery / 4, name, demand.mData, retryLimit,
                                                       kExpiredRetryKept_sec, false);
  return true;
}
