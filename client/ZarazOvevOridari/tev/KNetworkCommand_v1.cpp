// The module itself: its names and handlers, the worker threads and their
// count, "ConfigChanged", and the settings Tev may not set.
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <set>
#include <system_error>
#include <thread>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/network/Zuravazid.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1Workers.h"

namespace {

using Handler = bool (KNetworkCommand_v1::*)(const KCommandObject&);

struct HandlerRow {
  const char* name;
  Handler handler;  // null: accepted, not handled yet
};

// The names the module takes, in the order it lists them ("ConfigChanged"
// never reaches a worker).
const HandlerRow kHandlers[] = {
    {"LoadConfig", &KNetworkCommand_v1::HandleLoadConfigEvent},
    {"LoadUpgradeConfig", &KNetworkCommand_v1::HandleLoadUpgradeConfigEvent},
    {"SendSettingsToTEV", &KNetworkCommand_v1::HandleSendSettingEvent},
    {"restorecomplete", &KNetworkCommand_v1::HandleRestoreCompleteEvent},
    {"UITEVDialogResponse", &KNetworkCommand_v1::HandleTEVDialogResponseEvent},
    {"SysInfo", &KNetworkCommand_v1::HandleSysinfoEvent},
    {"RegisterClient", &KNetworkCommand_v1::HandleRegistrationEvent},
    {"ConfigChanged", nullptr},
    {"dictionary_load", &KNetworkCommand_v1::HandleDictionaryLoadEvent},
    {"snapshot_postsync", &KNetworkCommand_v1::HandleSnapPostSyncEvent},
    {"snap_tev_tasks_network", &KNetworkCommand_v1::HandleTEVSnapshotEvent},
    {"tev_reserve_bucket_ids", &KNetworkCommand_v1::HandleReservedBucketIds},
};
const char* const kConfigChanged = "ConfigChanged";

Handler HandlerOf(const std::string& name) {
  for (const HandlerRow& row : kHandlers)
    if (name == row.name) return row.handler;
  return nullptr;
}

// Settings of this machine alone, never taken from a Tev answer.
const char* const kLocalOnlyKeys[] = {"configuration_override_path", "configuration_stash_path", "ssl_verify_peer",
                                     // the self-upgrade's programs, files and signing key
                                     "upgrade_installer", "upgrade_pid_file", "upgrade_marker_file",
                                     "upgrade_signing_key", "upgrade_max_package_size",
                                     // the programs that mount shares, run as root
                                     "mount_program", "unmount_program"};

// How long Destroy waits for the workers, and how often it interrupts their
// transfers meanwhile (a transfer between its preparation and its start
// forgets an interrupt).
constexpr std::chrono::milliseconds kDestroyWait(1000);
constexpr std::chrono::milliseconds kInterruptEvery(50);

std::mutex gTetherMutex;
KNetworkCommand_v1::TetherHooks gTetherHooks;  // guarded by gTetherMutex

KNetworkCommand_v1::TetherHooks CurrentTetherHooks() {
  std::lock_guard<std::mutex> lock(gTetherMutex);
  return gTetherHooks;
}

}  // namespace

const char* const KNetworkCommand_v1::_mHttpProtocol = "https://";
const char* const KNetworkCommand_v1::_mHttpDelim = "";
const char* const KNetworkCommand_v1::_mPairDelim = "&";
const char* const KNetworkCommand_v1::_mKVDelim = "=";

KNetworkCommand_v1::KNetworkCommand_v1() : mWorkers(std::make_shared<Workers>()) {}

KNetworkCommand_v1::KNetworkCommand_v1(std::shared_ptr<Workers> workers) : mWorkers(std::move(workers)) {}

KNetworkCommand_v1::~KNetworkCommand_v1() = default;

std::list<std::string> KNetworkCommand_v1::GetCommandTypes() {
  std::list<std::string> names;
  for (const HandlerRow& row : kHandlers) names.push_back(row.name);
  return names;
}

void KNetworkCommand_v1::Init() {
  if (!KConfigManager::_Have("cmd_server")) KConfigManager::_Set("cmd_server", std::string(kDefaultCmdServer));
}

void KNetworkCommand_v1::Destroy() {
  int running;
  {
    std::unique_lock<std::mutex> lock(mWorkers->mutex);
    mWorkers->stopping = true;
    const auto until = std::chrono::steady_clock::now() + kDestroyWait;
    while (mWorkers->running > 0 && std::chrono::steady_clock::now() < until) {
      for (Zuravazid::RemoteConnection* connection : mWorkers->transfers) connection->Interrupt();
      mWorkers->changed.wait_for(lock, kInterruptEvery);
    }
    running = mWorkers->running;
  }
  if (running > 0)
    knetwork::Log(KDEBUG_V_Level, __LINE__,
                  [&] { return std::to_string(running) + " Tev call(s) still running at shut-down"; });
}

