/*
 * Fires one event for a code, after checking that the event dictionary lists that code as a
 * notice.
 */
#include "zadazav/report/KReportNotice.h"

#include <utility>

#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"

namespace kreport {

bool FireNotice(long long code, short componentId, std::vector<KEvent::Field> fields, const char* sourceFile,
                int line) {
  if (!KEventDictionary::_GetInstance()->IsNotice(code)) return false;
  KEvent event;
  event.Init(code, componentId, KSessionManager::_GetActiveSessionId(), false, sourceFile, line);
  // Filled before Fire, because dispatch is synchronous and modules read the fields during that
  // call.
  event.mFields = std::move(fields);
  event.Fire();
  return true;
}

}  // namespace kreport
