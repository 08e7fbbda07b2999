// The failure events that the file-operation layers attach to their results.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "zadazav/item/SyncObjectInfo.h"

class KEvent;

// An event of the notice family `base` (a multiple of 1000) with the
// untranslated offset `number` and the given text fields.  It is initialised
// only when the event dictionary defines the family; then it is fired once as
// an engineering-only event and handed back with that flag clear, for the
// caller to raise when it reports the failure.  Never null: without the
// family the event is empty and invalid.
std::shared_ptr<KEvent> KFileOpsFailureEvent(long long base, long long number, short componentId,
                                             const char* sourceFile, int sourceLine,
                                             const std::vector<std::string>& fields);

// The log text of an object info that a refused SetAttributes reports; empty
// without an info.
inline std::string KFileOpsInfoText(const SyncObjectInfo::Ptr& info) {
  return info ? info->ToKString("", false) : std::string();
}
