#include "KCommandFramework/events/KSessionNotices.h"

#include <string>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/session/KSessionManager.h"

namespace {

const long long kSessionNotice = 223;
// The source name the session manager's events show.
const char kSourceFile[] = "KSessionManager";

short SessionComponent() {
  static const short id = KEventPublisher::_FindOrCreateComponent("KSessionManager");
  return id;
}
// Registered at program start, like every component that logs.
const short gRegisteredComponent = SessionComponent();

// Notice 223 with three text fields, when the dictionary declares it a notice.
void Notice(int line, const std::string& first, const std::string& second, const std::string& third) {
  KNotice::_Fire(kSessionNotice, KNoticeOrigin(SessionComponent(), kSourceFile, line), {first, second, third});
}

void Ancestor(KSessionManager::SessionId id, KSessionManager::SessionId parent) {
  if (!KEventPublisher::_ShouldLog(KDEBUG_V_Level, SessionComponent())) return;
  KFireDebugLine(KDEBUG_V_Level, SessionComponent(),
                 "SESSION: " + std::to_string(id) + "    PARENT: " + std::to_string(parent), kSourceFile, 306);
}

}  // namespace

void KSessionNotices::_Install() { KSessionManager::_SetReporter({&Notice, &Ancestor}); }
