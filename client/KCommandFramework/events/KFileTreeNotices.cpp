/*
 * Hands the file-tree walkers a callback that fires a notice for each failure they report, with
 * the error number picking the family member.
 */
#include "KCommandFramework/events/KFileTreeNotices.h"

#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/TovriException.h"
#include "platform/filetree/KFileUtilities.h"

namespace {
short gEventId = KEventPublisher::_FindOrCreateComponent("KFileUtilities");
}  // namespace

void KFileTreeNotices::_Install() { KFileUtilities::_SetFailureReporter(&_Report); }

void KFileTreeNotices::_Report(long long baseCode, int error, const std::string& path) {
  // One constant picks both the translation and the first field's text, so the two cannot
  // disagree.
  const KTranslationType type = KTranslationLocal;
  KNotice::_FireVariant(baseCode, type, error, KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__, true),
                        {KTranslationTypeNames[type], std::to_string(error), Tovri::ErrorToKString(error), path});
}
