// How the run-reporting code raises its notices (internal to
// client/zadazav/report): one place that builds, fills and fires an event,
// raised only when the event dictionary defines the code as a notice.
//
// Threading: runs on the calling thread; the event is dispatched
// synchronously to the process's modules.  Fields must hold no secrets.
#pragma once
#include <vector>

#include "KCommandFramework/events/KEvent.h"

namespace kreport {

// Fires `code` with the fields, the component, the calling thread's active
// session and engineering-only off, naming `sourceFile`:`line`.  Returns
// whether it was fired (false when the dictionary does not know the notice).
bool FireNotice(long long code, short componentId, std::vector<KEvent::Field> fields, const char* sourceFile,
                int line);

}  // namespace kreport
