// The VMware environment: "vmw_cred_deli" stores the helper's Java and
// library folders, the certificate store and the vSphere host's credentials
// in group "Environ" (the two passwords encrypted with the system id and the
// installation's key phrase) and answers "vmw_cred_resp"; "vmw_sinfo_attempt"
// schedules the server-information job when all four capabilities are there.
//
// The two folders name code the daemon runs as its own user, so a delivery
// (any local process can send one) is refused whole unless each is an
// absolute, existing folder without "..", owned by root or the daemon's user
// and not writable by group or others.
#include <map>
#include <stdexcept>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KPasswordEncryption.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommandLog.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommandVmware.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "platform/filetree/KFileUtilities.h"
#include "platform/text/KTextUtilities.h"

using kconfigcommand::First;
using kconfigcommand::Log;

namespace {

constexpr uint32_t kSaltLength = 13;
constexpr uint32_t kSaltExtra = 3;
constexpr int kServerInfoDelay = 10;
const char kCredentialsType[] = "VMwareCredentials";
const char kEnviron[] = "Environ";

std::string WithoutTrailingSlashes(std::string value) {
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

// False when the password cannot be encrypted (too long, no cipher).
bool Encrypt(const KUtilities::Cryptaliser& cryptaliser, const std::string& password, std::string& out) {
  try {
    cryptaliser.EncryptString(password, out);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool Present(const std::string& key) {
  std::string value;
  return KConfigManager::_Get(key, value) && !value.empty();
}

}  // namespace

namespace kconfigcommand {

bool ExtractVmwareStatus(std::list<std::string>& capabilities) {
  capabilities.clear();
  const bool libraries = Present("VMwareLibraries");
  if (libraries) capabilities.push_back(kVmwareCapabilityLibs);
  if (Present("JavaHome")) capabilities.push_back(kVmwareCapabilityJava);
  if (Present("VMwareCertificates")) capabilities.push_back(kVmwareCapabilityCert);
  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes(kCredentialsType, ids);
  for (const std::string& id : ids) {
    std::string host, user, pass;
    const KConfigManager::NodePath path{id};
    if (KConfigManager::_GetNodeScalarValue(path, "hostname", host) && !host.empty() &&
        KConfigManager::_GetNodeScalarValue(path, "uname", user) && !user.empty() &&
        KConfigManager::_GetNodeScalarValue(path, "upass", pass) && !pass.empty()) {
      capabilities.push_back(kVmwareCapabilityCreds);
      break;
    }
  }
  return libraries;
}

bool ValidateVmwareStatus(int* count) {
  std::list<std::string> capabilities;
  ExtractVmwareStatus(capabilities);
  int n = 0;
  for (const std::string& name : capabilities)
    if (name == kVmwareCapabilityLibs || name == kVmwareCapabilityJava || name == kVmwareCapabilityCert ||
        name == kVmwareCapabilityCreds)
      ++n;
  if (count) *count = n;
  return n > 3;
}

}  // namespace kconfigcommand

void KConfigCommand_v1::LoadVmwareEnvironment() {
  KConfigManager::_Recall(kEnviron);
  KConfigManager::_RecallAllNodesOfType(kCredentialsType, kEnviron);
}

bool KConfigCommand_v1::HandleVmwareEnvironmentDelivery(const KCommandObject& command) {
  KCommandObject answer("vmw_cred_resp");
  KUtilities::Cryptaliser cryptaliser;
  cryptaliser.SetSaltLength(kSaltLength, kSaltExtra);
  bool stored = true, registered = false, registrationNeeded = false, credentialsTaken = false;
  std::string systemId;
  if (KConfigManager::_Get("system_id", systemId)) {
    registered = true;
    cryptaliser.SetHumanKey(systemId, KUtilities::GetInstallationKeyPhrase());
  }

  KConfigManager::Pairs keys;
  std::string value;
  for (const char* folder : {"JavaHome", "VMwareLibraries"}) {
    if (!First(command, folder, value)) continue;
    value = WithoutTrailingSlashes(value);
    if (!value.empty() && !KFileUtilities::IsSafeProgramFolder(value)) {
      Log(KDEBUG_V_Level, __LINE__, [&] { return std::string("Refused the VMware setting ") + folder; });
      answer.mData = {{"status", "1"}, {"error_string", "Unsafe VMware directory"}};
      kconfigcommand::Answer(command, answer);
      return true;
    }
    keys.emplace(folder, value);
  }
  if (First(command, "VMwareCertificates", value)) keys.emplace("VMwareCertificates", value);
  if (First(command, "VMwareCertsPassword", value)) {
    if (registered) {
      std::string hidden;
      if (!value.empty() && !Encrypt(cryptaliser, value, hidden))
        stored = false;
      else
        keys.emplace("VMwareCertsPassword", hidden);
    } else {
      registrationNeeded = true;
    }
  }
  std::string host, user, pass;
  First(command, "hostname", host);
  host = WithoutTrailingSlashes(host);
  First(command, "uname", user);
  First(command, "upass", pass);

  if (!keys.empty() && !KConfigManager::_Record(keys, kEnviron)) stored = false;
  if (!host.empty() && !user.empty() && !pass.empty()) {
    if (!registered) {
      registrationNeeded = true;
    } else {
      credentialsTaken = true;
      std::string hidden;
      if (!Encrypt(cryptaliser, pass, hidden)) stored = false;
      KConfigManager::_ResetNodes(kCredentialsType);
      if (stored) {
        KNode* node = new KNode(kconfigcommand::kVmwareCredentialNodeIdPrefix + host);
        node->mType = kCredentialsType;
        node->mScalarValues = {{"hostname", host}, {"uname", user}, {"upass", hidden}};
        KConfigManager::NodesByType nodes;
        nodes.emplace(kCredentialsType, node);
        stored = KConfigManager::_AddNodes(nodes) && KConfigManager::_RecordAllNodesOfType(kCredentialsType, kEnviron);
      }
    }
  }

  if (registrationNeeded)
    answer.mData = {{"status", "1"}, {"error_string", "System must be registered before configuring VMware"}};
  else if (!stored)
    answer.mData = {{"status", "1"}, {"error_string", "Internal service error storing VMware configuration"}};
  else if (keys.empty() && !credentialsTaken)
    answer.mData = {{"status", "1"}, {"error_string", "Incomplete VMware configuration not saved"}};
  else
    answer.mData = {{"status", "0"}};
  kconfigcommand::Answer(command, answer);

  if (!registrationNeeded && stored) {
    KCommandObject attempt("vmw_sinfo_attempt");
    if (!host.empty()) attempt.mData.emplace("vspherehost", host);
    HandleVmwareEnvironmentAttempt(attempt);
  }
  return true;
}

bool KConfigCommand_v1::HandleVmwareEnvironmentAttempt(const KCommandObject& command) {
  int count = 0;
  if (kconfigcommand::ValidateVmwareStatus(&count)) {
    KCommandProcessor::_UpsertCommandTimerOnce(kServerInfoDelay, "vmw_sinfo_request", command.mData, true);
  } else {
    Log(KDEBUG_V_Level, __LINE__, [&] {
      return "VMware Server info job postponed with " + KUtilities::KIntToString(count) + " capabilities in place";
    });
  }
  return true;
}
