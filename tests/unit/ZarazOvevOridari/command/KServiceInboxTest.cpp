// The inbox allow-list: the names every sender needs are accepted; internal
// commands, unknown names and texts that are not commands are refused with
// notice 225, which names the command (shortened) and never its data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"
#include "ZarazOvevOridari/command/KServiceInbox.h"
#include "support/EventCapture.h"

namespace {

TEST(ServiceInbox, AcceptsTheSendersNamesAndRefusesTheRest) {
  testsupport::EventCapture events;
  const char* const accepted[] = {"DEBUG_ReloadReg", "SyncNow", "UIActive", "UIJobSummaryReq", "RegisterClient",
                                  "Registration", "vmw_cred_deli", "UITaskDetailsReq", "UpdateSettings",
                                  "UIClearRunAsUser", "ExeCommand", "status_report", "TestDebug", "KEvent",
                                  "job_start", "job_stop", "UILoginResponse", "PingService", "UIVersionCheck",
                                  "UITaskSummaryReq", "UITEVDialogResponse"};
  for (const char* name : accepted) {
    KCommandObject command(name);
    EXPECT_TRUE(kservice::AcceptInboxCommand(command)) << name;
  }
  EXPECT_EQ(kservice::InboxCommandNames().size(), sizeof accepted / sizeof accepted[0]);
  EXPECT_TRUE(testsupport::EventCapture::Notices(events.Take()).empty());

  struct Refused {
    std::string name;
    std::string shown;
  } refused[] = {{"Job_Audit", "Job_Audit"},
                 {"task_status_change", "task_status_change"},  // no sender: would put any text in the tray
                 {"ConfigReady", "ConfigReady"},
                 {"syncnow", "syncnow"},
                 {"", "(not a command)"},
                 {std::string(150, 'n'), std::string(100, 'n') + "..."}};
  for (const Refused& r : refused) {
    KCommandObject command(r.name);
    command.mData.emplace("pass", "s3cret");
    EXPECT_FALSE(kservice::AcceptInboxCommand(command)) << r.name;
    const auto notices = testsupport::EventCapture::WithCode(events.Take(), kservice::kInboxRefusedNotice);
    ASSERT_EQ(notices.size(), 1u) << r.name;
    EXPECT_EQ(notices[0].fields, (std::vector<std::string>{r.shown, "not accepted from tovri_service_queue"}));
  }
}

}  // namespace
