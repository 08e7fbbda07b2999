// The run statistics as the rest of the engine feeds and asks them outside
// an item's report: network bytes read and written, and the questions that
// choose the engine's exit code (the run driver's ksyncrun::ChooseExitCode).
// Every call goes to the process's one KSyncStats; no state of its own, any
// thread.
#pragma once
#include <cstdint>

class KSyncRunTotals {
 public:
  KSyncRunTotals() = delete;

  // Network bytes read from / written to a server, added to the run's traffic.
  static void ReportDataRead(int64_t bytes, bool flag);
  static void ReportDataWrite(int64_t bytes, bool flag);

  // Whether the run met errors of files or directories, warnings (of files
  // or directories, or any other), content differences, metadata differences.
  static bool ErrorsFound();
  static bool WarningsFound();
  static bool DifferencesFound();
  static bool MetaDifferencesFound();
};
