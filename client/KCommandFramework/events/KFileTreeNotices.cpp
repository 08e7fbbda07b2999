#include "KCommandFramework/events/KFileTreeNotices.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KTranslationDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/TovriException.h"
#include "platform/filetree/KFileUtilities.h"

namespace {
short gEventId = KEventPublisher::_FindOrCreateComponent("KFileUtilities");
}  // namespace

void KFileTreeNotices::_Install() { KFileUtilities::_SetFailureReporter(&_Report); }

void KFileTreeNotices::_Report(long long baseCode, int error, const std::string& path) {
  if (!KEventDictionary::_GetInstance()->IsNoticeVariant(baseCode)) return;
  const KTranslationType type = KTranslationLocal;
  KEvent event;
  event.Init(baseCode + KTranslationDictionary::_TranslateToKErrorCode(baseCode, type, error), gEventId,
             KSessionManager::_GetActiveSessionId(), true, KEVENT_FILE, __LINE__);
  event.mFields.push_back(KEvent::Field(KTranslationTypeNames[type]));
  event.mFields.push_back(KEvent::Field(std::to_string(error)));
  event.mFields.push_back(KEvent::Field(Tovri::ErrorToKString(error)));
  event.mFields.push_back(KEvent::Field(path));
  event.Fire();
}
