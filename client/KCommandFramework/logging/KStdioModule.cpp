/*
 * Prints events to a descriptor, each as one line built in full and handed to a single write.
 * Process passes events to HandleEvent, which drops invalid ones and sends the rest to
 * SendStdioMsg for standard output. There the output dictionary supplies severity, fire limits and
 * text, and the publisher's flags decide whether anything appears.
 */
#include "KCommandFramework/logging/KStdioModule.h"

#include <unistd.h>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "platform/text/KTextUtilities.h"

namespace {

const char _kNormalColor[] = "\x1b[0m";
const char _kHardProblemColor[] = "\x1b[1m";
const char _kRedColor[] = "\x1b[31m";
const char _kYellowColor[] = "\x1b[33m";

}  // namespace

bool KStdioModule::StdoutIsTerminal() {
  // Threads that arrive together may each ask isatty; they store the same answer, so relaxed order
  // is enough.
  int known = mStdoutTerminal.load(std::memory_order_relaxed);
  if (known == kTerminalUnknown) {
    known = isatty(1) ? kTerminalYes : kTerminalNo;
    mStdoutTerminal.store(known, std::memory_order_relaxed);
  }
  return known == kTerminalYes;
}

bool KStdioModule::Process(const KCommandObject& command) {
  if (command.mCommandName == KEvent::kCommandName) HandleEvent(command);
  return true;
}

void KStdioModule::HandleEvent(const KCommandObject& command) {
  // Has to outlive `event`, which may refer to an object _Received placed in it.
  std::unique_ptr<KEvent> storage;
  const KEvent& event = KEvent::_Received(command, storage);
  if (event.IsValid()) SendStdioMsg(1, event);
}

void KStdioModule::SendStdioMsg(int fd, const KEvent& event) {
  if (fd == 1 && !KEventPublisher::_GetStdoutLog()) return;
  KOutputDictionary* dictionary = KOutputDictionary::_GetInstance();
  if (!dictionary) return;

  const std::string severity = dictionary->GetSeverity(event);
  const long long code = event.mEventCode;
  // The order of the tests matters, since later ones override earlier ones: the debug code cancels
  // the first three reasons but not the fire limit, and verbose mode cancels them all.
  bool suppress = false;
  if (event.mEngineeringOnly && severity == "low") suppress = true;
  if (event.mCommandScope == kScopeLocal && severity == "low") suppress = true;
  if (mListedElsewhere.count(code) != 0) suppress = true;
  if (code == KDEBUG_V_Level) suppress = false;
  if (dictionary->GetMaxFireCountReached(code)) suppress = true;
  if (KEventPublisher::_GetVerbose()) suppress = false;
  if (suppress) return;

  std::string text;
  dictionary->GetOutputString(event, KOutputDictionary::kFormatStdio, text);
  // A fire-once event that has already fired loses its emphasis.
  const bool emphasis = severity != "low" && !event.mEngineeringOnly &&
                        !(dictionary->GetIsFireOnce(code) && dictionary->GetWasFired(code));

  std::string line;
  const std::string position = event.mSourceFile + ":" + KUtilities::KIntToString(event.mSourceLine) + " ";
  if (fd == 1 && StdoutIsTerminal()) {
    line = position + _kNormalColor;
    if (emphasis) line += _kHardProblemColor;
    if (severity == "high") {
      line += _kRedColor;
    } else if (severity == "medium") {
      line += _kYellowColor;
    }
    line += text;
    line += _kNormalColor;
    line += '\n';
  } else {
    std::string converted;
    KUtilities::KstringToUtf8(text, converted);
    // Severities other than "high" that get here emphasised read "Warning: ", as in "Warning:
    // a.cpp:12 text".
    if (emphasis) line = severity == "high" ? "Error: " : "Warning: ";
    line += position;
    line += converted;
    line += '\n';
  }
  const ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
}
