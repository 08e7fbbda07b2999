// KUpgradeClientCommand: the self-upgrade. Replaces the installed client when
// Tev says a new version is available: decides whether a demand is carried
// out now, postponed, retried or dropped (the trigger policy), downloads the
// package archive and its signature, checks the signature, unpacks the
// archive and starts the system installer in a session of its own, then
// reaps the installer once it has ended.
//
// Commands:
//   "UpgradeClient"    (the tether's "upgrade_now" with the pushed pairs; this
//                      module's own retry and postponement timers) and
//   "UpgradeClientUi"  (the tether's "upgrade_ui_now"; the service start with
//                      a local user-interface package): each runs
//                      HandleUpgradeEvent on a detached thread of its own
//                      (Process returns true at once). Neither name is taken
//                      from the daemon's inbox.
//   "ZombieWatch"      (the watch timer): HandleZombieWatch, on the calling
//                      thread.
//   It sends "UIMessage" (to the desktop user interface) when a demand with
//   "show_postpone_msg" "1" is postponed.
//
// Trigger policy (HandleUpgradeEvent): "client_update_allowed" "no" or a
// demand's "version" equal to "client_version" ends it silently; one demand
// at a time proceeds (another logs "Upgrade is already in progress." and is
// lost); for 30 s after a demand started the installer, demands are rejected
// as repeats; a job running or due within 5 s postpones the demand by 300 s;
// the package address is the demand's ("client_download_url", http or https
// only, then recorded in "Config") or the stored one; a retryable download
// failure starts a retry series ("retryevery_sec", default 600 s, spread by a
// quarter, for "retrylimit_sec", default 1800 s). A transfer failure of the
// signature counts as one of the package; a signature that is not there
// (404) or is bad ends the demand.
//
// Package (KUpgradeClientCommandDownload.cpp, ...Launch.cpp): the archive and
// its detached signature (the archive's address + ".sig"; for "file://", the
// file beside it) are taken into the private folder's "upgrade" folder
// (KUpgradeSettings.h), the archive up to "upgrade_max_package_size", the
// signature up to kMaximumSignatureBytes; a failed download, and a package
// that is not installed, leave neither behind. The installer runs only after
// the signature was verified against the key "upgrade_signing_key" names
// (KPackageSignature.h) and the archive's entry list holds no absolute or
// ".." name and was listed whole (KPackageArchive.h); it is unpacked into a
// fresh folder there, and the installer, "upgrade_installer", gets "-package
// <folder>/TovriHarborSetup.mpkg -target /". Before it starts, the daemon's process id goes into
// "upgrade_pid_file" and a newline into "upgrade_marker_file".
//
// Events (component "UpgradeClientCommand", engineering only unless said):
// 73008 a demand's address of another scheme, 73047 no address; transfer
// failures 1000 (no connection) and 4000 (+ the "zuravazid_status"
// translation; fields "zuravazid_status", the status); notice 219 (not
// engineering) for a failed download; 75000, 76000, 77000 (+ the "local"
// translation) when the installer cannot be executed, cannot start its
// session, or cannot be forked. Debug lines (level v) tell the steps.
//
// Threading: every demand runs on its own detached thread; a process-wide
// mutex admits one at a time. The watch runs on the command-timer thread.
// The module has no state; the policy's state is process-wide.
//
// Secrets: addresses are logged without user information; no key or password
// is read or written here.
#pragma once
#include <list>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"

class KUpgradeClientCommand : public KCommandModule {
 public:
  static constexpr const char* kUpgradeClient = "UpgradeClient";
  static constexpr const char* kUpgradeClientUi = "UpgradeClientUi";
  static constexpr const char* kZombieWatch = "ZombieWatch";
  static constexpr const char* kUiMessage = "UIMessage";

  // The trigger policy's numbers.
  static constexpr int kJobStartsWithin_sec = 5;
  static constexpr int kPostpone_sec = 300;
  static constexpr int kRepeatGuard_sec = 30;
  static constexpr int kTransferTimeout_sec = 60;
  static constexpr int kDefaultRetryLimit_sec = 1800;
  static constexpr int kMaximumRetryLimit_sec = 86400;
  static constexpr int kDefaultRetryEvery_sec = 600;
  static constexpr int kMinimumRetryEvery_sec = 90;
  static constexpr int kMaximumRetryEvery_sec = 43200;
  static constexpr int kExpiredRetryKept_sec = 120;
  static constexpr int kZombieWatch_sec = 10;

  KUpgradeClientCommand() = default;
  ~KUpgradeClientCommand() override = default;

  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override {}
  void Destroy() override {}

  // The policy for one demand; the user-interface variant downloads and
  // installs nothing. False only when a client package was obtained and the
  // installer could not be started.
  static bool HandleUpgradeEvent(const KCommandObject& demand, bool userInterface);
  // Makes the package at `address` a local file: a "file://" address names
  // it in place; any other is fetched with its signature into the upgrade
  // folder (`fixedName`: under the fixed archive name, else the address's
  // last component). True when the package is available at `path`;
  // `retryable` tells whether a failed transfer (of the package or of its
  // signature) may be tried again. A failed download removes both files.
  static bool DownloadFile(const std::string& address, bool fixedName, int timeout_sec, bool& retryable,
                           std::string& path);
  // Checks, unpacks and installs the archive at `downloaded` (its signature
  // beside it); true when the installer process runs. `server` is not used.
  static bool LaunchInstaller(const std::string& downloaded, const std::string& server);
  // Reaps the watched installers that have ended; re-arms the watch for the
  // others. Always true.
  static bool HandleZombieWatch(const KCommandObject& command);
  // Never used; false.
  static bool EmplaceFromTarball(const std::string&) { return false; }

  // The retry settings of a demand, bounded as the policy reads them.
  static int _RetryLimit(const KCommandObject& demand);
  static int _RetryEvery(const KCommandObject& demand);
};
