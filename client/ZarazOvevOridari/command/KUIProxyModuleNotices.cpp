// KUIProxyModule: what it pushes without being asked: the dialog that Tev
// pushes, flattened into "UITEVDialog", and the tray notices
// "UIUpdateTrayIconText" for a task with errors and for the customer-visible
// job notices. Their words come from the output dictionary.
#include <memory>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "ZarazOvevOridari/command/KUIProxyModule.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "platform/uri/KUriEscaping.h"

namespace {

// The job notices shown at the tray icon, and the run mode each carries
// (empty: none).
struct TrayNotice {
  long long code;
  const char* runMode;
};
const TrayNotice kTrayNotices[] = {
    {112, ""},   // the configuration has changed
    {113, "1"},  // a job run has started
    {114, "2"},  // a job run has ended
    {115, "2"},
    {116, "2"},  // a job run was cancelled
};

// The first value of `key` (node values and command pairs alike); null when
// there is none.
const char* First(const KCommandObject::DataMap& values, const char* key) {
  auto it = values.find(key);
  return it == values.end() ? nullptr : it->second.c_str();
}

// Adds `key` with the text escaped for the queue (line feeds as byte 127);
// a text that already holds byte 127 is left out.
void AddEscaped(KCommandObject& out, const char* key, const char* text) {
  if (!text) return;
  std::string escaped;
  if (KUtilities::CommandEscape(text, escaped) == 0) out.mData.emplace(key, escaped);
}

void AddButtons(const KNode& node, KCommandObject& out) {
  for (const auto& child : node.mChildren) {
    if (!child.second) continue;
    const char* label = First(child.second->mScalarValues, "label");
    if (!label) continue;
    KConfigManager::_Set("btnlabel", label, child.second->mType);
    out.mData.emplace("btnlabel", label);
  }
}

void AddLink(const KNode& node, KCommandObject& out) {
  if (node.mChildren.empty() || !node.mChildren.begin()->second) return;
  const KNode& link = *node.mChildren.begin()->second;
  if (const char* text = First(link.mScalarValues, "text")) out.mData.emplace("linktxt", text);
  if (const char* url = First(link.mScalarValues, "url")) out.mData.emplace("linkurl", url);
}

void AddMenu(const KNode& node, KCommandObject& out) {
  if (node.mChildren.empty() || !node.mChildren.begin()->second) return;
  const KNode& menu = *node.mChildren.begin()->second;
  if (const char* label = First(menu.mScalarValues, "label")) out.mData.emplace("menulabel", label);
  for (const auto& child : menu.mChildren) {
    if (!child.second || child.second->mType != "item") continue;
    const char* value = First(child.second->mScalarValues, "value");
    const char* text = First(child.second->mScalarValues, "text");
    if (!value || !text) continue;
    KConfigManager::_Set("menuvalue", text, value);
    out.mData.emplace("menuvalue", text);
  }
}

// The output dictionary's text of `event` under `format`; empty when none.
std::string Rendered(const KEvent& event, const char* format) {
  std::string text;
  KOutputDictionary* dictionary = KOutputDictionary::_GetInstance();
  if (!dictionary || !dictionary->GetOutputString(event, format, text)) text.clear();
  return text;
}

}  // namespace

void KUIProxyModule::HandleUpgradePrompt(const KCommandObject& command) {
  KCommandObject dialog("UITEVDialog");
  AddEscaped(dialog, "context", First(command.mData, "context"));
  if (const char* title = First(command.mData, "title")) dialog.mData.emplace("title", title);
  AddEscaped(dialog, "message", First(command.mData, "message"));
  for (const auto& entry : command.mNodes) {
    const KNode* node = entry.second;
    if (!node) continue;
    if (node->mType == "button")
      AddButtons(*node, dialog);
    else if (node->mType == "link")
      AddLink(*node, dialog);
    else if (node->mType == "menu")
      AddMenu(*node, dialog);
  }
  if (dialog.mData.empty())
    KCommandProcessor::_Process(dialog.mCommandName);
  else
    KCommandProcessor::_Process(dialog);
}

void KUIProxyModule::HandleTaskChangeEvent(const KCommandObject& command) {
  const char* taskId = First(command.mData, "task_id");
  if (!taskId || !*taskId) return;
  KTaskStatus task;
  if (!KJobManager::_GetTaskStatus(taskId, task) || task.mErrorState != KERROR_ERRORS) return;
  KCommandObject notice("UIUpdateTrayIconText");
  notice.mData.emplace("UITrayIconType", "2");
  KEvent titled;
  titled.mEventCode = kTaskErrorsNotice;
  const std::string title = Rendered(titled, KOutputDictionary::kFormatTrayTitle);
  if (!title.empty()) notice.mData.emplace("UITrayIconTitle", title);
  const char* message = First(command.mData, "message");
  if (message && *message) notice.mData.emplace("UITrayIconMsg", message);
  KCommandProcessor::_Process(notice);
}

void KUIProxyModule::HandleKEvent(const KCommandObject& command) {
  if (!KEvent::_IsValidEvent(command)) return;
  std::unique_ptr<KEvent> storage;
  const KEvent& event = KEvent::_Received(command, storage);
  if (!event.IsValid() || event.mEngineeringOnly) return;
  KOutputDictionary* output = KOutputDictionary::_GetInstance();
  KEventDictionary* events = KEventDictionary::_GetInstance();
  if (!output || !events || !output->IsCustomerVisible(event) || !events->IsNotice(event.mEventCode)) return;
  if (event.mEventCode > 199) return;
  const TrayNotice* shown = nullptr;
  for (const TrayNotice& candidate : kTrayNotices)
    if (candidate.code == event.mEventCode) shown = &candidate;
  if (!shown) return;

  KCommandObject notice("UIUpdateTrayIconText");
  if (*shown->runMode) notice.mData.emplace("UIKJobRunMode", shown->runMode);
  const std::string title = Rendered(event, KOutputDictionary::kFormatTrayTitle);
  if (!title.empty()) notice.mData.emplace("UITrayIconTitle", title);
  const std::string message = Rendered(event, KOutputDictionary::kFormatTrayMessage);
  if (!message.empty()) notice.mData.emplace("UITrayIconMsg", message);
  if (notice.mData.empty())
    KCommandProcessor::_Process(notice.mCommandName);
  else
    KCommandProcessor::_Process(notice);
}
