#include "zadazav/copy/KSyncCopyNotices.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "zadazav/copy/KSyncCopyAssert.h"

namespace kcopy {

namespace {

const short gComponentId = KEventPublisher::_FindOrCreateComponent("sync/session/copy");

void Fire(long long code, bool engineeringOnly, const std::vector<std::string>& fields, int line) {
  KEvent event;
  event.Init(code, gComponentId, KSessionManager::_GetActiveSessionId(), engineeringOnly, kSourceFile, line);
  for (const std::string& field : fields) event.mFields.push_back(KEvent::Field(field));
  event.Fire();
}

}  // namespace

const char kModule[] = "KSyncSessionCopy";

short ComponentId() { return gComponentId; }

void NullMasterSessionNotice(const std::string& path, int line) {
  if (!KEventDictionary::_GetInstance()->IsNoticeVariant(kNullSessionBase)) return;
  Fire(kNullSessionBase + kNullSessionOffset, true, {path, "0"}, line);
}

void ChangeListRefusedNotice(const std::string& path, const std::string& why, int line) {
  if (!KEventDictionary::_GetInstance()->IsNotice(kChangeListRefusedNotice)) return;
  Fire(kChangeListRefusedNotice, false, {path, why}, line);
}

void DebugV(const std::string& text, int line) {
  if (KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponentId))
    KFireDebugLine(KDEBUG_V_Level, gComponentId, text, kSourceFile, line);
}

}  // namespace kcopy
