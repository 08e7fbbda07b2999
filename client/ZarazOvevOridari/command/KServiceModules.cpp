#include "ZarazOvevOridari/command/KServiceModules.h"

#include "KCommandFramework/logging/KLoggerModule.h"
#include "KCommandFramework/logging/KStdioModule.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/bucket/KCustomerLogger.h"
#include "ZarazOvevOridari/bucket/KLogListener.h"
#include "ZarazOvevOridari/command/KDebugModule.h"
#include "ZarazOvevOridari/command/KServiceInbox.h"
#include "ZarazOvevOridari/command/KUIProxyModule.h"
#include "ZarazOvevOridari/handlers/KhypervCentral.h"
#include "ZarazOvevOridari/handlers/KvmwareCentral.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "ZarazOvevOridari/schedule/KchedulerModule.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "ZarazOvevOridari/testing/KTestUtilities.h"
#include "ZarazOvevOridari/upgrade/KUpgradeClientCommand.h"

namespace kservice {

namespace {

template <class Module>
KCommandModule* Make() {
  return new Module();
}

// The bucket manager is a singleton that the processor then owns like any
// other module.
KCommandModule* MakeBucketManager() { return KBucketManager::_GetInstance(); }

// The log listener finds the log buckets through the job manager, which
// keeps them with each running job's statistics.
KCommandModule* MakeLogListener() {
  KLogListener::_SetSessionLookup([](const std::string& job, const std::string& type, const std::string& owner,
                                     std::shared_ptr<KBucketSession>& session) {
    return KJobManager::_GetInstance()->RetrieveBucketSession(job, type, owner, session);
  });
  return new KLogListener();
}

// "ExeCommand" relays only what the inbox takes from any local process.
KCommandModule* MakeConfigCommand() {
  KConfigCommand_v1::_SetRelayFilter([](const std::string& name) { return InboxCommandNames().count(name) > 0; });
  return new KConfigCommand_v1();
}

}  // namespace

const std::vector<KServiceModuleRow>& ServiceModuleTable() {
  static const std::vector<KServiceModuleRow> table = {
      {"KTestUtilities::KCommand", true, Make<KTestUtilities::KCommand>},
      {"KTestUtilities::KOutputModule", true, Make<KTestUtilities::KOutputModule>},
      {"KchedulerModule", false, Make<KchedulerModule>},
      {"KJobManager", false, Make<KJobManager>},
      {"KConfigCommand_v1", false, MakeConfigCommand},
      {"KLoggerModule", false, Make<KLoggerModule>},
      {"KCustomerLogger", false, Make<KCustomerLogger>},
      {"KStdioModule", false, Make<KStdioModule>},
      {"KDebugModule", false, Make<KDebugModule>},
      {"KNetworkCommand_v1", false, Make<KNetworkCommand_v1>},
      {"KUIProxyModule", false, Make<KUIProxyModule>},
      {"KUpgradeClientCommand", false, Make<KUpgradeClientCommand>},
      {"KBucketManager", false, MakeBucketManager},
      {"KLogListener", false, MakeLogListener},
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
      "UIJobChangedNotification", "UIRegistrationResp", "UIRequestResp"};
  return names;
}

}  // namespace kservice
