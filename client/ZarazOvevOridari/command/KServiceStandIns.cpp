#include "ZarazOvevOridari/command/KServiceStandIns.h"

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"

namespace service_standin {

KConfigCommand_v1::KConfigCommand_v1()
    : NameOnlyModule({"ConfigLoaded", "ConfigChanged", "UpgradeConfigLoaded", "Registration", kStartup,
                      "PublishSystemHello", "UpdateSettings", "UILoginResponse", "vmw_sinfo_attempt",
                      "vmw_cred_deli", "UIClearRunAsUser", "dictionary_update", "JobStateChanged",
                      "PublishSystemInfo", "ExeCommand"}) {}

bool KConfigCommand_v1::Process(const KCommandObject& command) {
  if (command.mCommandName != kStartup) return true;
  KConfigManager::_Recall("Config");
  KConfigManager::_RecallAllNodesOfType("job", "Config");
  KConfigManager::_RecallAllNodesOfType("src_exclude", "Config");
  KCommandProcessor::_Process(std::string(kConfigReady));
  return true;
}

KUIProxyModule::KUIProxyModule()
    : NameOnlyModule({"UIActive", "ConfigChanged", "Startup", "PingService", "UIVersionCheck",
                      "UIJobSummaryReq", "UITaskSummaryReq", "UITaskDetailsReq", "task_list_change",
                      "task_status_change", "UITEVDialogPing", "KEvent"}) {}

}  // namespace service_standin
