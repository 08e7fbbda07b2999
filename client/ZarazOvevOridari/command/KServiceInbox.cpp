#include "ZarazOvevOridari/command/KServiceInbox.h"

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KNotice.h"

namespace kservice {

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("SyncService");

// Longest command name the notice repeats.
constexpr size_t kShownNameLength = 100;

const char* const kInboxCommandNames[] = {
    // The command-line client's requests.
    "DEBUG_ReloadReg", "SyncNow", "UIActive", "UIJobSummaryReq", "RegisterClient", "Registration",
    "vmw_cred_deli", "UITaskDetailsReq", "UpdateSettings", "UIClearRunAsUser", "ExeCommand",
    // The engine's reports.
    "status_report", "TestDebug", "KEvent",
    // Job control and the desktop user interface's requests and answers.
    "job_start", "job_stop", "UILoginResponse", "PingService", "UIVersionCheck", "UITaskSummaryReq",
    "UITEVDialogResponse",
};

}  // namespace

const std::set<std::string>& InboxCommandNames() {
  static const std::set<std::string> names(std::begin(kInboxCommandNames), std::end(kInboxCommandNames));
  return names;
}

bool AcceptInboxCommand(const KCommandObject& command) {
  if (InboxCommandNames().count(command.mCommandName)) return true;
  std::string shown = command.mCommandName.empty() ? "(not a command)" : command.mCommandName;
  if (shown.size() > kShownNameLength) shown = shown.substr(0, kShownNameLength) + "...";
  KNotice::_Fire(kInboxRefusedNotice, KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__, false),
                 {shown, kInboxRefusedText});
  return false;
}

}  // namespace kservice
