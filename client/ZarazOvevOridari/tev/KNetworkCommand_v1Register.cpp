// "RegisterClient": enrols the system with Tev ("register/system_v3") and
// publishes the answer as "Registration". A system that has an identity
// already gets "status" "-1" at once and nothing is sent; a failed call gets
// "status" "5000" and "code", so the requester hears at once. A requester's
// "reply_queue" is carried into the answer and never sent to Tev.
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KYaml.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/text/KTextUtilities.h"

namespace {

// The requester's value of `key` set in memory ("proxy_server" and
// "proxy_authscheme"; an empty one removes the key).
void AdoptFromRequest(const KCommandObject& request, const std::string& key) {
  auto found = request.mData.find(key);
  if (found != request.mData.end()) KConfigManager::_Set(key, found->second);
}

constexpr const char* kReplyQueue = "reply_queue";

}  // namespace

bool KNetworkCommand_v1::HandleRegistrationEvent(const KCommandObject& command) {
  KCommandObject answer("Registration");
  auto replyQueue = command.mData.find(kReplyQueue);
  if (HaveIdentity()) {
    answer.mData.emplace("status", "-1");
    if (replyQueue != command.mData.end()) answer.mData.emplace(kReplyQueue, replyQueue->second);
    Publish(answer);
    return true;
  }
  KCommandObject request(command);
  auto& data = request.mData;
  data.erase(kReplyQueue);
  std::string offset;
  bool daylight = false;
  KUtilities::GetTimeZoneOffset(offset, daylight);
  data.emplace("time_zone", offset + (daylight ? ",1" : ",0"));
  std::string version = "unknown";
  KConfigManager::_Get("client_version", version);
  data.emplace("client_version", version);
  std::string full, family, product, osVersion, machine;
  KUtilities::GetOSInfo(full, family, product, osVersion, machine);
  data.emplace("os_type", full);
  data.emplace("os_major", family);
  data.emplace("os_minor", product);
  data.emplace("os_version", osVersion);
  data.emplace("os_arch", machine);
  std::string libraries;
  if (KConfigManager::_Get("VMwareLibraries", libraries) && !libraries.empty()) data.emplace("vmware_capable", "true");
  AdoptFromRequest(command, "proxy_server");
  AdoptFromRequest(command, "proxy_authscheme");

  // The password travels only in this body, inside the TLS connection.
  std::string body;
  if (!KYaml::_NetworkStream(data, body)) body.clear();
  WS(answer, "cmd_server", "register/system_v3", std::string(), request, body, std::string(), kTextPlain, -1, true);
  // Tev names no queue of this machine.
  answer.mData.erase(kReplyQueue);
  if (replyQueue != command.mData.end()) answer.mData.emplace(kReplyQueue, replyQueue->second);
  Publish(answer);
  // The receiver only reads the organisations the answer lists.
  _FreeNodes(answer);
  return true;
}
