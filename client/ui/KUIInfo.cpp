#include "ui/KUIInfo.h"

#include <cstdlib>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/uri/KUriEscaping.h"

namespace {

short gComponent = KEventPublisher::_FindOrCreateComponent("kui_info");

void MissingKey(const std::string& text) { KDEBUG_LOG(KDEBUG_V_Level, gComponent, text); }

void ReadText(const KCommandObject& command, const char* key, std::string& member) {
  KUIInfo::_GetStringValFromCmd(command, key, member, true);
}

// A number narrowed to the member's width; a missing key keeps the member.
void ReadInt32(const KCommandObject& command, const char* key, int32_t& member) {
  long long value = 0;
  if (KUIInfo::_GetIntValFromCmd(command, key, value, true)) member = static_cast<int32_t>(value);
}

void ReadInt64(const KCommandObject& command, const char* key, int64_t& member) {
  long long value = member;
  KUIInfo::_GetIntValFromCmd(command, key, value, true);
  member = value;
}

}  // namespace

KUIInfo* KUIInfo::_mInstance = nullptr;
const char* const KUIInfo::kAgentName = "TovriHarbor";

KUIInfo* KUIInfo::_GetInstance() {
  if (!_mInstance) _mInstance = new KUIInfo();
  return _mInstance;
}

int32_t KUIInfo::_ErrorStateToColor(int32_t errorState) {
  if (_GetInstance()->mJobRunMode == 0) return 0;
  if (errorState == 0) return 1;
  if (errorState == 1) return 2;
  return 3;
}

bool KUIInfo::_GetIntValFromCmd(const KCommandObject& command, const std::string& key,
                                long long& value, bool notify) {
  auto found = command.mData.find(key);
  if (found == command.mData.end()) {
    if (notify) MissingKey(command.mCommandName + " does not contain " + key);
    return false;
  }
  value = std::atoll(found->second.c_str());
  return true;
}

bool KUIInfo::_GetStringValFromCmd(const KCommandObject& command, const std::string& key,
                                   std::string& value, bool notify) {
  auto found = command.mData.find(key);
  if (found == command.mData.end()) {
    value.clear();
    if (notify) MissingKey(command.mCommandName + " does not contain " + key);
    return false;
  }
  value = found->second;
  return true;
}

bool KUIInfo::ProcessJobStatusCmd(const KCommandObject& command) {
  if (command.mCommandName != "UIJobSummaryResp") return false;
  std::string valid;
  _GetStringValFromCmd(command, "UIKJobValid", valid, true);
  mJobValid = valid == "true";
  if (!mJobValid) return true;
  ReadText(command, "UIKJobTitle", mJobTitle);
  ReadText(command, "UIKInfoString", mInfoString);
  ReadText(command, "UIKTaskTitle", mTaskTitle);
  ReadText(command, "UIKNextStartString", mNextStartString);
  mCurJobStart = 0;
  mCurJobEnd = 0;
  mTaskPercent = 0;
  ReadInt64(command, "UIKCurJobStart", mCurJobStart);
  ReadInt64(command, "UIKCurJobEnd", mCurJobEnd);
  ReadInt64(command, "UIKTaskPercent", mTaskPercent);
  ReadInt32(command, "UIKJobRunMode", mJobRunMode);
  ReadInt32(command, "UIKJobErrMode", mJobErrMode);
  ReadInt32(command, "UIKTaskErrMode", mTaskErrMode);
  return true;
}

bool KUIInfo::ProcessSysStateCmd(const KCommandObject& command) {
  if (command.mCommandName != "UISystemStateChanged") return false;
  ReadInt32(command, "UIKSystemState", mSystemState);
  // Not registered (2) or no jobs (3): no job mode to show.
  if (mSystemState != 2 && mSystemState != 3) {
    ReadInt32(command, "UIKJobRunMode", mJobRunMode);
    ReadInt32(command, "UIKJobErrMode", mJobErrMode);
  }
  return true;
}

bool KUIInfo::ProcessConfigCmd(const KCommandObject& command) {
  if (command.mCommandName != "UIConfigChanged") return false;
  ReadText(command, "configure_url", mConfigureUrl);
  ReadText(command, "events_url", mEventsUrl);
  ReadText(command, "run_on_startup", mRunOnStartup);
  ReadText(command, "proxy_server", mProxyServer);
  ReadText(command, "system_name", mSystemName);
  ReadText(command, "runasu", mRunAsUser);
  auto debug = command.mData.find("ui_debug_mode");
  if (debug != command.mData.end()) KConfigManager::_Set("ui_debug_mode", debug->second);
  return true;
}

bool KUIInfo::ProcessTEVDlgCmd(const KCommandObject& command, const std::string& defaultTitle) {
  std::string text;
  bool complete = _GetStringValFromCmd(command, "context", text, true);
  if (complete) {
    KUtilities::CommandUnescape(text, mDlgContext);
    complete = _GetStringValFromCmd(command, "message", text, true);
    if (complete) KUtilities::CommandUnescape(text, mDlgMessage);
  }
  if (!complete) {
    MissingKey("KCM_UI_TEV_DIALOG missing required attribute pairs");
    return false;
  }
  if (!_GetStringValFromCmd(command, "title", mDlgTitle, true))
    mDlgTitle = defaultTitle.empty() ? std::string(kAgentName) : defaultTitle;
  mDlgButtonLabels.clear();
  mDlgMenuValues.clear();
  auto labels = command.mData.equal_range("btnlabel");
  if (labels.first == labels.second) return true;
  for (auto it = labels.first; it != labels.second; ++it) mDlgButtonLabels.push_back(it->second);
  ReadText(command, "linktxt", mDlgLinkText);
  ReadText(command, "linkurl", mDlgLinkUrl);
  ReadText(command, "menulabel", mDlgMenuLabel);
  auto menu = command.mData.equal_range("menuvalue");
  for (auto it = menu.first; it != menu.second; ++it) mDlgMenuValues.push_back(it->second);
  return true;
}
