// What the events of the engine configuration carry (private to
// client/zadazav/config): the component "sync/config", the source name
// "KSyncConfig" that its notices and debug lines show whichever file of the
// configuration raises them, and its notice families. Its notices are
// engineering-only; they go through the notice helper (KNotice.h).
//
// Threading: any thread. Secrets: option values that hold passwords are
// never passed to a notice or a debug line.
#pragma once
#include <string>

#include "KCommandFramework/events/KNotice.h"

namespace ksyncconfig {

// Notice families and their offsets (no translation).
const long long kOptionNotice = 35000;  // a bad or unrecognised option: fields option, why
const long long kOptionNoticeNumber = 43;
const long long kConfigFileNotice = 32000;  // the configuration file cannot be opened: field path
const long long kConfigFileUnreadable = 6;

// The source name every event of the configuration shows.
extern const char kSourceFile[];

// The component "sync/config".
short ComponentId();

// Where a notice raised at `line` comes from.
KNoticeOrigin NoticeOrigin(int line);

// Whether debug level `level` (0 v, 1 vv, 2 vvv) is on for the component.
bool ShouldLog(int level);
// A debug line of `level` when that level is on.
void DebugLine(int level, const std::string& text, int line);

}  // namespace ksyncconfig
