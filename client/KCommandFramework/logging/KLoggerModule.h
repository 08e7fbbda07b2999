// The log module: writes the events of its process into a daily log file.
// Registered for "KEvent" (each event passing the filter is rendered through
// the output dictionary's format `mFormat` and handed to its KSimpleLogger)
// and for "DEBUG_ReloadLogSettings" (re-reads "local_logs" and "log_age").
//
// Used as it is, it writes the general log "raw" in the raw format
// "format_parse"; other log modules derive from it, set their own log name
// and format key in their constructors and may override ShouldLog.
//
// Events that arrive before Init (while there is no writer) are queued and
// written, in arrival order, ahead of the first event after Init. The queue
// has a lock of its own and holds at most kMaxPending events (the oldest are
// dropped beyond that).
//
// Settings (configuration store): "local_logs" — the writer is enabled
// unless the key is exactly "false"; "log_age" — roll-off days, the value's
// leading number (default 7, no number 0, a negative one 1).
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"

class KCommandObject;
class KEvent;
class KSimpleLogger;

class KLoggerModule : public KCommandModule {
 public:
  static constexpr size_t kMaxPending = 10000;
  static constexpr const char* kReloadCommand = "DEBUG_ReloadLogSettings";

  KLoggerModule();
  ~KLoggerModule() override;

  // "KEvent" and "DEBUG_ReloadLogSettings" are handled; true for every command.
  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  // Creates the writer (subdirectory "Logs") unless it exists, then raises
  // the header notice.
  void Init() override;
  // Deletes the writer; later events are queued again.
  void Destroy() override;
  // Events are read through KEvent::_Received (queued ones get their pairs).
  bool ReadsEventPairs() const override { return false; }
  // The filter: false once the event's code reached its maximum fire count.
  // Switches the publisher's fire counting on.
  virtual bool ShouldLog(const KEvent& event);

  void HandleEvent(const KCommandObject& command);
  // Writes one event when it is valid, passes the filter and has a line.
  void HandleKNotice(const KEvent& event);
  void HandleLogReload();

  // The directory of the first writer any log module of the process created.
  static void _GetLocalLogDir(std::string& out);

  // Inspection (tests).
  size_t GetPendingCount();
  std::shared_ptr<KSimpleLogger> GetLogger();

 protected:
  std::string mName;    // log name, first part of the file names
  std::string mFormat;  // format key passed to the output dictionary

 private:
  static void ReadSettings(bool& enabled, int32_t& rolloffDays);
  void Write(KSimpleLogger& logger, const KEvent& event);

  std::recursive_mutex mMutex;  // guards mPending and mLogger
  std::list<std::shared_ptr<KCommandObject>> mPending;
  std::shared_ptr<KSimpleLogger> mLogger;

  static std::mutex _mDirMutex;
  static std::string _mDir;
};
