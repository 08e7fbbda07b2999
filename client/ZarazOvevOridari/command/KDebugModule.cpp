#include "ZarazOvevOridari/command/KDebugModule.h"

#include <cstdio>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "ZarazOvevOridari/command/KKeyPhraseSetting.h"
#include "ZarazOvevOridari/replies/KRequestAnswer.h"
#include "platform/filed/KFiledMessages.h"
#include "platform/path/KPath.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent(KDebugModule::kComponentName);

const char* const kReloadedGroups[] = {"System", "Config", "Environ", "Debug", "Recover", "SyncStats"};
const char kQueuePigText[] = "Processing Service Queuepig";

// The nodes of the type become those of its node file in the group: a
// recall alone would add them beside the ones held, each job twice after a
// reload, and keep a job that the file no longer has. A file that cannot be
// read leaves the nodes as they are.
void ReplaceNodesFromFile(const std::string& type, const std::string& group) {
  KYaml::NodesByType nodes;
  if (!KYaml::_Recall(nodes, type, group)) {
    for (auto& node : nodes) delete node.second;
    return;
  }
  KConfigManager::_ResetNodes(type);
  KConfigManager::_AddNodes(nodes);
}

}  // namespace

bool KDebugModule::Process(const KCommandObject& command) {
  const std::string& name = command.mCommandName;
  if (name == kMQPing) {
    std::printf("DEBUG: received MQ ping command. Sending response...\n");
    std::fflush(stdout);
    KNotice::_Fire(kPingNotice, KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__, false), {});
  } else if (name == kQueuePig) {
    KUtilities::FiledMessages::_Message(kQueuePigText, true);
    KDEBUG_LOG(KDEBUG_V_Level, gEventId, kQueuePigText);
  } else if (name == kReloadReg) {
    HandleRegReload(command);
  }
  return true;
}

void KDebugModule::HandleRegReload(const KCommandObject& command) {
  for (const char* group : kReloadedGroups) KConfigManager::_Recall(group);
  ReplaceNodesFromFile("job", "Config");
  ReplaceNodesFromFile("VMwareCredentials", "Environ");
  kservice::ApplyInstallationKeyPhrase();
  KEventPublisher::_LoadConfig();
  KCommandProcessor::_Process(std::string("ConfigChanged"));
  KCommandProcessor::_Process(std::string(KLoggerModule::kReloadCommand));

  KConfigManager::StringList jobs;
  KConfigManager::_GetAllNodes("job", jobs);
  std::string file;
  KYaml::_GetPath(file, "Config", std::string());
  const std::string folder = KPath::_Dirname(file);
  krequest::Answer(command, krequest::Outcome::kDone,
                   "Reloaded the configuration files in " + folder + ": " + std::to_string(jobs.size()) +
                       (jobs.size() == 1 ? " job." : " jobs."));
}
