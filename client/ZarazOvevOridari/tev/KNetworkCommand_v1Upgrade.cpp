// "LoadUpgradeConfig": the upgrade configuration from Tev's
// "config/upgrade_v2", published as "UpgradeConfigLoaded" whatever the
// call's outcome (the configuration handling judges it and asks again). The
// request tells Tev whether the user asked for the check by hand: the
// payload holds "manual_upgrade_check" "1" only while the setting
// "manual_upgrade_check" is exactly "true", and the answer carries that pair
// too. Like the configuration, the answer never sets this machine's
// local-only settings.
#include "KCommandFramework/config/KYaml.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"

namespace {

// A load asked for while the system has no identity; offset 51.
constexpr long long kNoIdentityBase = 72000;
constexpr long long kNoIdentityOffset = 51;

}  // namespace

bool KNetworkCommand_v1::HandleLoadUpgradeConfigEvent(const KCommandObject&) {
  knetwork::Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Loading upgrade config from TEV..."); });
  if (!HaveIdentity()) {
    knetwork::FireVariant(kNoIdentityBase, KTranslationNone, kNoIdentityOffset, __LINE__, {});
    return false;
  }
  KCommandObject answer("UpgradeConfigLoaded");
  if (Setting("manual_upgrade_check") == "true") answer.mData.emplace("manual_upgrade_check", "1");
  std::string body;
  if (!KYaml::_NetworkStream(answer.mData, body)) body.clear();
  WS(answer, "cmd_server", "config/upgrade_v2", std::string(), answer, body, std::string(), kTextPlain, -1, true);
  _DropLocalOnlyKeys(answer);
  Publish(answer);
  return true;
}
