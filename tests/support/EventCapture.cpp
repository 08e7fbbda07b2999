/*
 * Copies events from the command processor to whichever captures are alive. A single Forwarder
 * module turns each event command into a Fired and records it in every listed capture; captures
 * enter the list when constructed and leave it when destroyed. The list lock is taken before a
 * capture's own lock, an order that new code has to keep.
 */
#include "support/EventCapture.h"

#include <algorithm>
#include <list>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"

namespace testsupport {

namespace {

// The live captures and whether a module of ours is registered with the
// running processor; one lock for both, held while an event is recorded.
std::mutex& CapturesMutex() {
  // Never freed, so a Forwarder destroyed late in process exit can still lock it.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::vector<EventCapture*>& Captures() {
  static std::vector<EventCapture*>* captures = new std::vector<EventCapture*>;
  return *captures;
}
bool gModuleRegistered = false;

Fired FromCommand(const KCommandObject& command) {
  Fired fired;
  fired.command = command;
  auto code = command.mData.find(KEvent::kEventCode);
  if (code != command.mData.end()) {
    try {
      fired.code = std::stoll(code->second);
    } catch (const std::exception&) {
      // Text that is no number, or one too large for long long, gives -1, which neither DebugLines
      // nor Notices picks up.
      fired.code = -1;
    }
  }
  // Numbered keys start at 1 and end at the first gap: with keys 1, 2 and 4 only two fields are
  // kept, and fields[0] is key 1. Key 4 can still be read through Value.
  for (int i = 1;; ++i) {
    auto field = command.mData.find(std::to_string(i));
    if (field == command.mData.end()) break;
    fired.fields.push_back(field->second);
  }
  return fired;
}

// Hands every event to the live captures. Owned by the processor, which
// deletes it when it is destroyed.
class Forwarder : public KCommandModule {
 public:
  ~Forwarder() override {
    std::lock_guard<std::mutex> lock(CapturesMutex());
    // Lets the next EnsureRegistered add a module to a new processor.
    gModuleRegistered = false;
  }
  bool Process(const KCommandObject& command) override {
    const Fired fired = FromCommand(command);
    // A capture's destructor needs this lock too, so no capture can vanish during the loop.
    std::lock_guard<std::mutex> lock(CapturesMutex());
    for (EventCapture* capture : Captures()) capture->Record(fired);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {KEvent::kCommandName}; }
  void Init() override {}
  void Destroy() override {}
};

void EnsureRegistered() {
  {
    // Released before the processor is called, as the Forwarder's own methods lock the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(CapturesMutex());
    if (gModuleRegistered) return;
    gModuleRegistered = true;
  }
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new Forwarder, false);
}

}  // namespace

void SetDebugLevels(const char* component, bool v, bool vv, bool vvv) {
  const short id = KEventPublisher::_FindOrCreateComponent(component);
  KEventPublisher::_ShouldLog(KDEBUG_V_Level, id);  // the gate's first query applies the settings
  const bool levels[KDebugLevelCount] = {v, vv, vvv};
  KEventPublisher::_GetInstance()->SetComponentLevels(id, levels);
}

// A missing key and an empty value look the same here; Has tells them apart.
std::string Fired::Value(const std::string& key) const {
  auto it = command.mData.find(key);
  return it == command.mData.end() ? std::string() : it->second;
}

bool Fired::Has(const std::string& key) const { return command.mData.count(key) != 0; }

EventCapture::EventCapture() {
  {
    std::lock_guard<std::mutex> lock(CapturesMutex());
    // Listed before registration, so the first event forwarded already finds this capture.
    Captures().push_back(this);
  }
  EnsureRegistered();
}

EventCapture::~EventCapture() {
  std::lock_guard<std::mutex> lock(CapturesMutex());
  std::vector<EventCapture*>& captures = Captures();
  captures.erase(std::remove(captures.begin(), captures.end(), this), captures.end());
}

void EventCapture::Record(const Fired& fired) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFired.push_back(fired);
}

// The swap empties the store, so each event is taken once; Peek copies and leaves it.
std::vector<Fired> EventCapture::Take() {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<Fired> out;
  out.swap(mFired);
  return out;
}

std::vector<Fired> EventCapture::Peek() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFired;
}

// Codes 0 to 2 count as debug output, of which only the first field is kept: code 1 with fields a
// and b gives a. An event without fields is skipped.
std::vector<std::string> EventCapture::DebugLines(const std::vector<Fired>& fired) {
  std::vector<std::string> lines;
  for (const Fired& f : fired)
    if (f.code >= 0 && f.code <= 2 && !f.fields.empty()) lines.push_back(f.fields[0]);
  return lines;
}

std::vector<Fired> EventCapture::Notices(const std::vector<Fired>& fired) {
  std::vector<Fired> out;
  for (const Fired& f : fired)
    if (f.code > 2) out.push_back(f);
  return out;
}

std::vector<Fired> EventCapture::WithCode(const std::vector<Fired>& fired, long long code) {
  std::vector<Fired> out;
  for (const Fired& f : fired)
    if (f.code == code) out.push_back(f);
  return out;
}

EventLog& EventLog::_Get() {
  static EventLog* log = new EventLog();
  // Repeated on each call, since the processor may have been destroyed, and the module with it,
  // since the log was made.
  EnsureRegistered();
  return *log;
}

}  // namespace testsupport
