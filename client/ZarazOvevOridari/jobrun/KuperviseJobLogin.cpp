// JobRunner: login requests, login answers and the configured limits.
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"
#include "ZarazOvevOridari/schedule/KLoginRequests.h"

#include <cstdlib>

namespace {

// A login answer that no task of the job is waiting for.
const long long kUnexpectedLoginNotice = 215;

int32_t Limit(const char* key, int32_t fallback, int32_t lowest, int32_t highest) {
  std::string value;
  if (!KConfigManager::_Get(key, value)) return fallback;
  const char* text = value.c_str();
  char* end = nullptr;
  const long long number = std::strtoll(text, &end, 10);
  if (end == text) return fallback;
  if (number < lowest) return lowest;
  if (number > highest) return highest;
  return static_cast<int32_t>(number);
}

}  // namespace

int32_t JobRunner::LoginRetryLimit() const { return Limit(kLoginRetryKey, 3, 0, 10); }
int32_t JobRunner::LoginTimeLimit() const { return Limit(kLoginTimeKey, 630, 5, 630); }
int32_t JobRunner::TerminateSnapshotTimeLimit() const { return Limit(kSnapTermTimeKey, 60, 0, 6000); }

void JobRunner::RequestLoginCredentials(const std::string& path, const std::string& jobHashId,
                                        const std::string& taskHashId) {
  KCommandObject command("UILoginRequest");
  command.mData.emplace("message", path);
  command.mData.emplace("path", path);
  command.mData.emplace("time_out", kLoginTimeLimitText);
  command.mData.emplace("job_id", jobHashId);
  command.mData.emplace("src_id", taskHashId);
  for (const auto& task : mRunning) {
    if (task->mTaskHashId != taskHashId) continue;
    task->mLoginRequested = true;
    break;
  }
  KLoginRequests::_Record(jobHashId, taskHashId);
  KCommandProcessor::_Process(command);
}

void JobRunner::HandleJobLogin(const std::string& taskHashId, bool cancelled, const std::string& user,
                               const std::string& password) {
  // Only a task that asked for a login takes an answer; credentials restart
  // it only once its process has ended, so a running engine is never started
  // a second time beside itself.
  TaskList* list = nullptr;
  TaskList::iterator found;
  for (TaskList* candidates : {&mRunning, &mAwaitingLogin}) {
    for (auto it = candidates->begin(); it != candidates->end(); ++it) {
      if ((*it)->mTaskHashId != taskHashId) continue;
      list = candidates;
      found = it;
      break;
    }
    if (list) break;
  }
  const bool ended = list == &mAwaitingLogin;
  if (!list || !(*found)->mLoginRequested || (!cancelled && !ended)) {
    KSessionManager::_ActivateSession(mJobSessionId);
    KNotice::_Fire(kUnexpectedLoginNotice, KNoticeOrigin(_Component(), kSourceFile, __LINE__),
                   {"1", mSchedule->JobHashId(), taskHashId});
    return;
  }
  TaskPointer task = *found;
  task->mLoginRequested = false;
  if (cancelled) {
    if (!ended) {
      task->mState = KTaskState::KTASK_FAILED;
      task->mErrorState = KErrorState::KERROR_ERRORS;
    }
    if (ended) list->erase(found);
    KDEBUG_LOG(KDEBUG_V_Level, _Component(),
               "Login canceled, job " + mSchedule->JobHashId() + " task " + taskHashId);
    return;
  }
  mSchedule->SetLoginCredentials(taskHashId, user, password);
  mSchedule->SetTaskState(taskHashId, Kchedule::TaskDescriptor::Waiting);
  list->erase(found);
  KDEBUG_LOG(KDEBUG_V_Level, _Component(),
             "Set login credentials and restart job " + mSchedule->JobHashId() + " task " + taskHashId);
}
