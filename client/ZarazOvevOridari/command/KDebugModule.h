// The daemon's command module for configuration reloads and queue pings.
//
//   "DEBUG_ReloadReg"  the reload: recalls the groups "System", "Config",
//                      "Environ", "Debug", "Recover" and "SyncStats" (a group
//                      that is missing or unreadable does not stop it); the
//                      "job" nodes of "Config" and the "VMwareCredentials"
//                      nodes of "Environ" become those of their node files
//                      (kept as they were when a file cannot be read);
//                      applies the installation key phrase and
//                      the debug levels again, then processes "ConfigChanged"
//                      and "DEBUG_ReloadLogSettings", in that order. A
//                      request that names its reply queue (the client's
//                      "-c") is answered ("UIRequestResp", replies/) with
//                      the folder of the files and the number of jobs they
//                      hold. Nothing is asked of Tev: a job changed there
//                      comes with Tev's push ("config" on the tether).
//   "DEBUG_MQPing"     prints "DEBUG: received MQ ping command. Sending
//                      response..." on standard output and fires notice 201;
//                      nothing is sent back.
//   "sPig"             files "Processing Service Queuepig" (and logs it at
//                      level v).
// Every command, handled or not, is answered with true.
//
// Senders: the daemon's wait loop on SIGHUP (main thread, holding the signal
// hand-off mutex) and the command-line client through the inbox (the queue's
// processor thread); both may run at once, the configuration store
// serialises itself. The module keeps no state. Secrets: none logged.
#pragma once
#include <list>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"

class KDebugModule : public KCommandModule {
 public:
  static constexpr const char* kComponentName = "KDebugModule";
  static constexpr const char* kMQPing = "DEBUG_MQPing";
  static constexpr const char* kReloadReg = "DEBUG_ReloadReg";
  static constexpr const char* kQueuePig = "sPig";
  static constexpr long long kPingNotice = 201;

  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override { return {kMQPing, kReloadReg, kQueuePig}; }
  void Init() override {}
  void Destroy() override {}

  void HandleRegReload(const KCommandObject& command);
};
