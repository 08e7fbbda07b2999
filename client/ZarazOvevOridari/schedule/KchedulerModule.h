// The scheduler's command module, and the path helpers that the task builders
// use for command lines.
//
// It handles "UILoginResponse", the desktop user interface's answer to a
// login request that a running job raised for one of its tasks. Keys, each
// read as its first value: "job_id" (the running job's hash id), "src_id"
// (the task), "user", "pass", "status" ("cancel" when the user gave up). An
// answer is complete with both "user" and "pass", or with "status" "cancel"
// (then a cancellation, credentials or not). A complete answer is passed to
// the job through Kcheduler::_HandleJobLogin only when that job's task has an
// outstanding login request (KLoginRequests, recorded by the job runner), and
// the request is used up. Anything else is dropped with notice 64009 and
// changes nothing. The command counts as handled either way.
//
// The service set-up creates and registers it (before the configuration
// module, which also sees "UILoginResponse").
//
// Threading: Process runs on the thread that processes the command (the
// daemon inbox's processor thread); the module keeps no state. The path
// helpers only read process-wide directory settings; any thread.
// Secrets: the answer's password goes to the job and nowhere else; the
// notice carries no fields.
#pragma once
#include <list>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"

class KchedulerModule : public KCommandModule {
 public:
  static constexpr const char* kComponentName = "KchedulerModule";
  static constexpr const char* kLoginResponse = "UILoginResponse";
  // The executables the task builders start.
  static constexpr const char* kEngineFileName = "TovriHarbor_Sync";
  static constexpr const char* kNetAppConfigFileName = "KNetAppConfig";

  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override { return {kLoginResponse}; }
  void Init() override {}
  void Destroy() override {}

  // Always true: the command is handled whether or not the answer was used.
  bool HandleLoginResponse(const KCommandObject& command);

  // The application directory, one "/" and "TovriHarbor_Sync".
  static void GenerateZadazavExecutablePath(std::string& out);
  // The application directory, "/" and "KNetAppConfig", joined as they are.
  static void GenerateNetAppConfigExecutablePath(std::string& out);
  // Copies the value unchanged (nothing is escaped or quoted).
  static void _EscapeForCmdline(const std::string& value, std::string& out);
};
