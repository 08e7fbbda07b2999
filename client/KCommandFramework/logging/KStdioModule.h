// The console output module: prints events on standard output while the
// publisher's stdout-log flag is on. Each event is rendered through the
// output dictionary's "format_stdio" format and written as one line with one
// write call: on a terminal as "FILE:LINE " followed by the text between
// colour sequences (red for "high", yellow for "medium", bold when the event
// is emphasised), elsewhere prefixed "Error: " or "Warning: " when it is
// emphasised. Debug level v (code 0) is printed unless its fire limit is
// reached; engineering-only and local "low" events only in verbose mode, and
// so are the codes a program names as listed in a log of their own (one line
// each in that log, and one line on the console that says where it is).
// Whether standard output is a terminal is asked once per module, at its
// first line: the console is set up before the first event and stays.
#pragma once
#include <atomic>
#include <list>
#include <set>
#include <string>
#include <utility>

#include "KCommandFramework/command/KCommandModule.h"

class KCommandObject;
class KEvent;

class KStdioModule : public KCommandModule {
 public:
  KStdioModule() = default;
  // `listedElsewhere`: the event codes printed only in verbose mode.
  explicit KStdioModule(std::set<long long> listedElsewhere) : mListedElsewhere(std::move(listedElsewhere)) {}
  ~KStdioModule() override = default;

  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override { return {"KEvent"}; }
  void Init() override {}
  void Destroy() override {}
  bool ReadsEventPairs() const override { return false; }

  void HandleEvent(const KCommandObject& command);
  // Filters, renders and writes one event to `fd`; only descriptor 1 depends
  // on the stdout-log flag and may get the terminal form.
  void SendStdioMsg(int fd, const KEvent& event);

 private:
  enum { kTerminalUnknown, kTerminalYes, kTerminalNo };
  bool StdoutIsTerminal();

  std::atomic<int> mStdoutTerminal{kTerminalUnknown};
  const std::set<long long> mListedElsewhere;
};
