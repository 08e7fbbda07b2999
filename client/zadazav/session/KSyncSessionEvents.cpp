/*
 * Ties the session's notices and debug lines to one component id and one source name, which every
 * origin built here carries. Each debug level pairs a test with a writer that repeats the test, so
 * an unguarded call stays silent when the level is off, though its text has already been built.
 */
#include "zadazav/session/KSyncSessionEvents.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"

namespace ksyncsession {

namespace {
// Set during static initialization; an initializer in another source that runs earlier would read
// 0.
short gComponent = KEventPublisher::_FindOrCreateComponent("sync/session");
// The source name session reports show.
const char kSourceFile[] = "KSyncSession.cpp";
}  // namespace

short Component() { return gComponent; }

KNoticeOrigin Origin(int line, bool engineeringOnly) {
  return KNoticeOrigin(gComponent, kSourceFile, line, engineeringOnly);
}

bool FireMember(long long base, long long number, int line, const KNotice::Fields& fields, bool engineeringOnly) {
  return KNotice::_FireVariant(base, KTranslationNone, number, Origin(line, engineeringOnly), fields);
}

bool DebugOn() { return KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponent); }

void Debug(int line, const std::string& text) {
  if (DebugOn()) KFireDebugLine(KDEBUG_V_Level, gComponent, text, kSourceFile, line);
}

bool DebugVvOn() { return KEventPublisher::_ShouldLog(KDEBUG_VV_Level, gComponent); }

void DebugVv(int line, const std::string& text) {
  if (DebugVvOn()) KFireDebugLine(KDEBUG_VV_Level, gComponent, text, kSourceFile, line);
}

bool DebugVvvOn() { return KEventPublisher::_ShouldLog(KDEBUG_VVV_Level, gComponent); }

void DebugVvv(int line, const std::string& text) {
  if (DebugVvvOn()) KFireDebugLine(KDEBUG_VVV_Level, gComponent, text, kSourceFile, line);
}

}  // namespace ksyncsession
