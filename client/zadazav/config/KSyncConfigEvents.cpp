#include "zadazav/config/KSyncConfigEvents.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"

namespace ksyncconfig {

const char kSourceFile[] = "KSyncConfig";

short ComponentId() {
  static const short id = KEventPublisher::_FindOrCreateComponent("sync/config");
  return id;
}

KNoticeOrigin NoticeOrigin(int line) { return KNoticeOrigin(ComponentId(), kSourceFile, line, true); }

bool ShouldLog(int level) { return KEventPublisher::_ShouldLog(level, ComponentId()); }

void DebugLine(int level, const std::string& text, int line) {
  if (ShouldLog(level)) KFireDebugLine(level, ComponentId(), text, kSourceFile, line);
}

}  // namespace ksyncconfig
