#include "ZarazOvevOridari/command/KUIProxyModule.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/text/KTextUtilities.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent(KUIProxyModule::kComponentName);

// The configuration values "UIConfigChanged" carries: key, value when absent.
struct ConfigKey {
  const char* key;
  const char* absent;
};
const ConfigKey kConfigKeys[8] = {
    {"configure_url", ""},    {"events_url", ""},       {"ui_debug_mode", ""}, {"run_on_startup", "true"},
    {"proxy_server", ""},     {"proxy_authscheme", ""}, {"system_name", ""},   {"runasu", "LocalSystem"},
};
const size_t kProxyServerKey = 4;

bool Registered() { return KConfigManager::_Have("system_id") && KConfigManager::_Have("system_key"); }

}  // namespace

KUIProxyModule::KUIProxyModule() = default;
KUIProxyModule::~KUIProxyModule() = default;

std::list<std::string> KUIProxyModule::GetCommandTypes() {
  return {"UIActive",         "ConfigChanged",    "Startup",          "PingService",
          "UIVersionCheck",   "UIJobSummaryReq",  "UITaskSummaryReq", "UITaskDetailsReq",
          "task_list_change", "task_status_change", "UITEVDialogPing", "KEvent"};
}

bool KUIProxyModule::Process(const KCommandObject& command) {
  const std::string& name = command.mCommandName;
  if (name == "UIJobSummaryReq") {
    HandleJobSummaryEvent(command);
  } else if (name == "UITaskSummaryReq") {
    HandleTaskSummaryEvent(command);
  } else if (name == "UITaskDetailsReq") {
    HandleTaskDetailsEvent(command);
  } else if (name == "UIActive") {
    HandleUIStartupEvent(command);
  } else if (name == "PingService") {
    HandlePingService(command);
  } else if (name == "ConfigChanged") {
    HandleConfigChangeEvent();
  } else if (name == "UIVersionCheck") {
    HandleVersionCheck();
  } else if (name == "UITEVDialogPing") {
    HandleUpgradePrompt(command);
  } else if (name == "task_list_change") {
    HandleJobChangeEvent(command);
  } else if (name == "KEvent") {
    HandleKEvent(command);
  } else if (name == "task_status_change") {
    HandleTaskChangeEvent(command);
  } else {
    return false;  // "Startup" among them: registered, not handled
  }
  return true;
}

// ---- how one task is shown ----

int32_t KUIProxyModule::_GetTaskPercentComplete(const KTaskStatus& status) {
  int64_t percent = status.mPercentComplete;
  if (percent < 0) {
    const uint64_t previous = static_cast<uint64_t>(status.mPrevRelativeProgress);
    if (previous == 0) return -1;
    const uint64_t reached = static_cast<uint64_t>(status.mRelativeProgress);
    // Beyond the previous run's reach there is no percentage to give; wide
    // arithmetic, so that a huge progress value cannot wrap into one.
    if (reached > previous) return -1;
    percent = static_cast<int64_t>(static_cast<unsigned __int128>(reached) * 100 / previous);
  }
  return percent > 100 ? -1 : static_cast<int32_t>(percent);
}

bool KUIProxyModule::_GetParentTaskId(const KTaskStatus& status, std::string& parent) {
  auto it = status.mUi.find("parent");
  if (it == status.mUi.end() || it->second.empty()) return false;
  parent = it->second;
  return true;
}

bool KUIProxyModule::_IsTaskVisible(const KTaskStatus& status) {
  auto it = status.mUi.find("visible");
  return it == status.mUi.end() || it->second != "false";
}

// ---- retries and answers ----

bool KUIProxyModule::_RetryPasses(const std::function<bool()>& pass) {
  if (pass()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryWindow_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPause_ms));
    if (pass()) return true;
  }
  return false;
}

void KUIProxyModule::_Answer(KCommandObject& answer, const KCommandObject& request) {
  auto reply = request.mData.find(kReplyQueueKey);
  if (reply != request.mData.end()) {
    answer.mData.erase(kReplyQueueKey);
    answer.mData.emplace(kReplyQueueKey, reply->second);
  }
  if (answer.mData.empty())
    KCommandProcessor::_Process(answer.mCommandName);
  else
    KCommandProcessor::_Process(answer);
}

int32_t KUIProxyModule::LastSystemState() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mSystemState;
}

// ---- small handlers ----

void KUIProxyModule::HandleUIStartupEvent(const KCommandObject& command) {
  if (command.mData.count(kReplyQueueKey) == 0) {
    UpdateUI(true);
  } else {
    // The shared queue's readers miss no change; the asker gets the whole
    // state on its own queue, which the last-sent values do not follow.
    UpdateUI(false);
    UIState state;
    GatherState(state);
    std::string latest, next;
    {
      std::lock_guard<std::recursive_mutex> lock(mMutex);
      latest = mLatestJobHashId;
      next = mNextJobHashId;
    }
    const int jobType = (KJobManager::_AreJobsEquivalent(state.latestJob, latest) ? 0 : 1) +
                        (KJobManager::_AreJobsEquivalent(state.nextJob, next) ? 0 : 2);
    SendStateNotices(state, true, true, true, jobType, command);
  }
  if (!Registered()) {
    std::printf("Requesting user credentials \n");
    std::fflush(stdout);
    KCommandObject credentials("RequestCredentials");
    _Answer(credentials, command);
  }
}

