/*
 * Sends the copy's notices and debug lines under one logging component, whose id is looked up once
 * during static initialisation and shared by the functions here. A refused change list also raises
 * the run's warning count.
 */
#include "zadazav/copy/KSyncCopyNotices.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/copy/KSyncCopyAssert.h"
#include "zadazav/report/KSyncStats.h"

namespace kcopy {

namespace {

const short gComponentId = KEventPublisher::_FindOrCreateComponent("sync/session/copy");

}  // namespace

const char kModule[] = "KSyncSessionCopy";

// The id is 0 until this file's statics are initialised, so other static initialisers should not
// rely on it.
short ComponentId() { return gComponentId; }

void NullMasterSessionNotice(const std::string& path, int line) {
  KNotice::_FireVariant(kNullSessionBase, KTranslationNone, kNullSessionOffset,
                        KNoticeOrigin(gComponentId, kSourceFile, line, true), {path, "0"});
}

void ChangeListRefusedNotice(const std::string& path, const std::string& why, int line) {
  KNotice::_Fire(kChangeListRefusedNotice, KNoticeOrigin(gComponentId, kSourceFile, line), {path, why});
  // The file is copied whole, but the list it was handed is wrong: the run
  // ends with warnings.
  KSyncStats::GetInstance()->IncrementOtherWarnings();
}

void DebugV(const std::string& text, int line) {
  // The level is checked here, after the caller has already built the text.
  if (KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponentId))
    KFireDebugLine(KDEBUG_V_Level, gComponentId, text, kSourceFile, line);
}

}  // namespace kcopy
