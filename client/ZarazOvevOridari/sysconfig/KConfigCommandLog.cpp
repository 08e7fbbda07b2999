#include "ZarazOvevOridari/sysconfig/KConfigCommandLog.h"

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/text/KTextUtilities.h"

namespace kconfigcommand {

short Component() {
  static const short component = KEventPublisher::_FindOrCreateComponent(kComponentName);
  return component;
}

bool ShouldLog(int level) { return KEventPublisher::_ShouldLog(level, Component()); }

void LogText(int level, int line, const std::string& text) {
  KFireDebugLine(level, Component(), text, kSourceFile, line);
}

void FireVariant(long long base, KTranslationType type, long long number, int line, const KNotice::Fields& fields) {
  KNotice::_FireVariant(base, type, number, KNoticeOrigin(Component(), kSourceFile, line, true), fields);
}

void FireTevStatus(long long base, const std::string& status, int line) {
  const int number = KUtilities::KStringToInt(status);
  FireVariant(base, KTranslationTev, number, line,
              {KTranslationTypeNames[KTranslationTev], KUtilities::KIntToString(number)});
}

void FireNotice(long long code, int line, const KNotice::Fields& fields, bool engineeringOnly) {
  KNotice::_Fire(code, KNoticeOrigin(Component(), kSourceFile, line, engineeringOnly), KNotice::Fields(fields));
}

bool First(const KCommandObject& command, const std::string& key, std::string& value) {
  auto found = command.mData.find(key);
  if (found == command.mData.end()) return false;
  value = found->second;
  return true;
}

std::string Setting(const std::string& key, const std::string& fallback) {
  std::string value;
  return KConfigManager::_Get(key, value) ? value : fallback;
}

void Answer(const KCommandObject& request, KCommandObject& answer) {
  std::string queue;
  if (First(request, KConfigCommand_v1::kReplyQueue, queue) && !answer.mData.count(KConfigCommand_v1::kReplyQueue))
    answer.mData.emplace(KConfigCommand_v1::kReplyQueue, queue);
  KCommandProcessor::_Process(answer);
}

std::string ShownProxy(const std::string& proxy) { return KNetworkCommand_v1::_ProxyWithoutUserInfo(proxy); }

}  // namespace kconfigcommand
