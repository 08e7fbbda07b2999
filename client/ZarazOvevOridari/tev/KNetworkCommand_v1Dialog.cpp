// "UITEVDialogResponse": the user's answer to a dialog Tev put up, posted to
// "dialog/response_v1". The labels the user saw go back as the ids Tev gave
// them (the settings "btnlabel_LABEL" and "menuvalue_TEXT" the dialog left;
// an unknown one is sent empty), the context with its newlines restored. A
// failed call is not repeated.
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYaml.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/uri/KUriEscaping.h"

namespace {

// An answer given while the system has no identity; offset 51.
constexpr long long kNoIdentityBase = 78000;
constexpr long long kNoIdentityOffset = 51;

// The stored id of the reply under `replyKey`, looked up as PREFIX_REPLY,
// as `sentAs`; nothing when the response has no such reply.
void AddStoredId(const KCommandObject& response, const char* replyKey, const char* prefix, const char* sentAs,
                 KCommandObject& request) {
  auto reply = response.mData.find(replyKey);
  if (reply == response.mData.end()) return;
  std::string id;
  KConfigManager::_Get(prefix, reply->second, id);
  request.mData.emplace(sentAs, id);
}

}  // namespace

bool KNetworkCommand_v1::HandleTEVDialogResponseEvent(const KCommandObject& command) {
  knetwork::Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Create an upgrade prompt..."); });
  if (!HaveIdentity()) {
    knetwork::FireVariant(kNoIdentityBase, KTranslationNone, kNoIdentityOffset, __LINE__, {});
    return false;
  }
  KCommandObject request;
  AddStoredId(command, "btnreply", "btnlabel", "button", request);
  AddStoredId(command, "dropdownreply", "menuvalue", "menu", request);
  auto context = command.mData.find("context");
  if (context != command.mData.end()) {
    std::string text;
    KUtilities::CommandUnescape(context->second, text);
    request.mData.emplace("context", text);
  }
  std::string body;
  if (!KYaml::_NetworkStream(request.mData, body)) body.clear();
  WS(request, "cmd_server", "dialog/response_v1", std::string(), request, body, std::string(), kTextPlain, -1, true);
  // The answer is not used; nodes it may carry go with it.
  _FreeNodes(request);
  return true;
}
