// "UpdateSettings": the proxy and its authentication scheme, stored as given
// in group "System" (a proxy may carry a password, so only the file holds it
// whole; logs and Tev see it without user information), passed on to Tev for
// a registered system and announced with "ConfigChanged"; their republication
// at the system hello.
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommandLog.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"

using kconfigcommand::First;
using kconfigcommand::Log;

bool KConfigCommand_v1::HandleUISettingsChange(const KCommandObject& command) {
  bool success = true;
  std::string value;
  if (First(command, "proxy_authscheme", value)) {
    if (!value.empty()) {
      success = KConfigManager::_Record("proxy_authscheme", value, "System");
      if (!success)
        Log(KDEBUG_V_Level, __LINE__, [] { return std::string("CRITICAL: Unable to record new proxy auth settings!"); });
    } else {
      KConfigManager::_Erase("proxy_authscheme", "System");
    }
  }
  if (First(command, "proxy_server", value)) {
    if (!value.empty()) {
      if (!KConfigManager::_Record("proxy_server", value, "System")) {
        success = false;
        Log(KDEBUG_V_Level, __LINE__, [] { return std::string("CRITICAL: Unable to record new proxy settings!"); });
      }
    } else {
      KConfigManager::_Erase("proxy_server", "System");
    }
  }
  if (!success) return true;
  if (KConfigManager::_Recall("System") == 0 && KConfigManager::_Have("system_id") &&
      KConfigManager::_Have("system_key")) {
    KCommandObject send(command);
    send.mCommandName = "SendSettingsToTEV";
    send.mNodes.clear();
    KCommandProcessor::_Process(send);
  }
  KCommandProcessor::_Process(std::string("ConfigChanged"));
  return true;
}

void KConfigCommand_v1::PublishSystemSettings() {
  Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Publishing system settings to TEV servers..."); });
  KCommandObject update("UpdateSettings");
  update.mData.emplace("proxy_server", kconfigcommand::Setting("proxy_server"));
  KCommandProcessor::_Process(update);
}
