// "ConfigLoaded" and "UpgradeConfigLoaded": the configuration and the upgrade
// settings Tev delivers. Status "0" adopts them (the refused keys left out),
// "1011" and "1005" withdraw the identity, anything else retries 60 s later;
// the first failed configuration call of a daemon's life brings the stored
// configuration into use.
//
// An answer's keys and its job and exclusion nodes are stored as one change
// (KConfigManager::_RecordChange): the group file and the node files are
// replaced together, so after a crash at any moment the next start reads
// the earlier configuration whole or this one whole, and memory takes the
// answer only once it is stored, at once, so the scheduler never reads new
// jobs with earlier keys. A daemon that is stopping adopts no answer, and
// gives up one whose keys are being stored (KCommandProcessor::
// _StopRequested): then neither the group nor the node files are written,
// memory keeps the earlier configuration, and the next start asks Tev
// again. An answer that cannot be stored (a full disk) is taken as a
// failed call: the stored configuration stays in use and the call is
// retried 60 s later; notice 590 says so, once while the failures keep one
// cause.
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KNodeSecrets.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommandLog.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "platform/TovriException.h"
#include "platform/text/KTextUtilities.h"

using kconfigcommand::First;
using kconfigcommand::Log;

namespace {

constexpr long long kConfigBase = 67000;
constexpr long long kUpgradeBase = 68000;
constexpr long long kClockNotice = 222;
constexpr long long kManualCheckFailedNotice = 220;
constexpr long long kUnstoredNotice = 590;
constexpr int kRetrySeconds = 60;

bool WithdrawsIdentity(const std::string& status) { return status == "1011" || status == "1005"; }

// The nodes of an answer that is not adopted: they belong to the handler.
void FreeNodes(const KCommandObject& command) {
  for (const auto& node : command.mNodes) delete node.second;
}

void EraseIdentity() {
  KConfigManager::_Erase("system_id", "System");
  KConfigManager::_Erase("system_key", "System");
}

// "debug_default" for a customer reporting level.
const char* DebugLevelFor(const std::string& verbosity) {
  if (verbosity == "critical" || verbosity == "error" || verbosity == "warning" || verbosity == "notice")
    return "debug_v";
  if (verbosity == "info") return "debug_vv";
  return "debug_vvv";
}

void ReportClockDifference() {
  std::string changed, tevUtc;
  if (!KConfigManager::_Get("config_change_ts", changed) || changed.empty()) return;
  if (!KConfigManager::_Get("tev_utc", tevUtc) || tevUtc.empty()) return;
  const std::string difference =
      KUtilities::KLLToString(KUtilities::KStringToLL(tevUtc) - KUtilities::KStringToLL(changed));
  KEventDictionary* dictionary = KEventDictionary::_GetInstance();
  if (dictionary && dictionary->IsNotice(kClockNotice)) kconfigcommand::FireNotice(kClockNotice, __LINE__, {difference});
}

// Delivered secrets ("dataapi_token", ...) are kept scrambled like every
// sensitive value of the store.
void ScrambleSecrets(KCommandObject& pairs) {
  for (auto& pair : pairs.mData) {
    std::string scrambled;
    if (!pair.second.empty() && KConfigManager::_Encode(pair.first, pair.second, scrambled)) pair.second = scrambled;
  }
}

}  // namespace

void KConfigCommand_v1::_DropRefusedKeys(KCommandObject& command) {
  for (size_t i = 0; i < kRefusedKeyCount; ++i) {
    const std::string key = kRefusedKeys[i];
    if (command.mData.erase(key) > 0)
      Log(KDEBUG_V_Level, __LINE__, [&] { return "Ignored the local setting " + key + " in a Tev answer"; });
  }
}

