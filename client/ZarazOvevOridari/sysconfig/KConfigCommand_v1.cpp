#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"

#include <atomic>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommandLog.h"

using kconfigcommand::First;
using kconfigcommand::Log;

namespace {

// The component registers when the module's sources are loaded, as every
// logging component of the daemon does.
const short gComponent = kconfigcommand::Component();

std::atomic<KConfigCommand_v1::RelayFilter> gRelayFilter{nullptr};

using Handler = bool (KConfigCommand_v1::*)(const KCommandObject&);

bool ClearRunAs(KConfigCommand_v1& module, const KCommandObject&) { return module.ClearRunAsSettings(); }

struct Row {
  const char* name;
  Handler handler;
};

// In dispatch order; "UIClearRunAsUser" takes no command and is handled apart.
const Row kTable[] = {
    {"ConfigLoaded", &KConfigCommand_v1::HandleConfigEvent},
    {"ConfigChanged", &KConfigCommand_v1::HandleConfigChanged},
    {"UpgradeConfigLoaded", &KConfigCommand_v1::HandleUpgradeConfigEvent},
    {"ExeCommand", &KConfigCommand_v1::HandleExecuteCommand},
    {"Startup", &KConfigCommand_v1::HandleStartupEvent},
    {"PublishSystemHello", &KConfigCommand_v1::HandleSysHelloEvent},
    {"Registration", &KConfigCommand_v1::HandleRegistrationEvent},
    {"UpdateSettings", &KConfigCommand_v1::HandleUISettingsChange},
    {"UILoginResponse", &KConfigCommand_v1::HandleUILoginResponse},
    {"vmw_sinfo_attempt", &KConfigCommand_v1::HandleVmwareEnvironmentAttempt},
    {"vmw_cred_deli", &KConfigCommand_v1::HandleVmwareEnvironmentDelivery},
    {"UIClearRunAsUser", nullptr},
    {"dictionary_update", &KConfigCommand_v1::HandleDictionaryEvent},
    {"JobStateChanged", &KConfigCommand_v1::HandleJobStateChanged},
    {"PublishSystemInfo", &KConfigCommand_v1::HandlePublishSystemInfo},
};

}  // namespace

const char* const KConfigCommand_v1::kRefusedKeys[] = {
    "ssl_verify_peer",       "configuration_override_path", "configuration_stash_path", "upgrade_signing_key",
    "upgrade_installer",     "upgrade_pid_file",            "upgrade_marker_file",      "password_key_phrase",
    "upgrade_max_package_size", "mount_program",            "unmount_program"};
const size_t KConfigCommand_v1::kRefusedKeyCount = sizeof(kRefusedKeys) / sizeof(kRefusedKeys[0]);

void KConfigCommand_v1::_SetRelayFilter(RelayFilter filter) { gRelayFilter.store(filter); }

KConfigCommand_v1::KConfigCommand_v1() { (void)gComponent; }

std::list<std::string> KConfigCommand_v1::GetCommandTypes() {
  return {"ConfigLoaded",    "ConfigChanged",     "UpgradeConfigLoaded", "Registration",     "Startup",
          "PublishSystemHello", "UpdateSettings", "UILoginResponse",     "vmw_sinfo_attempt", "vmw_cred_deli",
          "UIClearRunAsUser", "dictionary_update", "JobStateChanged",    "PublishSystemInfo", "ExeCommand"};
}

bool KConfigCommand_v1::Process(const KCommandObject& command) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (const Row& row : kTable) {
    if (command.mCommandName != row.name) continue;
    if (!row.handler) return ClearRunAs(*this, command);
    return (this->*row.handler)(command);
  }
  return false;
}

bool KConfigCommand_v1::HandleConfigChanged(const KCommandObject&) { return true; }

bool KConfigCommand_v1::HandleDictionaryEvent(const KCommandObject&) {
  if (KOutputDictionary* dictionary = KOutputDictionary::_GetInstance()) dictionary->Reload();
  return true;
}

bool KConfigCommand_v1::HandleJobStateChanged(const KCommandObject&) {
  PublishSystemInfo("State changed");
  return true;
}

bool KConfigCommand_v1::HandlePublishSystemInfo(const KCommandObject&) {
  PublishSystemInfo("Periodic reminder");
  return true;
}

// The command-line client may have the daemon process one of the commands
// its inbox takes from any local process, and nothing else: a relayed name
// would otherwise reach modules that trust their senders (the upgrade, the
// job manager's internal requests).
bool KConfigCommand_v1::HandleExecuteCommand(const KCommandObject& command) {
  if (kconfigcommand::Setting("external_command_allowed") != "yes") return true;
  std::string name;
  if (!First(command, "command_name", name)) return true;
  const RelayFilter filter = gRelayFilter.load();
  if (!filter || !filter(name)) {
    Log(KDEBUG_V_Level, __LINE__, [&] {
      return "Not relaying the command " + name.substr(0, 100) + ": not one the service accepts from its queue";
    });
    return true;
  }
  KCommandObject relayed(name);
  for (const auto& pair : command.mData)
    if (pair.first != "command_name") relayed.mData.insert(relayed.mData.end(), pair);
  KCommandProcessor::_Process(relayed);
  return true;
}
