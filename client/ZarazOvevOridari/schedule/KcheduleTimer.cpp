#include "ZarazOvevOridari/schedule/KcheduleTimer.h"

#include <exception>

#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"

void KcheduleTimer::operator()() {
  do {
    try {
      mScheduler->ExecuteSchedule(mScheduler->Now());
    } catch (const std::exception& error) {
      // One failed pass must not end the daemon's scheduling.
      KDEBUG_LOG(KDEBUG_V_Level, Kcheduler::_Component(), std::string("ExecuteSchedule: ") + error.what());
    }
  } while (mScheduler->WaitForNextPass(mIntervalSeconds, mGeneration));
  mScheduler->Pause();
  mScheduler->StopEverything(true);
}
