// "RegisterClient": enrols the system with Tev ("register/system_v3") and
// publishes the answer as "Registration". A system that has an identity
// already gets "status" "-1" at once and nothing is sent; a failed call gets
// "status" "5000" and "code", so the requester hears at once.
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

}  // namespace

bool KNetworkCommand_v1::HandleRegistrationEvent(const KCommandObject& command) {
  KCommandObject answer("Registration");
  if (HaveIdentity()) {
    answer.mData.emplace("status", "-1");
    Publish(answer);
    return true;
  }
  KCommandObject request(command);
  auto& data = request.mData;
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
  Publish(answer);
  // The receiver only reads the organisations the answer lists.
  _FreeNodes(answer);
  return true;
}
