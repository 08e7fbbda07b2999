// The self-upgrade's log lines and events: one logging component,
// "UpgradeClientCommand", and the source name "KUpgradeClientCommand" on
// every line and event of the module, its download and its installer launch
// (their sources share them, so they can be split freely).
//
// Threading: any thread. Secrets: callers pass addresses without user
// information (Zuravazid::_UrlForLog) and no key or password.
#pragma once
#include <string>

#include "KCommandFramework/events/KNotice.h"

namespace kupgrade {

constexpr const char* kComponentName = "UpgradeClientCommand";
constexpr const char* kSourceFile = "KUpgradeClientCommand";

short Component();

// A debug line of level v, engineering only, when that level is on.
void Log(int line, const std::string& text);

// Fires the member of family `base` for `number`, engineering only;
// nothing when the dictionary has no such family.
void FireVariant(long long base, KTranslationType type, long long number, int line, const KNotice::Fields& fields);

// A failed system call's notice: family `base`, the "local" translation of
// `error`, fields "local", the error number and its text.
void FireSystemCall(long long base, int error, int line);

// The plain notice `code` (not engineering only), no fields.
void FireNotice(long long code, int line);

}  // namespace kupgrade
