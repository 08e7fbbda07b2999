#include "ZarazOvevOridari/command/KServiceModules.h"

#include "KCommandFramework/logging/KLoggerModule.h"
#include "KCommandFramework/logging/KStdioModule.h"
#include "ZarazOvevOridari/command/KDebugModule.h"
#include "ZarazOvevOridari/command/KServiceStandIns.h"
#include "ZarazOvevOridari/handlers/KhypervCentral.h"
#include "ZarazOvevOridari/handlers/KvmwareCentral.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "ZarazOvevOridari/schedule/KchedulerModule.h"
#include "ZarazOvevOridari/testing/KTestUtilities.h"

namespace kservice {

namespace {

template <class Module>
KCommandModule* Make() {
  return new Module();
}

}  // namespace

const std::vector<KServiceModuleRow>& ServiceModuleTable() {
  static const std::vector<KServiceModuleRow> table = {
      {"KTestUtilities::KCommand", true, Make<KTestUtilities::KCommand>},
      {"KTestUtilities::KOutputModule", true, Make<KTestUtilities::KOutputModule>},
      {"KchedulerModule", false, Make<KchedulerModule>},
      {"KJobManager", false, Make<KJobManager>},
      {"KConfigCommand_v1", false, Make<KConfigCommand_v1>},          // STAND-IN
      {"KLoggerModule", false, Make<KLoggerModule>},
      {"KCustomerLogger", false, Make<KCustomerLogger>},              // STAND-IN
      {"KStdioModule", false, Make<KStdioModule>},
      {"KDebugModule", false, Make<KDebugModule>},
      {"KNetworkCommand_v1", false, Make<KNetworkCommand_v1>},
      {"KUIProxyModule", false, Make<KUIProxyModule>},                // STAND-IN
      {"KUpgradeClientCommand", false, Make<KUpgradeClientCommand>},  // STAND-IN
      // The real bucket manager is a singleton (_GetInstance) that the
      // processor then owns like any other module.
      {"KBucketManager", false, Make<KBucketManager>},                // STAND-IN
      {"KLogListener", false, Make<KLogListener>},                    // STAND-IN
      {"KhypervCentral", false, Make<KhypervCentral>},
      {"KvmwareCentral", false, Make<KvmwareCentral>},
  };
  return table;
}

const std::list<std::string>& UserInterfaceCommandNames() {
  static const std::list<std::string> names = {
      "RequestCredentials", "DisplayURL",       "vmw_cred_resp",         "UiConfig",
      "UiRestart",          "UIRunAsUserResponse", "UILoginRequest",     "PingServiceResponse",
      "UIMessage",          "UITEVDialog",      "UIJobSummaryResp",      "UITaskSummaryResp",
      "UITaskDetailsResp",  "UISystemStateChanged", "UIConfigChanged",   "UIUpdateTrayIconText",
      "UIJobChangedNotification", "UIRegistrationResp"};
  return names;
}

}  // namespace kservice
