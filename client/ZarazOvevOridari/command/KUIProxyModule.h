// The daemon's command module for the desktop user interface and the
// command-line client: it answers their requests ("UIActive", "PingService",
// "UIVersionCheck", "UIJobSummaryReq", "UITaskSummaryReq",
// "UITaskDetailsReq"), pushes the state notices when what the user interface
// shows has changed ("ConfigChanged", "task_list_change"), relays the dialogs
// that Tev pushes ("UITEVDialogPing") and turns tasks with errors
// ("task_status_change") and customer-visible job notices ("KEvent") into
// tray-icon texts. Everything it sends goes through the command processor;
// the daemon's outbound module writes the user-interface names to
// "tovri_client_queue", or to the asker's own queue (see kReplyQueueKey).
//
// It reads jobs and tasks only through the job manager's static queries and
// settings only through the configuration store; it never changes a job.
//
// Sources, by concern: KUIProxyModule.cpp (module, dispatch, small handlers,
// view rules, state notices), ...Summary.cpp (job and task summaries, task
// details), ...Notices.cpp (dialog relay, tray notices).
//
// Threading: handlers run on the thread that processes their command and may
// run on several threads at once. mMutex guards the last-sent members only
// while fresh values are compared with them; lock order: this module's mutex,
// then the job manager's. The request handlers repeat a pass that meets a job
// or task the job manager momentarily lacks, pausing kRetryPause_ms between
// passes, for up to kRetryWindow_ms, then drop the request.
// Secrets: the proxy setting is shown without its user information; no
// password or key is sent or logged.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"

struct KTaskStatus;

class KUIProxyModule : public KCommandModule {
 public:
  static constexpr const char* kComponentName = "uiproxy_module";
  // Tray title of a task that ended with errors ("task_status_change").
  static constexpr long long kTaskErrorsNotice = 105;
  // Raised when the configuration has changed.
  static constexpr long long kConfigChangedNotice = 112;
  // A request carrying this field has its answers carry it too; the outbound
  // module then writes them to that queue instead of the shared one.
  static constexpr const char* kReplyQueueKey = "reply_queue";
  // Retry of the request handlers.
  static constexpr int kRetryWindow_ms = 500;
  static constexpr int kRetryPause_ms = 10;

  // Texts of the job summary that send the user to the web portal.
  static constexpr const char* kConfigureJobText = "Configure a sync job on the web portal to start protecting this system";
  static constexpr const char* kReenableText = "Use the Configure link to the web portal to re-enable replication";

  KUIProxyModule();
  ~KUIProxyModule() override;

  // ---- module ----
  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override {}
  void Destroy() override {}

  // ---- how one task is shown ----
  // 0..100, or -1 when no percentage can be given.
  static int32_t _GetTaskPercentComplete(const KTaskStatus& status);
  // True and the "parent" attribute in `parent` when it is not empty;
  // otherwise false and `parent` untouched.
  static bool _GetParentTaskId(const KTaskStatus& status, std::string& parent);
  // False only for the attribute "visible" exactly "false".
  static bool _IsTaskVisible(const KTaskStatus& status);

  // ---- small handlers and state notices ----
  void HandleUIStartupEvent(const KCommandObject& command);
  void HandlePingService(const KCommandObject& command);
  void HandleVersionCheck();
  void HandleConfigChangeEvent();
  void HandleJobChangeEvent(const KCommandObject& command);
  // Sends "UIConfigChanged", "UISystemStateChanged" and
  // "UIJobChangedNotification" each when its content changed since last sent,
  // or all three when forced.
  void UpdateUI(bool force);

  // ---- requests for the status display (KUIProxyModuleSummary.cpp) ----
  void HandleJobSummaryEvent(const KCommandObject& command);
  void HandleTaskSummaryEvent(const KCommandObject& command);
  void SendTaskSummaryForJob(const KCommandObject& command, int jobType);
  void HandleTaskDetailsEvent(const KCommandObject& command);

  // ---- dialogs and tray notices (KUIProxyModuleNotices.cpp) ----
  void HandleUpgradePrompt(const KCommandObject& command);
  void HandleTaskChangeEvent(const KCommandObject& command);
  void HandleKEvent(const KCommandObject& command);

  // Runs `pass` until it succeeds (true) or the retry window, opened by its
  // first failure, has closed (false).
  static bool _RetryPasses(const std::function<bool()>& pass);
  // Passes the command to the command processor, carrying the request's
  // reply queue when it has one.
  static void _Answer(KCommandObject& answer, const KCommandObject& request);

  // ---- observation (tests) ----
  int32_t LastSystemState();

 private:
  // What one update computes.
  struct UIState {
    std::string latestJob;
    std::string nextJob;
    int32_t systemState = 0;
    int32_t jobRunMode = 0;
    int32_t jobErrMode = 0;
    std::string config[8];
  };
  static void GatherState(UIState& state);
  static void SendStateNotices(const UIState& state, bool config, bool stateChanged, bool jobChanged, int jobType,
                               const KCommandObject& request);

  std::recursive_mutex mMutex;
  int32_t mSystemState = 0;
  int32_t mJobRunMode = 0;
  int32_t mJobErrMode = 0;
  std::string mLatestJobHashId;
  std::string mNextJobHashId;
  // The eight configuration texts last sent, in the order of the keys of
  // "UIConfigChanged" (configure_url ... runasu).
  std::string mConfig[8];
};
