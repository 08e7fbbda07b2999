// KConfigCommand_v1: the daemon's command module for the computer itself
// rather than a job: enrolment with Tev, the configuration and the upgrade
// settings Tev delivers, the proxy, login, run-as and VMware settings the user
// gives, the customer dictionary and the publication of the system's
// information. The service set-up registers it third, after the scheduler
// module and the job manager.
//
// The conversation with Tev:
//   "Startup" -> without an identity "RequestCredentials" only (no job runs
//   until a delivery, or its first failure, brings the configuration into
//   use); with one, after the greeting delay ("syshello_delay": MIN or
//   MIN-MAX seconds, default 20-60, the random part covering half the
//   window), "PublishSystemHello" -> "SysInfo", the system settings, the
//   periodic "PublishSystemInfo" timer and "LoadConfig".
//   "ConfigLoaded" status "0" adopts the delivery; "1011"/"1005" erase the
//   identity; any other status brings the stored configuration into use once
//   per daemon life and asks again 60 s later.
//   "RegisterClient" (web-service client) -> "Registration" -> identity
//   stored -> "UIRegistrationResp", "DisplayURL", "LoadConfig".
//
// Sources, one concern each: KConfigCommand_v1.cpp (table, dispatch, the
// small handlers, the relay of "ExeCommand"), ...Startup.cpp, ...Register.cpp,
// ...Delivery.cpp (configuration and upgrade configuration), ...JobNodes.cpp,
// ...Login.cpp, ...SysInfo.cpp, ...Settings.cpp, ...Vmware.cpp.
//
// Settings a Tev answer never sets (kRefusedKeys: peer verification, local
// files the daemon reads or writes, the self-upgrade's machine settings, the
// key phrase of stored passwords, the programs that mount shares) are left
// out of every delivered configuration with a debug line naming the key;
// delivered secrets (the store's sensitive keys, "dataapi_token" among them)
// are recorded scrambled.
//
// A "reply_queue" pair of a "Registration" or "vmw_cred_deli" is carried into
// the answers sent to the user interface ("UIRegistrationResp", "DisplayURL",
// "RequestCredentials", "vmw_cred_resp"), so a requester can have them on a
// queue of its own.
//
// Events: component "ConfigCommand", source "KConfigCommand"; notices 107
// (identity stored), 220 (manual upgrade check failed), 222 (clock
// difference), 590 (a configuration answer could not be stored), families 65000 (registration refused), 66000 (registration
// failed), 67000 (configuration call failed), 68000 (upgrade configuration
// call failed).
//
// Threading: every handler runs under mMutex (recursive: handlers process
// commands that come back here) on the thread that processed the command.
// Secrets: no log line shows a password, the authentication key or a proxy's
// user information; "system_key" is stored scrambled, the VMware passwords
// encrypted.
#pragma once
#include <list>
#include <mutex>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"

class KConfigCommand_v1 : public KCommandModule {
 public:
  // Settings that only this machine sets (see above), in the order checked.
  static const char* const kRefusedKeys[];
  static const size_t kRefusedKeyCount;
  // The pair that names the requester's own queue.
  static constexpr const char* kReplyQueue = "reply_queue";
  // The fixed build text reported to Tev.
  static constexpr const char* kClientBuild = "osx10.7.5_64";

  // Which command names "ExeCommand" may relay: the service set-up installs
  // the names its inbox accepts. Without a filter nothing is relayed.
  using RelayFilter = bool (*)(const std::string& name);
  static void _SetRelayFilter(RelayFilter filter);

  KConfigCommand_v1();
  ~KConfigCommand_v1() override = default;
  KConfigCommand_v1(const KConfigCommand_v1&) = delete;
  KConfigCommand_v1& operator=(const KConfigCommand_v1&) = delete;

  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override {}
  void Destroy() override {}

  // ---- handlers (under mMutex) ----
  bool HandleConfigEvent(const KCommandObject& command);
  bool HandleConfigChanged(const KCommandObject& command);
  bool HandleUpgradeConfigEvent(const KCommandObject& command);
  bool HandleExecuteCommand(const KCommandObject& command);
  bool HandleStartupEvent(const KCommandObject& command);
  bool HandleSysHelloEvent(const KCommandObject& command);
  bool HandleRegistrationEvent(const KCommandObject& command);
  bool HandleUISettingsChange(const KCommandObject& command);
  bool HandleUILoginResponse(const KCommandObject& command);
  bool HandleVmwareEnvironmentAttempt(const KCommandObject& command);
  bool HandleVmwareEnvironmentDelivery(const KCommandObject& command);
  bool ClearRunAsSettings();
  bool HandleDictionaryEvent(const KCommandObject& command);
  bool HandleJobStateChanged(const KCommandObject& command);
  bool HandlePublishSystemInfo(const KCommandObject& command);

  // ---- operations ----
  // After a configuration call that failed (or an answer that could not be
  // stored): the first time in the daemon's life the stored configuration
  // is brought into use; the call is retried 60 s later.
  void KeepStoredConfiguration();
  void EstablishPeriodicSysInfoUpload();
  void PublishSystemInfo(const std::string& reason);
  void PublishSystemSettings();
  void LoadVmwareEnvironment();
  // Extra sources of sync jobs (manifest caches, the log folder), and
  // stored login credentials copied into network sources; memory only.
  void AddSourcesToJobs();
  void MapCredentials();

  // The greeting delay in seconds for a "syshello_delay" value (absent:
  // empty) and a random number.
  static int _GreetingDelay(bool present, const std::string& value, uint32_t random);
  // The period of the "PublishSystemInfo" timer for a "sysinfo_interval".
  static int _SysInfoInterval(bool present, const std::string& value);
  // Removes the refused keys from `command`'s pairs, with a debug line each.
  static void _DropRefusedKeys(KCommandObject& command);

 private:
  // An answer that could not be stored is said at the first failure and
  // again only when the cause changes or an answer was stored in between.
  void SayUnstored(int writeError);

  std::recursive_mutex mMutex;
  bool mAwaitingFirstConfig = true;
  int mUnstoredSaid = -1;  // the cause (error number, 0: none) said last; -1: none since the last store
};
