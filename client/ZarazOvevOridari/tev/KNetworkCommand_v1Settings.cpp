// "SendSettingsToTEV": tells Tev the run-as user and the proxy set on this
// computer ("property/set_v1"). The answer is not read: a call that reached
// a 2xx answer is delivered. A failed call is sent again 60 s later, with
// the command's data as received (one pending retry per name; a newer
// failure replaces its data without moving it), until one is delivered.
//
// Secrets: a proxy written with user information is sent without it.
#include <algorithm>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KYaml.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/masking/KUrlMasking.h"

namespace {

constexpr int kRetrySeconds = 60;

// The first value of `key` as `sentAs` among the node's values, when the
// command has it.
void CopyFirst(const KCommandObject& command, const char* key, const char* sentAs, KNode& node,
               std::string (*shown)(const std::string&) = nullptr) {
  auto found = command.mData.find(key);
  if (found == command.mData.end()) return;
  node.mScalarValues.emplace(sentAs, shown ? shown(found->second) : found->second);
}

}  // namespace

bool KNetworkCommand_v1::HandleSendSettingEvent(const KCommandObject& command) {
  knetwork::Log(KDEBUG_VVV_Level, __LINE__, [] { return std::string("Sending settings to TEV..."); });
  if (!HaveIdentity()) {
    knetwork::Log(KDEBUG_V_Level, __LINE__, [] { return std::string("Missing id and auth key for settings publish"); });
    return false;
  }
  auto* root = new KNode();
  root->mType = "system";
  auto* property = new KNode();
  property->mType = "property";
  CopyFirst(command, "runasu", "run_as_user", *property);
  CopyFirst(command, "proxy_server", "proxy_server", *property, &_ProxyWithoutUserInfo);
  root->AddChild(property->mId, property);

  KCommandObject request(command.mCommandName);
  request.mNodes.emplace("system", root);
  std::string body;
  if (!KYaml::_NetworkStream(request.mNodes, body)) body.clear();
  const bool delivered =
      WS(request, "cmd_server", "property/set_v1", std::string(), request, body, std::string(), kTextPlain, -1, false);
  if (!delivered) KCommandProcessor::_UpsertCommandTimerOnce(kRetrySeconds, command.mCommandName, command.mData, false);
  _FreeNodes(request);
  return true;
}

std::string KNetworkCommand_v1::_ProxyWithoutUserInfo(const std::string& proxy) {
  // A proxy may be written without its scheme ("user:pw@host:port"); the
  // user information ends at its last "@" (the one masking rule).
  const std::vector<KUtilities::UrlUserInfo> found =
      KUtilities::FindUrlUserInfo(proxy, KUtilities::UrlExtent::kAddress);
  if (found.empty()) return proxy;
  const size_t at = found.front().at;
  const size_t hostEnd = std::min(proxy.find_first_of("/?#", at + 1), proxy.size());
  return proxy.substr(0, found.front().begin) + proxy.substr(at + 1, hostEnd - at - 1);
}
