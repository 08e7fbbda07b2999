// The daemon's composition root. Initialize builds, in one fixed order, on the
// calling (main) thread: the YAML library's shared tables; the random seed;
// the command processor with its timer thread; the command modules of the
// service module table (KServiceModules.h); the peer-verification default and
// the root session context (KServiceHostFacts.h); the outbound module that
// forwards the user-interface commands to "tovri_client_queue", or to the
// asker's own reply queue (KUIOutboundModule.h); the inbox
// receiver on "tovri_service_queue" (filtered, KServiceInbox.h) and, under the
// test framework, the unfiltered receiver on "tovri_test_input_queue"; the
// child-output handlers; last the scheduler, so that no job starts before
// everything it needs exists. Start announces the start ("Startup") and brings
// the stored configuration into use. Shutdown stops the producers of work
// first (scheduler, output handlers, tether, receivers) and destroys the
// processor and its modules last.
//
// Failures: the queue block of Initialize is guarded as a whole: a receiver
// that cannot be created or started ends the block (debug line "ERROR: IPC
// Receiver failed to initialise") and the set-up goes on with the handlers and
// the scheduler; QueueFailure then says why, in one line, and the daemon
// ends its start there (a daemon that cannot hear its inbox is no daemon). Every other step lets its exception pass to the caller.
// Shutdown catches nothing and never fails.
//
// Events (component "SyncService"): 108 at Start, 109 at Shutdown; 218 and
// 70001 (base 70000, offset 1) for a failed upgrade.
//
// Threading: Initialize, Start and Shutdown on the main thread; ExitLastChance
// on the thread that ends the process. Secrets: none kept or logged.
#pragma once
#include <functional>
#include <memory>
#include <string>

class KipcQueueReceiver;

class ZarazOvevOridariSetup {
 public:
  static constexpr long long kStartNotice = 108;
  static constexpr long long kStopNotice = 109;
  static constexpr long long kUpgradeFailedNotice = 218;
  static constexpr long long kUpgradeVersionsBase = 70000;
  static constexpr long long kUpgradeVersionsOffset = 1;
  static constexpr int kUpgradePause_sec = 1000;

  // Waits the given seconds on the calling thread; false when the wait was
  // ended early because the daemon is to stop.
  using UpgradePause = std::function<bool(int seconds)>;

  ZarazOvevOridariSetup();
  // The daemon never deletes its set-up; a set-up deleted without Shutdown
  // stops its receivers, nothing else.
  ~ZarazOvevOridariSetup();

  void Initialize();
  // Notice 108, then "Startup", then the recall of "System" and "Config"
  // (and the installation key phrase they may hold).
  void Start();
  void Shutdown();
  // At process exit: lets the output handlers' threads go without joining.
  void ExitLastChance();
  // Nothing to reset on this platform.
  void ResetUiStartupSetting() {}
  // Replaces the plain sleep of the upgrade's pause (call before Start).
  void SetUpgradePause(UpgradePause pause) { mUpgradePause = std::move(pause); }

  // 1 when the left version is the greater, -1 when the right one is, 0 when
  // they count as equal: fields are signed numbers compared one by one, with
  // an equal prefix the one with more "."-separated fields is the greater,
  // and text behind the last number is ignored when the other side ends.
  static int CompareVersions(const std::string& left, const std::string& right);

  // Creates the modules of the service module table (the test modules only
  // under the test framework) and registers them, calling their Init, with
  // the running command processor.
  static void _RegisterServiceModules(bool testFramework);

  // Empty when the receivers started; else why not ("its inbox cannot be
  // opened: ..."), for the daemon's one-line refusal.
  const std::string& QueueFailure() const { return mQueueFailure; }

  // The receivers (null when not created); for inspection.
  KipcQueueReceiver* ServiceReceiver() const { return mServiceReceiver.get(); }
  KipcQueueReceiver* TestReceiver() const { return mTestReceiver.get(); }

 private:
  void StartQueues();
  // The completion of an interrupted upgrade (see above).
  void FinishUpgrade();

  std::unique_ptr<KipcQueueReceiver> mServiceReceiver;
  std::unique_ptr<KipcQueueReceiver> mTestReceiver;
  UpgradePause mUpgradePause;
  std::string mQueueFailure;
};
