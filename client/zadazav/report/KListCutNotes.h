// Notes where a run's lists are cut.  The output dictionary shows each event
// code at most its maximum fire count of times a session (10000 by default):
// past that the console, the sync log, the raw log and the daemon get no more
// of its lines.  Without a word, a list of synced or skipped items simply
// stopped; this module says so where it happens and, at the end of the run,
// how many lines were left out:
//
//   notice 460  at the first line left out: the list's name, the event code,
//               the limit;
//   notice 461  from _ReportLeftOut, once per list that was cut: the list's
//               name, the event code, the lines left out, the limit.
//
// Lists are the events the sync log shows (customer-visible, not
// engineering-only) whose code has a limit and is not fire-once.  Each one's
// firings are counted here per action code, as the fire counter counts them
// (the engine's events all carry its one session); the lines left out are
// those past the limit.  Two threads that reach the limit at once may each
// see the other's line not yet counted, and a module then shows one line
// more than its limit: this count does not see that.
//
// The engine's start-up registers the module after the log modules, so the
// note follows the last line shown; the run driver calls _ReportLeftOut once
// the workers are done, before the run's summary.
//
// Threading: Process runs on every firing thread; the counts are kept under
// one mutex, and the notices are fired outside it.  Secrets: none.
#pragma once
#include <list>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"

class KListCutNotes : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override {}
  void Destroy() override {}
  bool ReadsEventPairs() const override { return false; }

  // Fires notice 461 for every list that left lines out since the last call
  // (the run driver calls it once).
  static void _ReportLeftOut();

  // The name a note gives the list of `action` ("synced items", "skipped
  // items" ...; "notices" for other codes).
  static std::string _ListName(long long action);
};
