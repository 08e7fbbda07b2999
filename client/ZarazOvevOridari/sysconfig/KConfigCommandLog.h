// The configuration module's log lines and events: one logging component,
// "ConfigCommand", and the source name "KConfigCommand" on every debug line
// and notice of the module's sources. Also the small helpers the sources
// share (first values, the answers to the user interface).
//
// Threading: any thread. Secrets: callers pass texts without passwords or
// keys; proxies go through ShownProxy first.
#pragma once
#include <string>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KNotice.h"

namespace kconfigcommand {

constexpr const char* kComponentName = "ConfigCommand";
constexpr const char* kSourceFile = "KConfigCommand";

short Component();
bool ShouldLog(int level);
void LogText(int level, int line, const std::string& text);

// A debug line of `level` when that level is on; the text is built only then.
template <class MakeText>
void Log(int level, int line, MakeText makeText) {
  if (ShouldLog(level)) LogText(level, line, makeText());
}

// The member of family `base` for `number` (engineering only), when the
// dictionary declares the family.
void FireVariant(long long base, KTranslationType type, long long number, int line, const KNotice::Fields& fields);
// The Tev status notice of family `base` for an answer's "status" text
// (read as a decimal integer): fields "tev" and the number.
void FireTevStatus(long long base, const std::string& status, int line);
// The plain notice `code` (customer-visible unless `engineeringOnly`), when
// the dictionary declares it.
void FireNotice(long long code, int line, const KNotice::Fields& fields, bool engineeringOnly = false);

// The first value of a pair of `command`; false when absent.
bool First(const KCommandObject& command, const std::string& key, std::string& value);
// The first value of a configuration key, or `fallback` when absent.
std::string Setting(const std::string& key, const std::string& fallback = std::string());

// Processes `answer` after copying the "reply_queue" pair of `request`.
void Answer(const KCommandObject& request, KCommandObject& answer);

// A proxy address as logs and Tev may see it: without user information.
std::string ShownProxy(const std::string& proxy);

}  // namespace kconfigcommand
