/*
 * Gives the run's notices and debug lines one shared origin, the component id that Component()
 * looks up once and then keeps.
 */
#include "zadazav/run/KSyncRunEvents.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"

namespace ksyncrun {

namespace {
const char kSourceFile[] = "zadazav";
}  // namespace

short Component() {
  // A function-local static, so a static initialiser elsewhere that asks before gRegistered is set
  // still gets the id.
  static const short id = KEventPublisher::_FindOrCreateComponent("zadazav");
  return id;
}

namespace {
// registered when the program is loaded
const short gRegistered = Component();
}  // namespace

KNoticeOrigin Origin(int line) { return KNoticeOrigin(Component(), kSourceFile, line, false); }

void Debug(int level, const std::string& text, int line) {
  if (KEventPublisher::_ShouldLog(level, Component())) KFireDebugLine(level, Component(), text, kSourceFile, line);
}

}  // namespace ksyncrun
