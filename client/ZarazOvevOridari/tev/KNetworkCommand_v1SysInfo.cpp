// "SysInfo": publishes the command's keys, unchanged and complete, to Tev's
// "system/info_v2". The answer is not read: a call that reached a 2xx answer
// is delivered and followed by one "LoadUpgradeConfig". A failed call is
// sent again 60 s later with the same data (one pending retry per name; a
// newer failure replaces its data without moving it), until one is
// delivered.
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KYaml.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"

namespace {

constexpr int kRetrySeconds = 60;

}  // namespace

bool KNetworkCommand_v1::HandleSysinfoEvent(const KCommandObject& command) {
  if (!HaveIdentity()) {
    knetwork::Log(KDEBUG_V_Level, __LINE__, [] { return std::string("Missing id and auth key for sysinfo publish"); });
    return false;
  }
  std::string body;
  if (!KYaml::_NetworkStream(command.mData, body)) body.clear();
  KCommandObject out;
  if (WS(out, "cmd_server", "system/info_v2", std::string(), command, body, std::string(), kTextPlain, -1, false)) {
    KCommandObject upgrade("LoadUpgradeConfig");
    Publish(upgrade);
  } else {
    KCommandProcessor::_UpsertCommandTimerOnce(kRetrySeconds, command.mCommandName, command.mData, false);
  }
  return true;
}
