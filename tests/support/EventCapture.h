// Event capture for tests: records every event ("KEvent" command) fired in
// the process while a capture lives, on whatever thread it is fired.
//
//   testsupport::EventCapture events;          // from here on
//   ... code under test ...
//   std::vector<testsupport::Fired> fired = events.Take();
//
// EventLog::_Get() is one capture that lives for the whole test program,
// recording from its first call on; fixtures call Take() in SetUp to start
// from nothing.
//
// The capture starts the command processor when none runs and hears events
// through one module registered with it; a test that destroys the processor
// and starts it again gets that module registered again on the next capture
// (or _Get()).
//
// Threading: events may be fired on any thread; Take and Peek may be called
// from any thread. Secrets: none.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"

namespace testsupport {

// One fired event: its code, its extra fields "1", "2", ... in order, and the
// whole command it was sent as.
struct Fired {
  long long code = -1;
  std::vector<std::string> fields;
  KCommandObject command;

  // The command's value under `key` (e.g. KEvent::kComponent); empty when
  // it has none.
  std::string Value(const std::string& key) const;
  bool Has(const std::string& key) const;
};

class EventCapture {
 public:
  EventCapture();
  virtual ~EventCapture();
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  // What was fired since the capture began or the last Take, in firing order;
  // the capture starts over empty.
  std::vector<Fired> Take();
  // The same without emptying it.
  std::vector<Fired> Peek() const;

  // The texts of the debug lines (codes 0..2) among `fired`.
  static std::vector<std::string> DebugLines(const std::vector<Fired>& fired);
  // The events among `fired` that are not debug lines (codes above 2).
  static std::vector<Fired> Notices(const std::vector<Fired>& fired);
  // The events among `fired` with code `code`.
  static std::vector<Fired> WithCode(const std::vector<Fired>& fired, long long code);

  // Called by the registered module for every event (internal).
  void Record(const Fired& fired);

 private:
  mutable std::mutex mMutex;
  std::vector<Fired> mFired;
};

// Switches the debug levels v, vv and vvv of a logging component on or off,
// for tests that expect (or must not see) its debug lines.
void SetDebugLevels(const char* component, bool v, bool vv = false, bool vvv = false);

// The capture of the whole test program, from the first call on.
class EventLog : public EventCapture {
 public:
  static EventLog& _Get();
};

}  // namespace testsupport