void KUIProxyModule::HandlePingService(const KCommandObject& command) {
  KCommandObject answer("PingServiceResponse");
  _Answer(answer, command);
}

void KUIProxyModule::HandleVersionCheck() {
  KConfigManager::_Set("manual_upgrade_check", "true");
  KCommandProcessor::_Process(std::string("LoadUpgradeConfig"));
}

void KUIProxyModule::HandleConfigChangeEvent() {
  KNotice::_Fire(kConfigChangedNotice, KNoticeOrigin(gEventId, KEVENT_FILE, __LINE__, false), {});
  UpdateUI(false);
}

void KUIProxyModule::HandleJobChangeEvent(const KCommandObject&) { UpdateUI(false); }

// ---- state notices ----

void KUIProxyModule::GatherState(UIState& state) {
  std::list<std::string> all;
  KJobManager::_GetJobStatJobHashIds("sync", "restore", all, state.latestJob);
  KJobManager::_GetNextJobHashId(state.nextJob);

  if (!Registered())
    state.systemState = 2;
  else if (state.latestJob.empty() && state.nextJob.empty())
    state.systemState = 3;
  else if (state.nextJob.empty() || KJobManager::_GetNextJobRunTimeMS() < 0)
    state.systemState = 4;
  else
    state.systemState = 0;

  KJobStatus job;
  if (!state.latestJob.empty() && KJobManager::_GetJobStatus(state.latestJob, job)) {
    state.jobRunMode = job.mState;
    if (job.mState == KJOB_IN_PROGRESS && state.systemState == 4) state.systemState = 0;
    for (const std::string& taskId : job.mTaskHashIds) {
      KTaskStatus task;
      if (!KJobManager::_GetTaskStatus(taskId, task)) break;
      if (task.mErrorState == KERROR_ERRORS) {
        state.jobErrMode = KERROR_ERRORS;
        break;
      }
      if (task.mErrorState == KERROR_WARNINGS && state.jobErrMode == 0) state.jobErrMode = KERROR_WARNINGS;
    }
  }

  for (size_t i = 0; i < 8; ++i) {
    std::string value;
    state.config[i] = KConfigManager::_Get(kConfigKeys[i].key, value) ? value : kConfigKeys[i].absent;
  }
  state.config[kProxyServerKey] = KNetworkCommand_v1::_ProxyWithoutUserInfo(state.config[kProxyServerKey]);
}

void KUIProxyModule::SendStateNotices(const UIState& state, bool config, bool stateChanged, bool jobChanged,
                                      int jobType, const KCommandObject& request) {
  if (config) {
    KCommandObject notice("UIConfigChanged");
    for (size_t i = 0; i < 8; ++i) notice.mData.emplace(kConfigKeys[i].key, state.config[i]);
    _Answer(notice, request);
  }
  if (stateChanged) {
    KCommandObject notice("UISystemStateChanged");
    notice.mData.emplace("UIKSystemState", KUtilities::KIntToString(state.systemState));
    notice.mData.emplace("UIKJobRunMode", KUtilities::KIntToString(state.jobRunMode));
    notice.mData.emplace("UIKJobErrMode", KUtilities::KIntToString(state.jobErrMode));
    _Answer(notice, request);
  }
  if (jobChanged) {
    KCommandObject notice("UIJobChangedNotification");
    notice.mData.emplace("UIKJobType", KUtilities::KIntToString(jobType));
    _Answer(notice, request);
  }
}

void KUIProxyModule::UpdateUI(bool force) {
  UIState state;
  GatherState(state);

  bool configChanged = force, stateChanged = force, jobChanged = force;
  int jobType = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (size_t i = 0; i < 8 && !configChanged; ++i) configChanged = state.config[i] != mConfig[i];
    if (configChanged)
      for (size_t i = 0; i < 8; ++i) mConfig[i] = state.config[i];

    stateChanged = stateChanged || state.systemState != mSystemState || state.jobRunMode != mJobRunMode ||
                   state.jobErrMode != mJobErrMode;
    if (stateChanged) {
      mSystemState = state.systemState;
      mJobRunMode = state.jobRunMode;
      mJobErrMode = state.jobErrMode;
    }

    const bool latestChanged = !KJobManager::_AreJobsEquivalent(state.latestJob, mLatestJobHashId);
    const bool nextChanged = !KJobManager::_AreJobsEquivalent(state.nextJob, mNextJobHashId);
    jobType = (latestChanged ? 1 : 0) + (nextChanged ? 2 : 0);
    jobChanged = jobChanged || latestChanged || nextChanged;
    if (jobChanged) {
      mLatestJobHashId = state.latestJob;
      mNextJobHashId = state.nextJob;
    }
  }
  SendStateNotices(state, configChanged, stateChanged, jobChanged, jobType, KCommandObject());
}
