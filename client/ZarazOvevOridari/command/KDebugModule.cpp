#include "ZarazOvevOridari/command/KDebugModule.h"

#include <cstdio>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "ZarazOvevOridari/command/KKeyPhraseSetting.h"
#include "platform/filed/KFiledMessages.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent(KDebugModule::kComponentName);

const char* const kReloadedGroups[] = {"System", "Config", "Environ", "Debug", "Recover", "SyncStats"};
const char kQueuePigText[] = "Processing Service Queuepig";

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
    HandleRegReload();
  }
  return true;
}

void KDebugModule::HandleRegReload() {
  for (const char* group : kReloadedGroups) KConfigManager::_Recall(group);
  KConfigManager::_RecallAllNodesOfType("job", "Config");
  KConfigManager::_RecallAllNodesOfType("VMwareCredentials", "Environ");
  kservice::ApplyInstallationKeyPhrase();
  KEventPublisher::_LoadConfig();
  KCommandProcessor::_Process(std::string("ConfigChanged"));
  KCommandProcessor::_Process(std::string(KLoggerModule::kReloadCommand));
}
