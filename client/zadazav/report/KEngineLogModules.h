// The engine's own daily log files, one log module each (all write into the
// "Logs" folder of the logging directory, with the log module's settings
// "local_logs" and "log_age"):
//
//   KRawSyncLogger      "rawsync"      raw format      every event below its fire limit
//   KSymlinkLogger      "symlink"      default format  notice 252 (symbolic links completed)
//   KSyncLogger         "sync"         default format  customer-visible events, once per
//                                                      session for fire-once codes, below
//                                                      their fire limit, never debug lines
//   KUnsupportedLogger  "unsupported"  default format  notices 253 and 256 (unsupported items)
//
// The engine's start-up registers the raw logger first without Init (it
// keeps the events of the set-up and writes them once its Init runs), then
// the others with Init.
//
// Threading: every firing thread runs the modules' filters itself; they
// read only the event and the output dictionary.  Secrets: events carry none.
#pragma once
#include "KCommandFramework/logging/KLoggerModule.h"

class KRawSyncLogger : public KLoggerModule {
 public:
  KRawSyncLogger();
  ~KRawSyncLogger() override;
};

class KSymlinkLogger : public KLoggerModule {
 public:
  // The notice it lists, one line a link; the console says once where the
  // log is (the engine's console leaves this notice to the log).
  static constexpr long long kListedNotice = 252;

  KSymlinkLogger();
  ~KSymlinkLogger() override;
  bool ShouldLog(const KEvent& event) override;
};

class KSyncLogger : public KLoggerModule {
 public:
  KSyncLogger();
  ~KSyncLogger() override;
  bool ShouldLog(const KEvent& event) override;
};

class KUnsupportedLogger : public KLoggerModule {
 public:
  KUnsupportedLogger();
  ~KUnsupportedLogger() override;
  bool ShouldLog(const KEvent& event) override;
};
