/*
 * Gives the command processor a callback that logs a timer failure with the source position it was
 * handed; the level's switch is tested first, so nothing is fired while it is off.
 */
#include "KCommandFramework/events/KTimerNotices.h"

#include <string>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"

namespace {

short gTimerComponent = KEventPublisher::_FindOrCreateComponent("KCommandTimer");

void Report(const std::string& where, const std::string& text, const char* file, int line) {
  if (KEventPublisher::_ShouldLog(KDEBUG_V_Level, gTimerComponent))
    KFireDebugLine(KDEBUG_V_Level, gTimerComponent, text, file, line);
}

}  // namespace

void KTimerNotices::_Install() { KCommandProcessor::_SetFailureReporter(&Report); }
