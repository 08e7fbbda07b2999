// The test framework's two command modules, registered by the service set-up
// ahead of every other module when the key "test_framework" is "true" (the
// daemon's -t, --testlog and --testcomponents set it). An outside test
// harness sends commands over "tovri_test_input_queue" and reads what the
// daemon handled:
//
//  - KCommand keeps the process-wide set of logging components enabled for
//    test reporting ("TestComponents": pairs COMPONENT=true; "*"=true
//    enables all, "*" with any other value empties the set first) and
//    publishes commands as "TestDebug" for an enabled component, with the
//    pairs "KTEST_ORIG_CMD" (the name, when not empty), "KTEST_COMPONENT" and
//    "KTEST_TIMESTAMP" (local time) added. Init enables the components listed
//    in "test_enable_components".
//  - KOutputModule takes every command ("*") and passes its text form to the
//    harness: into the daily "ktest" log (folder "Logs") when "test_log" is
//    "true", else as one message to "tovri_test_output_queue".
//
// Secrets: the values of secret keys (those the configuration store keeps
// scrambled, any key naming a password, "auth_key", "auth_header") are
// written as "XXX", and passwords inside URLs and command lines of other
// values are masked.
//
// Threading: KOutputModule runs on every thread that processes a command;
// the log writer serialises itself. The component set is guarded by a mutex
// of its own.
#pragma once
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/ipc/KipcQueue.h"

class KSimpleLogger;

namespace KTestUtilities {

constexpr const char* kTestDebug = "TestDebug";
constexpr const char* kTestComponents = "TestComponents";

// The text form of `command` with its secrets masked (see above).
std::string MaskedTextForm(const KCommandObject& command);
// Whether the value of `key` is a secret.
bool IsSecretKey(const std::string& key);

class KCommand : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override { return {kTestComponents}; }
  void Init() override;
  void Destroy() override {}

  static bool HandleTestComponents(const KCommandObject& command);
  static bool IsComponentEnabled(const std::string& component);
  static void _Publish(const KCommandObject& command, const std::string& component);
  static void _PublishCmd(const KCommandObject& command, const std::string& component);
  static void _PublishStr(const std::string& text, const std::string& component);
  // Forgets every enabled component (tests).
  static void _Reset();

 private:
  static std::mutex _mMutex;
  static std::map<std::string, bool> _mEnabledComponentMap;
  static bool _mHasAll;
};

class KOutputModule : public KCommandModule {
 public:
  static constexpr int kWait_ms = 1000;

  KOutputModule();
  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override { return {"*"}; }
  void Init() override;
  void Destroy() override;

  // Writes one text to the log, or sends it to the output queue.
  bool _Process(const std::string& text);

 private:
  KipcQueueSender mSender;
  static std::mutex _mLoggerMutex;
  static std::shared_ptr<KSimpleLogger> _mLogger;
};

}  // namespace KTestUtilities