bool KConfigCommand_v1::HandleConfigEvent(const KCommandObject& command) {
  Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Processing load config response..."); });
  std::string status;
  if (!First(command, "status", status)) {
    Log(KDEBUG_V_Level, __LINE__, [] { return std::string("No status value in response!"); });
    return false;
  }
  if (WithdrawsIdentity(status)) {
    kconfigcommand::FireTevStatus(kConfigBase, status, __LINE__);
    EraseIdentity();
    if (status == "1005") {
      KConfigManager::_Record("mode", "inactive", "Config");
      KCommandProcessor::_Process(std::string("ConfigReady"));
    }
    KCommandProcessor::_Process(std::string("RequestCredentials"));
    return true;
  }
  if (status != "0") {
    kconfigcommand::FireTevStatus(kConfigBase, status, __LINE__);
    KeepStoredConfiguration();
    return true;
  }
  if (KCommandProcessor::_StopRequested()) {
    FreeNodes(command);
    return true;
  }

  std::string url;
  if (First(command, "customer_dictionary_url", url)) {
    KCommandObject load("dictionary_load");
    load.mData.emplace("customer_dictionary_url", url);
    load.mData.emplace("customer_dictionary_path", KOutputDictionary::_GetTmpPath());
    std::string version;
    if (First(command, "customer_dictionary_version", version)) load.mData.emplace("customer_dictionary_version", version);
    KCommandProcessor::_Process(load);
  }
  const bool first = mAwaitingFirstConfig;
  mAwaitingFirstConfig = false;

  // The jobs' secrets ("pass" of a job or a source, ...) are kept
  // scrambled like the delivered keys; the task sets unscramble them.
  for (auto& node : command.mNodes)
    if (node.second) knodesecrets::ScrambleTree(*node.second);

  std::string verbosity;
  if (KConfigManager::_Get("service_reporting_verbosity", verbosity) && !verbosity.empty()) {
    KConfigManager::_Set("debug_default", DebugLevelFor(verbosity));
    KEventPublisher::_LoadConfig();
  }

  KCommandObject pairs("ConfigLoaded");
  pairs.mData = command.mData;
  _DropRefusedKeys(pairs);
  ScrambleSecrets(pairs);
  pairs.mData.emplace("alert_interval", "0");
  std::string received;
  if (First(command, "tev_receive_ts", received)) pairs.mData.emplace("config_change_ts", received);
  bool givenUp = false;
  int writeError = 0;
  const bool stored = KConfigManager::_RecordChange(
      pairs.mData, "Config", command.mNodes, {"job", "src_exclude"},
      [&givenUp] {
        givenUp = givenUp || KCommandProcessor::_StopRequested();
        return givenUp;
      },
      &writeError);
  if (givenUp) return true;
  if (!stored) {
    Log(KDEBUG_V_Level, __LINE__, [] {
      return std::string("The configuration from Tev could not be stored; the stored one stays in use");
    });
    SayUnstored(writeError);
    mAwaitingFirstConfig = first;
    KeepStoredConfiguration();
    return true;
  }
  mUnstoredSaid = -1;

  ReportClockDifference();
  if (pairs.mData.count("sysinfo_interval")) EstablishPeriodicSysInfoUpload();
  KCommandProcessor::_Process(std::string("ConfigReady"));
  return true;
}

void KConfigCommand_v1::SayUnstored(int writeError) {
  if (writeError == mUnstoredSaid) return;
  mUnstoredSaid = writeError;
  kconfigcommand::FireNotice(kUnstoredNotice, __LINE__,
                             {writeError ? Tovri::ErrorToKString(writeError) : std::string("it could not be written as YAML text")});
}

void KConfigCommand_v1::KeepStoredConfiguration() {
  if (mAwaitingFirstConfig) {
    KConfigManager::_Recall("Config");
    KConfigManager::_RecallAllNodesOfType("job", "Config");
    KConfigManager::_RecallAllNodesOfType("src_exclude", "Config");
    KCommandProcessor::_Process(std::string("ConfigReady"));
  }
  mAwaitingFirstConfig = false;
  KCommandProcessor::_UpsertCommandTimerOnce(kRetrySeconds, "LoadConfig", false);
}

bool KConfigCommand_v1::HandleUpgradeConfigEvent(const KCommandObject& command) {
  Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Processing load upgrade config response..."); });
  std::string status;
  if (!First(command, "status", status)) {
    Log(KDEBUG_V_Level, __LINE__, [] { return std::string("No status value in response!"); });
    return false;
  }
  if (WithdrawsIdentity(status)) {
    kconfigcommand::FireTevStatus(kUpgradeBase, status, __LINE__);
    EraseIdentity();
    KCommandProcessor::_Process(std::string("RequestCredentials"));
    return true;
  }
  const std::string manualCheck = kconfigcommand::Setting("manual_upgrade_check");
  if (status == "0") {
    if (KCommandProcessor::_StopRequested()) return true;
    KConfigManager::_AddNodes(command.mNodes);
    KCommandObject pairs("UpgradeConfigLoaded");
    pairs.mData = command.mData;
    _DropRefusedKeys(pairs);
    ScrambleSecrets(pairs);
    if (!KConfigManager::_Record(pairs.mData, "Config", &KCommandProcessor::_StopRequested) &&
        KCommandProcessor::_StopRequested())
      return true;
    if (manualCheck == "true") KConfigManager::_Set("manual_upgrade_check", "false");
    return true;
  }
  kconfigcommand::FireTevStatus(kUpgradeBase, status, __LINE__);
  KEventDictionary* dictionary = KEventDictionary::_GetInstance();
  if (manualCheck == "true" && dictionary && dictionary->IsNotice(kManualCheckFailedNotice))
    kconfigcommand::FireNotice(kManualCheckFailedNotice, __LINE__, {});
  KCommandProcessor::_UpsertCommandTimerOnce(kRetrySeconds, "LoadUpgradeConfig", false);
  return true;
}
