// The progress reporter of an engine run.  About once a second the run
// driver's reporting thread calls ReportProgress(false); at the end of every
// run, on every way out, the run driver calls ReportProgress(true) once.
//
// Each report that is not skipped sends two "status_report" commands
// through the command processor (the IPC module forwards them to the
// daemon; with the option `stats` the console statistics print them):
// first the sectioned run statistics ("relative_progress", "task_session",
// then the sections "Time", "Processed", "Transferred", "Subfile",
// "Skipped", "Rates", "Space", "Errors"), then the "Debug" list of the
// session's work counters.  The names, order, kinds and value forms are
// what the daemon reads.  When due, it also writes a statistics dump (one
// block for the sync log, one notice 264 per value).
//
// The session is read only through its statistics source (GetStats), which
// takes the session's own locks; the run statistics are copied into a
// private snapshot with KSyncStats::Assign, one locked copy per report.
//
// Times: rates and report intervals are measured on the monotonic clock in
// whole seconds; "Started" is the run statistics' wall-clock start.
//
// Threading: calls must not overlap (the reporting thread, then the main
// thread after joining it); the reporter's own fields have no lock.
// Secrets: none; the session id is sent as it was configured.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "KCommandFramework/logging/KTaskStat.h"
#include "zadazav/report/KSyncSessionStats.h"
#include "zadazav/report/KSyncStats.h"

class KSyncConfig;

class KSyncStatusReporter {
 public:
  typedef KSyncSessionStatsScope::KSyncSessionStats SessionStats;
  typedef KSyncSessionStatsScope::KSyncSessionStatsSource SessionStatsSource;
  // Monotonic whole seconds.
  typedef std::function<int64_t()> Clock;

  // The command name of both reports.
  static constexpr const char* kCommandName = "status_report";

  KSyncStatusReporter(const KSyncConfig& config, SessionStatsSource& session, KSyncStats& stats);
  // The same with another clock (tests).
  KSyncStatusReporter(const KSyncConfig& config, SessionStatsSource& session, KSyncStats& stats, Clock clock);
  virtual ~KSyncStatusReporter();
  KSyncStatusReporter(const KSyncStatusReporter&) = delete;
  KSyncStatusReporter& operator=(const KSyncStatusReporter&) = delete;

  // With true, the read and write rates change places and "Bytes" under
  // "Transferred" counts bytes read (a run that downloads).  Set before the
  // reporting thread starts.
  void SwapNetworkReadAndWrite(bool swap) { mSwapReadWrite = swap; }

  // Builds and sends one report.  A periodic report made less than one
  // second after the previous one sends, dumps and stores nothing.
  void ReportProgress(bool final);

  // The "Debug" list of a session snapshot: "title" "Debug", "task_session",
  // the 40 session counters, then the four counters of each enabled cache.
  static void _BuildDebugList(const SessionStats& session, const std::string& sessionId,
                              std::list<KTaskStat>& out);
  // The steady clock in whole seconds.
  static int64_t _MonotonicSeconds();

 private:
  // The report list and the current-values list of one report.
  void BuildLists(int64_t divisor, bool final, std::list<KTaskStat>& report, std::list<KTaskStat>& current);
  void Dump(bool final, const std::list<KTaskStat>& current, const std::list<KTaskStat>& debug);
  static void Send(const std::list<KTaskStat>& stats);

  const KSyncConfig& mConfig;
  SessionStatsSource& mSession;
  KSyncStats& mStats;
  KSyncStats mCurrent;   // this report's snapshot (kept to spare an allocation per report)
  KSyncStats mPrevious;  // the snapshot of the last report; zero before the first
  Clock mClock;
  int64_t mLastReportTime;  // monotonic seconds
  int64_t mStartTime;       // monotonic seconds, the reporter's construction
  int64_t mNextDumpTime;    // monotonic seconds; 0: the first wanted dump runs at once
  int32_t mDumpInterval;    // seconds
  bool mSwapReadWrite;
};
