#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"

namespace knetwork {

short Component() {
  static const short component = KEventPublisher::_FindOrCreateComponent(kComponentName);
  return component;
}

bool ShouldLog(int level) { return KEventPublisher::_ShouldLog(level, Component()); }

void LogText(int level, int line, const std::string& text) {
  KFireDebugLine(level, Component(), text, kSourceFile, line);
}

void FireVariant(long long base, KTranslationType type, long long number, int line, const KNotice::Fields& fields,
                 bool engineeringOnly) {
  KNotice::_FireVariant(base, type, number, KNoticeOrigin(Component(), kSourceFile, line, engineeringOnly), fields);
}

}  // namespace knetwork
