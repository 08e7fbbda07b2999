// Helpers of the item-model tests: failed desires and fired events, recorded.
#pragma once
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "platform/kassert_cpp.h"

namespace itemtest {

// Collects the expressions of failed desires on this thread while it lives.
class DesireRecorder {
 public:
  DesireRecorder()
      : mHandler([this](const kassert_state* s) { mExpressions.push_back(s->expression); }, 1) {}
  std::vector<std::string> mExpressions;

 private:
  kassert_scoped_handler mHandler;
};

// One fired event: its code and its extra fields "1", "2", ... in order.
struct Fired {
  long long code;
  std::vector<std::string> fields;
};

// Every "KEvent" command processed in this process, from the first call on.
class EventLog : public KCommandModule {
 public:
  static EventLog& _Get() {
    static EventLog* log = [] {
      KCommandProcessor::_Init(false);
      EventLog* module = new EventLog();
      KCommandProcessor::_RegisterCommandModule(module, false);
      return module;
    }();
    return *log;
  }
  std::vector<Fired> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Fired> out;
    out.swap(mFired);
    return out;
  }
  // The texts of the debug lines (codes 0..2) among `fired`.
  static std::vector<std::string> DebugLines(const std::vector<Fired>& fired) {
    std::vector<std::string> lines;
    for (const Fired& f : fired)
      if (f.code >= 0 && f.code <= 2 && !f.fields.empty()) lines.push_back(f.fields[0]);
    return lines;
  }
  static std::vector<Fired> Notices(const std::vector<Fired>& fired) {
    std::vector<Fired> out;
    for (const Fired& f : fired)
      if (f.code > 2) out.push_back(f);
    return out;
  }

  bool Process(const KCommandObject& command) override {
    Fired fired;
    auto code = command.mData.find("event_code");
    fired.code = code == command.mData.end() ? -1 : std::stoll(code->second);
    for (int i = 1;; ++i) {
      auto field = command.mData.find(std::to_string(i));
      if (field == command.mData.end()) break;
      fired.fields.push_back(field->second);
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mFired.push_back(fired);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"KEvent"}; }
  void Init() override {}
  void Destroy() override {}

 private:
  std::mutex mMutex;
  std::vector<Fired> mFired;
};

}  // namespace itemtest
