// "LoadConfig": the system's configuration from Tev's "config/info_v3",
// published as "ConfigLoaded" whatever the call's outcome (the configuration
// handling judges it and retries).
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"

namespace {

// A load asked for while the system has no identity; offset 51.
constexpr long long kNoIdentityBase = 71000;
constexpr long long kNoIdentityOffset = 51;

}  // namespace

bool KNetworkCommand_v1::HandleLoadConfigEvent(const KCommandObject& command) {
  knetwork::Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Loading config from TEV..."); });
  if (!HaveIdentity()) {
    knetwork::FireVariant(kNoIdentityBase, KTranslationNone, kNoIdentityOffset, __LINE__, {});
    return false;
  }
  KCommandObject answer("ConfigLoaded");
  WS(answer, "cmd_server", kConfigInfoPath, std::string(), command, _mHttpDelim, std::string(), kTextPlain, -1,
     true);
  _DropLocalOnlyKeys(answer);
  if (answer.mNodes.empty()) CreateSourceMaps(answer);
  Publish(answer);
  return true;
}
