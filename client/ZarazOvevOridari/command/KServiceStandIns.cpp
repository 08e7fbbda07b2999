#include "ZarazOvevOridari/command/KServiceStandIns.h"

namespace service_standin {

KUIProxyModule::KUIProxyModule()
    : NameOnlyModule({"UIActive", "ConfigChanged", "Startup", "PingService", "UIVersionCheck",
                      "UIJobSummaryReq", "UITaskSummaryReq", "UITaskDetailsReq", "task_list_change",
                      "task_status_change", "UITEVDialogPing", "KEvent"}) {}

}  // namespace service_standin
