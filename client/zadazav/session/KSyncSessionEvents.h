// The session's logging component and the notices its decision rules raise.
// Every event of the session carries the component "sync/session"; its debug
// lines are switched by that component's verbosity.
#pragma once
#include <string>

#include "KCommandFramework/events/KNotice.h"

namespace ksyncsession {

// notices of the decision rules
const long long kSkippedNotice = 118;             // path, "PATH skipped: REASON" or the summary
const long long kUnsupportedTypeNotice = 253;     // path, type name
const long long kErrorTypeBase = 214000;          // + 22: path, type name
const long long kErrorTypeNumber = 22;
const long long kUnsupportedLogBase = 217000;     // + 1: the product's log folder
const long long kUnsupportedLogNumber = 1;
const long long kRootFailedBase = 36000;          // + 1, engineering only, no fields
const long long kRootFailedNumber = 1;
const long long kSymlinkLogBase = 216000;         // + 1: the logs folder
const long long kSymlinkLogNumber = 1;
const long long kSymlinkNotice = 252;             // path, link target
// assertion dumps: item path, label and item text
const long long kAssertItemNotice = 232;
const long long kDesireItemNotice = 245;
// a listed name that cannot be a child (empty, ".", "..", holds '/' or NUL):
// directory path, the name escaped for printing
const long long kRefusedNameNotice = 268;

// The id of "sync/session" (registered when the program starts).
short Component();

// The origin of a session notice fired from `line` of the calling source.
KNoticeOrigin Origin(int line, bool engineeringOnly = false);

// Fires member `number` of the notice family `base` (no translation) as a
// session notice from `line`; false when the dictionary lacks the family.
bool FireMember(long long base, long long number, int line, const KNotice::Fields& fields,
                bool engineeringOnly = false);

// A debug line of level v, built only when that level is on.
bool DebugOn();
void Debug(int line, const std::string& text);
// The same at level vv.
bool DebugVvOn();
void DebugVv(int line, const std::string& text);
// The same at level vvv (lines per written range); callers test DebugVvvOn
// before building the text.
bool DebugVvvOn();
void DebugVvv(int line, const std::string& text);

}  // namespace ksyncsession
