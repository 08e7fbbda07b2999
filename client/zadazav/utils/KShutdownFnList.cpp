#include "zadazav/utils/KShutdownFnList.h"

#include "KCommandFramework/events/KEvent.h"

KShutdownFnList::~KShutdownFnList() { Shutdown(); }

bool KShutdownFnList::Shutdown() {
  bool clean = true;
  while (!mFns.empty()) {
    std::shared_ptr<KEvent> event = mFns.top()();
    if (event) {
      event->Fire();
      clean = false;
    }
    mFns.pop();
  }
  return clean;
}
