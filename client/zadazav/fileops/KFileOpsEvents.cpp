#include "zadazav/fileops/KFileOpsEvents.h"

#include "KCommandFramework/events/KNotice.h"

std::shared_ptr<KEvent> KFileOpsFailureEvent(long long base, long long number, short componentId,
                                             const char* sourceFile, int sourceLine,
                                             const std::vector<std::string>& fields) {
  return KNotice::_CarryVariant(base, KTranslationNone, number, KNoticeOrigin(componentId, sourceFile, sourceLine),
                               KNotice::Fields(fields.begin(), fields.end()));
}
