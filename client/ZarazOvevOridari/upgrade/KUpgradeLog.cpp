#include "ZarazOvevOridari/upgrade/KUpgradeLog.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/TovriException.h"

namespace kupgrade {

short Component() {
  static const short component = KEventPublisher::_FindOrCreateComponent(kComponentName);
  return component;
}

void Log(int line, const std::string& text) {
  if (KEventPublisher::_ShouldLog(KDEBUG_V_Level, Component()))
    KFireDebugLine(KDEBUG_V_Level, Component(), text, kSourceFile, line);
}

void FireVariant(long long base, KTranslationType type, long long number, int line, const KNotice::Fields& fields) {
  KNotice::_FireVariant(base, type, number, KNoticeOrigin(Component(), kSourceFile, line, true), fields);
}

void FireSystemCall(long long base, int error, int line) {
  FireVariant(base, KTranslationLocal, error, line,
              {KTranslationTypeNames[KTranslationLocal], std::to_string(error), Tovri::ErrorToKString(error)});
}

void FireNotice(long long code, int line) {
  KNotice::_Fire(code, KNoticeOrigin(Component(), kSourceFile, line, false), {});
}

}  // namespace kupgrade
