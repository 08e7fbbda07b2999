// Task records: construction, the kind factory, recycle rules, the state
// notice event. The supplemental statistics are in
// KTaskProcessAttributesStats.cpp.
#include "ZarazOvevOridari/jobrun/KTaskProcessAttributes.h"

#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/text/KTextUtilities.h"

namespace {

// Notice events of a visible task's states.
const long long kInProgressNotice = 100;
const long long kSkippedNotice = 101;
const long long kCompletedNotice = 102;
const long long kFailedNotice = 103;
const long long kCancelledNotice = 104;

// Error code of a task whose deadline passed; server code of a stalled request.
const int64_t kDeadlinePassed = 11;
const int kTevStalledCode = 2003;

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

TaskProcessAttributes::TaskProcessAttributes()
    : mStartTime(boost::posix_time::not_a_date_time),
      mDeadline(boost::posix_time::not_a_date_time),
      mJobSessionId(KSessionManager::INVALID_SESSIONID),
      mTaskSessionId(KSessionManager::INVALID_SESSIONID),
      mVisible(true) {}

TaskProcessAttributes::TaskProcessAttributes(short component, const std::string& jobHashId, uint64_t jobSessionId,
                                             const std::string& taskId, const std::string& taskHashId,
                                             const std::string& taskName, uint64_t taskSessionId, bool visible,
                                             const boost::posix_time::ptime& startTime)
    : mComponent(component),
      mJobHashId(jobHashId),
      mTaskId(taskId),
      mTaskHashId(taskHashId),
      mTaskName(taskName),
      mStartTime(startTime),
      mDeadline(boost::posix_time::not_a_date_time),
      mJobSessionId(jobSessionId),
      mTaskSessionId(taskSessionId),
      mVisible(visible) {}

TaskProcessAttributes::~TaskProcessAttributes() = default;

std::shared_ptr<TaskProcessAttributes> TaskProcessAttributes::Factory(
    const std::string& kind, short component, const std::string& jobHashId, uint64_t jobSessionId,
    const std::string& taskId, const std::string& taskHashId, const std::string& taskName, uint64_t taskSessionId,
    bool visible, const boost::posix_time::ptime& startTime) {
#define KTPA_MAKE(Class) \
  std::make_shared<Class>(component, jobHashId, jobSessionId, taskId, taskHashId, taskName, taskSessionId, visible, \
                          startTime)
  if (kind == "exe") return KTPA_MAKE(ExecutableTaskProcessAttributes);
  if (kind == "snap") return KTPA_MAKE(SnapshotTaskProcessAttributes);
  if (kind == "unsnap") return KTPA_MAKE(TerminateSnapshotTaskProcessAttributes);
  if (kind == "snaptev") return KTPA_MAKE(TevSnapshotTaskProcessAttributes);
  if (kind == "map") return KTPA_MAKE(MountTaskProcessAttributes);
  if (kind == "unmap") return KTPA_MAKE(TerminateMountTaskProcessAttributes);
  return KTPA_MAKE(TaskProcessAttributes);
#undef KTPA_MAKE
}

void TaskProcessAttributes::Action(std::string& out) const { out.clear(); }
void TaskProcessAttributes::SendSupplementalStatistics() {}
bool TaskProcessAttributes::RecycleCriteriaMet() const { return false; }

void TaskProcessAttributes::SetTovriError(int64_t code) {
  if (mTovriError == 0) mTovriError = code;
}

void TaskProcessAttributes::AddPassdownParameter(boost::logic::tribool condition, const std::string& target,
                                                 const KParameterOverride& change) {
  mPassdownParameters.push_back(PassdownParameter{condition, target, change});
}

bool TaskProcessAttributes::IsCompletionState() const {
  switch (mState) {
    case KTaskState::KTASK_COMPLETED:
    case KTaskState::KTASK_SKIPPED:
    case KTaskState::KTASK_CANCELLED:
    case KTaskState::KTASK_FAILED:
    case KTaskState::KTASK_DROPPED:
      return true;
    default:
      return false;
  }
}

bool TaskProcessAttributes::IsFailureState() const {
  return mState == KTaskState::KTASK_CANCELLED || mState == KTaskState::KTASK_FAILED;
}

void TaskProcessAttributes::SendStateNotice() {
  if (!mVisible) return;
  long long code = -1;
  switch (mState) {
    case KTaskState::KTASK_IN_PROGRESS: code = kInProgressNotice; break;
    case KTaskState::KTASK_COMPLETED: code = kCompletedNotice; break;
    case KTaskState::KTASK_SKIPPED:
    case KTaskState::KTASK_DROPPED: code = kSkippedNotice; break;
    case KTaskState::KTASK_CANCELLED: code = kCancelledNotice; break;
    case KTaskState::KTASK_FAILED: code = kFailedNotice; break;
    default: return;
  }
  KNotice::_Fire(code, KNoticeOrigin(mComponent, kSourceFile, __LINE__), {mTaskName});
}

// ---- executables ----

ExecutableTaskProcessAttributes::ExecutableTaskProcessAttributes(
    short component, const std::string& jobHashId, uint64_t jobSessionId, const std::string& taskId,
    const std::string& taskHashId, const std::string& taskName, uint64_t taskSessionId, bool visible,
    const boost::posix_time::ptime& startTime)
    : TaskProcessAttributes(component, jobHashId, jobSessionId, taskId, taskHashId, taskName, taskSessionId, visible,
                            startTime) {
  mRecycleLimit = 1;
}

ExecutableTaskProcessAttributes::~ExecutableTaskProcessAttributes() = default;

bool ExecutableTaskProcessAttributes::RecycleCriteriaMet() const {
  return (mExitCode == 1 && Contains(mRecycleCriteria, "killed")) ||
         (mExitCode == 25 && Contains(mRecycleCriteria, "suicide"));
}

bool ExecutableTaskProcessAttributes::ExitCodeImpliesCrash() const {
  switch (mExitCode) {
    case 0: case 11: case 12: case 13: case 14: case 26: case 27: case 28: case 65:
      return false;
    default:
      return true;
  }
}

// ---- the other kinds ----

SnapshotTaskProcessAttributes::~SnapshotTaskProcessAttributes() = default;
TerminateSnapshotTaskProcessAttributes::~TerminateSnapshotTaskProcessAttributes() = default;
MountTaskProcessAttributes::~MountTaskProcessAttributes() = default;
TerminateMountTaskProcessAttributes::~TerminateMountTaskProcessAttributes() = default;

TevSnapshotTaskProcessAttributes::TevSnapshotTaskProcessAttributes(
    short component, const std::string& jobHashId, uint64_t jobSessionId, const std::string& taskId,
    const std::string& taskHashId, const std::string& taskName, uint64_t taskSessionId, bool visible,
    const boost::posix_time::ptime& startTime)
    : TaskProcessAttributes(component, jobHashId, jobSessionId, taskId, taskHashId, taskName, taskSessionId, visible,
                            startTime) {
  mRecycleLimit = 5;
}

TevSnapshotTaskProcessAttributes::~TevSnapshotTaskProcessAttributes() = default;

bool TevSnapshotTaskProcessAttributes::RecycleCriteriaMet() const {
  if (mErrorState != KErrorState::KERROR_ERRORS) return false;
  const bool stalled = mTovriError == kDeadlinePassed || KUtilities::KStringToInt(mTevCode) == kTevStalledCode;
  return stalled && Contains(mRecycleCriteria, "stalled");
}

void MountTaskProcessAttributes::AppendMountResultDescription(const std::string& result, const std::string& target,
                                                              const std::string& remotePath,
                                                              const std::string& inputDrive) {
  std::string text = result + " target " + target + " for remote path " + remotePath;
  if (!inputDrive.empty()) text += " for input drive " + inputDrive;
  if (!mMountResultDescription.empty()) mMountResultDescription += ", ";
  mMountResultDescription += text;
}
