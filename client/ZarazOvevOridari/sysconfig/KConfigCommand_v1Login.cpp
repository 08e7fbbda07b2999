// "UILoginResponse": the login a user gave for a job's source, kept as a
// "credentials" node named by the hash of the source's path (the password
// scrambled) in group "Config"; "UIClearRunAsUser": the run-as account
// removed from group "System".
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommandLog.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "platform/crypto/KHashes.h"

using kconfigcommand::First;

bool KConfigCommand_v1::HandleUILoginResponse(const KCommandObject& command) {
  std::string jobId, sourceId, path, user, pass;
  if (!First(command, "job_id", jobId) || !First(command, "src_id", sourceId) || !First(command, "path", path))
    return false;
  if (!First(command, "user", user) || !First(command, "pass", pass)) return false;
  std::string id;
  KUtilities::HashString(path, id);
  std::string scrambled;
  KConfigManager::_Encode("pass", pass, scrambled);
  KNode* node = new KNode(id);
  node->mType = "credentials";
  node->mScalarValues.emplace("user", user);
  node->mScalarValues.emplace("pass", scrambled);
  KConfigManager::NodesByType nodes;
  nodes.emplace("credentials", node);
  const bool added = KConfigManager::_AddNodes(nodes);
  if (added) KConfigManager::_RecordAllNodesOfType("credentials", "Config");
  return added;
}

bool KConfigCommand_v1::ClearRunAsSettings() {
  KConfigManager::_Erase("runasu", "System");
  KConfigManager::_Erase("runasp", "System");
  return true;
}
