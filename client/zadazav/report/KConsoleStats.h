// The console statistics module: prints each "status_report" command as a
// block on standard output.  The engine registers it (with Init) only when
// it runs with the option `stats`.
//
// A report carrying any of the named keys ("sync_run_status",
// "processed_files" ...) prints one labelled line per key found, in a fixed
// order.  The engine's own progress reports carry packed statistics instead;
// those print as sections: a "title" statistic as "Title:" on a line of its
// own, every other statistic as "  Name: value" in its display form (sizes,
// rates, durations, dates), without "task_session" and "relative_progress".
// Every block ends with an empty line.
//
// Threading: Process runs on the thread that sends the report; a mutex
// keeps two blocks from interleaving.  Holds no secrets (the reports carry
// none).
#pragma once
#include <list>
#include <mutex>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"

class KConsoleStats : public KCommandModule {
 public:
  KConsoleStats();
  ~KConsoleStats() override;

  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override;
  void Destroy() override;

  // The block of one command, as Process prints it.
  static std::string _Format(const KCommandObject& command);
  // The block printed last (empty before the first and after Init).
  std::string GetLastText();

 private:
  std::mutex mMutex;
  std::string mLastText;
};
