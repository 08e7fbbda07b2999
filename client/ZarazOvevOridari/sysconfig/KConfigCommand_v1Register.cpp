// "Registration": the answer of an enrolment (or the command-line client's
// assumption of a known identity). Success stores the identity in group
// "System" ("system_key" scrambled) and starts the conversation with Tev;
// anything else asks the user again, with the organisations Tev offers.
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommandLog.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "platform/text/KTextUtilities.h"

using kconfigcommand::First;
using kconfigcommand::Log;

namespace {

constexpr long long kIdentityStoredNotice = 107;
constexpr long long kRefusedBase = 65000;
constexpr long long kFailedBase = 66000;
constexpr int kFailedError = 49;
constexpr int kChooseOrganisationError = 83;
const char kFailedText[] = "System registration failed. Please try again.";
const char kChooseOrganisationText[] = "Please select the organization you want to register.";

std::string ErrorText(int number, const char* fallback) {
  std::string text;
  KOutputDictionary* dictionary = KOutputDictionary::_GetInstance();
  if (dictionary && dictionary->GetErrorString(number, text)) return text;
  return fallback;
}

}  // namespace

bool KConfigCommand_v1::HandleRegistrationEvent(const KCommandObject& command) {
  std::string status, systemId, authKey;
  const bool hasStatus = First(command, "status", status);
  const bool success = hasStatus && status == "0" && First(command, "system_id", systemId) &&
                       First(command, "auth_key", authKey);
  if (success) {
    KConfigManager::Pairs pairs;
    std::string authScheme;
    if (KConfigManager::_Get("proxy_authscheme", authScheme)) pairs.emplace("proxy_authscheme", authScheme);
    pairs.emplace("proxy_server", kconfigcommand::Setting("proxy_server"));
    pairs.emplace("system_id", systemId);
    std::string scrambled;
    KConfigManager::_Encode("system_key", authKey, scrambled);
    pairs.emplace("system_key", scrambled);
    if (!KConfigManager::_Record(pairs, "System")) {
      Log(KDEBUG_V_Level, __LINE__,
          [] { return std::string("CRITICAL: Unable to record new client id and auth key!"); });
      return false;
    }
    kconfigcommand::FireNotice(kIdentityStoredNotice, __LINE__, {});
    KCommandObject response("UIRegistrationResp");
    response.mData.emplace("status", "0");
    kconfigcommand::Answer(command, response);
    std::string url;
    if (First(command, "tev_system_url", url)) {
      KCommandObject display("DisplayURL");
      display.mData.emplace("url", url);
      kconfigcommand::Answer(command, display);
    }
    PublishSystemInfo("Registration");
    KCommandProcessor::_Process(std::string("LoadConfig"));
    return true;
  }

  auto orgs = command.mNodes.equal_range("orgs");
  const bool offered = orgs.first != orgs.second;
  if (hasStatus && status != "0")
    kconfigcommand::FireTevStatus(kRefusedBase, status, __LINE__);
  else if (!offered)
    kconfigcommand::FireVariant(kFailedBase, KTranslationNone, 1, __LINE__, {});

  KCommandObject request("RequestCredentials");
  request.mData.emplace("error_string", offered ? ErrorText(kChooseOrganisationError, kChooseOrganisationText)
                                                : ErrorText(kFailedError, kFailedText));
  if (hasStatus) request.mData.emplace("status", status);
  std::string code;
  if (First(command, "code", code)) request.mData.emplace("code", code);
  int n = 0;
  for (auto it = orgs.first; it != orgs.second; ++it) {
    const KNode* org = it->second;
    if (!org) continue;
    auto id = org->mScalarValues.find("org_id");
    auto name = org->mScalarValues.find("org_name");
    if (id == org->mScalarValues.end() || name == org->mScalarValues.end()) continue;
    const std::string number = KUtilities::KIntToString(n++);
    request.mData.emplace("org_id" + number, id->second);
    request.mData.emplace("org_name" + number, name->second);
  }
  kconfigcommand::Answer(command, request);
  return true;
}
