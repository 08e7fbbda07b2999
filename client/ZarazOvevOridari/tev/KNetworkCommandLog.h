// The web-service client's log lines and events: one logging component,
// "NetworkCommand", and the source name "KNetworkCommand" on every line and
// event of the module, its handlers and its calls (the sources of
// KNetworkCommand_v1 share them, so they can be split freely).
//
// Threading: any thread. Secrets: callers pass texts without keys, passwords
// or bodies; addresses go through Zuravazid::_UrlForLog first.
#pragma once
#include <string>

#include "KCommandFramework/events/KNotice.h"

namespace knetwork {

constexpr const char* kComponentName = "NetworkCommand";
constexpr const char* kSourceFile = "KNetworkCommand";

short Component();

// A debug line of `level` (KDEBUG_V_Level ... KDEBUG_VVV_Level) when that
// level is on for the component; the text is built only then.
template <class MakeText>
void Log(int level, int line, MakeText makeText);

// Fires the member of the family `base` for `number` (engineering only
// unless said otherwise, the calling thread's session); nothing when the
// dictionary has no such family.
void FireVariant(long long base, KTranslationType type, long long number, int line, const KNotice::Fields& fields,
                 bool engineeringOnly = true);

// ---- implementation ----
void LogText(int level, int line, const std::string& text);
bool ShouldLog(int level);

template <class MakeText>
void Log(int level, int line, MakeText makeText) {
  if (ShouldLog(level)) LogText(level, line, makeText());
}

}  // namespace knetwork