bool KNetworkCommand_v1::WaitForWorkers(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mWorkers->mutex);
  return mWorkers->changed.wait_for(lock, timeout, [&] { return mWorkers->running == 0; });
}

bool KNetworkCommand_v1::Process(const KCommandObject& command) {
  if (command.mCommandName == kConfigChanged) return HandleConfigChangeEvent(command);
  if (!HandlerOf(command.mCommandName)) return true;
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::shared_ptr<Workers> workers = mWorkers;
  {
    std::lock_guard<std::mutex> count(workers->mutex);
    if (workers->stopping) return true;
    ++workers->running;
  }
  try {
    std::thread([workers, copy = KCommandObject(command)] {
      {
        KNetworkCommand_v1 worker(workers);
        worker.AsyncProcess(copy);
      }
      // This thread's TLS state goes with it.
      OPENSSL_thread_stop();
      std::lock_guard<std::mutex> count(workers->mutex);
      --workers->running;
      workers->changed.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> count(workers->mutex);
    --workers->running;
    knetwork::Log(KDEBUG_V_Level, __LINE__, [&] {
      return "No thread for " + command.mCommandName + ": " + e.what();
    });
    return false;
  }
  return true;
}

bool KNetworkCommand_v1::AsyncProcess(const KCommandObject& command) {
  const Handler handler = HandlerOf(command.mCommandName);
  return handler ? (this->*handler)(command) : true;
}

// The preferences go to the transport before the tether starts, so its
// first poll already takes them.
bool KNetworkCommand_v1::HandleConfigChangeEvent(const KCommandObject&) {
  _ApplyNetworkPreferences();
  const TetherHooks hooks = CurrentTetherHooks();
  if (KConfigManager::_Have("ping_server") && hooks.start) hooks.start();
  return true;
}

bool KNetworkCommand_v1::_ApplyNetworkPreferences() {
  const bool showProgress = KConfigManager::_Have("ipc_progress");
  std::string verify;
  const bool verifyPeer = !(KConfigManager::_Get("ssl_verify_peer", verify) && verify == "0");
  const std::string proxy = Setting("proxy_server");
  const std::string scheme = Setting("proxy_authscheme");
  if (!Zuravazid::_SetPreferences(proxy, scheme, showProgress, verifyPeer)) return false;
  if (!verifyPeer)
    knetwork::Log(KDEBUG_V_Level, __LINE__, [] {
      return std::string("WARNING: TLS certificate chains of the Tev servers are not verified (ssl_verify_peer 0)");
    });
  const TetherHooks hooks = CurrentTetherHooks();
  if (hooks.resetConnection) hooks.resetConnection();
  return true;
}

void KNetworkCommand_v1::_SetTetherHooks(const TetherHooks& hooks) {
  std::lock_guard<std::mutex> lock(gTetherMutex);
  gTetherHooks = hooks;
}

bool KNetworkCommand_v1::HaveIdentity() {
  return KConfigManager::_Have("system_id") && KConfigManager::_Have("system_key");
}

std::string KNetworkCommand_v1::Setting(const std::string& key) {
  std::string value;
  KConfigManager::_Get(key, value);
  return value;
}

bool KNetworkCommand_v1::Publish(KCommandObject& answer) {
  bool stopping;
  {
    std::lock_guard<std::mutex> lock(mWorkers->mutex);
    stopping = mWorkers->stopping;
  }
  if (!stopping) {
    KCommandProcessor::_Process(answer);
    return true;
  }
  _FreeNodes(answer);
  return false;
}

void KNetworkCommand_v1::_FreeNodes(KCommandObject& command) {
  for (auto& node : command.mNodes) delete node.second;
  command.mNodes.clear();
}

void KNetworkCommand_v1::_DropLocalOnlyKeys(KCommandObject& answer) {
  for (const char* key : kLocalOnlyKeys) {
    if (answer.mData.erase(key) > 0)
      knetwork::Log(KDEBUG_V_Level, __LINE__, [&] {
        return std::string("Ignored the local setting ") + key + " in a Tev answer";
      });
  }
}

bool KNetworkCommand_v1::_IsSecretKey(const std::string& key) {
  if (KConfigManager::_ShouldEncode(key) || key == "auth_key" || key == "auth_header") return true;
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("pass") != std::string::npos;
}
