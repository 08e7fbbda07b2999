// JobRunner: the task kinds carried out inside the runner ("dummy", "alert",
// "snaptev") and the restore-point answer.
#include <boost/date_time/posix_time/posix_time.hpp>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"
#include "platform/text/KTextUtilities.h"

namespace {

// A failed "dummy" task's event family.
const long long kDummyFailureBase = 270000;
// Alert type of the post-sync snapshot report.
const int kPostSyncSnapshotAlert = 117;
// Restore-point request: the management server's time-out on the first and
// on later runs, and the runner's grace beyond it.
const int kFirstTimeout = 20;
const int kRetryTimeout = 60;
const int kDeadlineGrace = 15;

std::string First(const JobRunner::Attributes& attributes, const char* key) {
  auto it = attributes.find(key);
  return it == attributes.end() ? std::string() : it->second;
}

}  // namespace

void JobRunner::ProcessDummyTask(const PiecemealCommand& command, const TaskPointer& task) {
  std::string status;
  command.ValueOfParameter("task_status", status);
  if (KUtilities::KStringToInt(status) != KTaskState::KTASK_FAILED) {
    task->mState = KTaskState::KTASK_COMPLETED;
    return;
  }
  task->mState = KTaskState::KTASK_FAILED;
  task->mErrorState = KErrorState::KERROR_ERRORS;
  std::string code, message;
  command.ValueOfParameter("event_error_code", code);
  command.ValueOfParameter("event_error_message", message);
  if (code.empty() || message.empty()) return;
  KSessionManager::_ActivateSession(task->mTaskSessionId);
  KNotice::_FireVariant(kDummyFailureBase, KTranslationNone, KUtilities::KStringToInt(code),
                        KNoticeOrigin(_Component(), kSourceFile, __LINE__), {message});
}

void JobRunner::ProcessAlertTask(const std::string& type, const Attributes& attributes, const TaskPointer& task) {
  if (KUtilities::KStringToInt(type) == kPostSyncSnapshotAlert) {
    KCommandObject command("snapshot_postsync");
    command.mData.emplace("volume", First(attributes, "volume_id"));
    command.mData.emplace("type", First(attributes, "task_type"));
    KCommandProcessor::_Process(command);
  }
  task->mState = KTaskState::KTASK_COMPLETED;
}

void JobRunner::ProcessTevSnapshot(const Attributes& attributes, const TaskPointer& task) {
  const int32_t runs = mSchedule->ExecutionCount(task->mTaskHashId);
  const int timeout = runs == 0 ? kFirstTimeout : kRetryTimeout;
  KCommandObject command("snap_tev_tasks");
  command.mData.emplace("job_id", mSchedule->JobId());
  command.mData.emplace("job_hashid", mSchedule->JobHashId());
  command.mData.emplace("task_hashid", task->mTaskHashId);
  command.mData.emplace("retry_attempt", std::to_string(static_cast<uint32_t>(runs)));
  command.mData.emplace("timeout_sec", std::to_string(timeout));
  KCommandProcessor::_Process(command);
  task->mState = KTaskState::KTASK_IN_PROGRESS;
  if (!task->mStartTime.is_special())
    task->mDeadline = task->mStartTime + boost::posix_time::seconds(timeout + kDeadlineGrace);
  auto recycle = attributes.find("recyc");
  if (recycle != attributes.end()) task->RecycleCriteria(recycle->second);
}

void JobRunner::HandleTevSnapshotResult(const std::string& taskHashId, KErrorState errorState,
                                        const std::string& code, const std::string& message) {
  for (const auto& task : mRunning) {
    if (task->mTaskHashId != taskHashId) continue;
    task->mState = KTaskState::KTASK_COMPLETED;
    task->mErrorState = errorState;
    if (auto* tev = dynamic_cast<TevSnapshotTaskProcessAttributes*>(task.get())) {
      tev->TevCode(code);
      tev->TevMessage(message);
    }
    return;
  }
}

void JobRunner::HandleParameterOverride(const std::string& taskHashId, const std::string& attributeKey,
                                        const KParameterOverride& change) {
  mSchedule->DistributeCommandlineParameterOverride(taskHashId, attributeKey, change);
}
