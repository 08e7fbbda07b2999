// The record of one run of one task of a running job: who the task is, when
// it started and by when it must end, its state and error state, what it
// hands down to later tasks of the job when it ends, and per task kind what
// only that kind knows (the child process of an executable, the description
// of a network mount, the management server's answer to a restore-point
// request).
//
// Who calls it: the job runner (KuperviseJob.h) creates one record per start
// of a task with Factory, keeps it in its running list while the task runs,
// reports it (SendStateNotice, SendSupplementalStatistics) and drops it once
// its end has been reported. A recycled run is never reused: the next run
// gets a new record.
//
// Contract: the error code keeps the first non-zero value given to it; the
// state starts PENDING; the runner and the task-kind code read and write the
// fields directly, only the operations below carry logic.
//
// Threading: a record is touched only by its job runner's thread.
// Secrets: the redacted command line of an executable has its passwords
// masked (KUtilities::SuppressPasswordInCommand) before it is stored; no
// other field holds a secret. The argument file named by an executable's
// record may hold a scrambled password; the runner removes it when the task
// ends.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/logic/tribool.hpp>

#include "ZarazOvevOridari/jobstates/KJobStates.h"
#include "ZarazOvevOridari/schedule/KParameterOverride.h"

class TaskProcessAttributes {
 public:
  // The source name that the record's events report.
  static constexpr const char* kSourceFile = "KTaskProcessAttributes";

  // A parameter override handed to a later task when this one ends: on
  // success (condition true) or on failure (false). An indeterminate
  // condition is never produced and hands nothing down.
  struct PassdownParameter {
    boost::logic::tribool condition;
    std::string target;
    KParameterOverride change;
  };
  using PassdownList = std::list<PassdownParameter>;

  // The record of the end-of-run clean-up: empty ids, invalid sessions,
  // no times, visible.
  TaskProcessAttributes();
  TaskProcessAttributes(short component, const std::string& jobHashId, uint64_t jobSessionId,
                        const std::string& taskId, const std::string& taskHashId, const std::string& taskName,
                        uint64_t taskSessionId, bool visible, const boost::posix_time::ptime& startTime);
  TaskProcessAttributes(const TaskProcessAttributes&) = default;
  TaskProcessAttributes& operator=(const TaskProcessAttributes&) = default;
  virtual ~TaskProcessAttributes();

  // The record for the task kind: "exe", "snap", "unsnap", "snaptev", "map"
  // and "unmap" (exact, case-sensitive) get their own class, every other
  // kind the base class.
  static std::shared_ptr<TaskProcessAttributes> Factory(
      const std::string& kind, short component, const std::string& jobHashId, uint64_t jobSessionId,
      const std::string& taskId, const std::string& taskHashId, const std::string& taskName,
      uint64_t taskSessionId, bool visible, const boost::posix_time::ptime& startTime);

  // The task's action as the state notices show it (empty here).
  virtual void Action(std::string& out) const;
  // The kind's events about the ended run (nothing here).
  virtual void SendSupplementalStatistics();
  // Whether the ended run asks to be run again (never here).
  virtual bool RecycleCriteriaMet() const;

  // Keeps the first non-zero code.
  void SetTovriError(int64_t code);
  void SetPassdownTarget(const std::string& target) { mPassdownTarget = target; }
  void RecycleCriteria(const std::string& criteria) { mRecycleCriteria = criteria; }
  void Necessary(bool necessary) { mNecessary = necessary; }
  void AddPassdownParameter(boost::logic::tribool condition, const std::string& target,
                            const KParameterOverride& change);

  // COMPLETED, SKIPPED, CANCELLED, FAILED, DROPPED.
  bool IsCompletionState() const;
  // CANCELLED, FAILED.
  bool IsFailureState() const;
  // The notice event of the current state, for a visible task (100..104).
  void SendStateNotice();

  // identity
  short mComponent = 0;
  std::string mJobHashId;
  std::string mTaskId;
  std::string mTaskHashId;
  std::string mTaskName;
  // times (local wall-clock, whole seconds); not-a-date-time when unset
  boost::posix_time::ptime mStartTime;
  boost::posix_time::ptime mDeadline;
  // sessions
  uint64_t mJobSessionId = 0;
  uint64_t mTaskSessionId = 0;
  bool mVisible = false;
  // what the task hands down when it ends
  std::string mPassdownTarget;
  PassdownList mPassdownParameters;
  // failure to start: the system error number (-1 without one) and its text
  int32_t mErrorNumber = 0;
  std::string mErrorText;
  // running again
  std::string mRecycleCriteria;
  uint32_t mRecycleLimit = 0;
  // outcome
  int64_t mTovriError = 0;
  KTaskState mState = KTaskState::KTASK_PENDING;
  KTaskState mLastReportedState = KTaskState::KTASK_PENDING;
  KErrorState mErrorState = KErrorState::KERROR_NONE;
  bool mNecessary = false;
  bool mRecycled = false;
  // a login request for the task is outstanding (JobRunner::RequestLoginCredentials)
  bool mLoginRequested = false;
};

// A child process ("exe").
class ExecutableTaskProcessAttributes : public TaskProcessAttributes {
 public:
  ExecutableTaskProcessAttributes(short component, const std::string& jobHashId, uint64_t jobSessionId,
                                  const std::string& taskId, const std::string& taskHashId,
                                  const std::string& taskName, uint64_t taskSessionId, bool visible,
                                  const boost::posix_time::ptime& startTime);
  ~ExecutableTaskProcessAttributes() override;

  void Action(std::string& out) const override { out = mRedactedCommandLine; }
  void SendSupplementalStatistics() override;
  // Exit code 1 with "killed" in the criteria, or 25 with "suicide".
  bool RecycleCriteriaMet() const override;

  void ProcessId(int32_t pid) { mProcessId = pid; }
  int32_t ProcessId() const { return mProcessId; }
  void ExitCode(int32_t code) { mExitCode = code; }
  int32_t ExitCode() const { return mExitCode; }
  void Crashed(bool crashed) { mCrashed = crashed; }
  void CoreDumped(bool dumped) { mCoreDumped = dumped; }
  void RedactedCommandLine(const std::string& line) { mRedactedCommandLine = line; }
  void KpawnHandlerId(const std::string& key) { mKpawnHandlerId = key; }
  void GetKpawnHandlerId(std::string& out) const { out = mKpawnHandlerId; }
  // False for 0, 11, 12, 13, 14, 26, 27, 28 and 65; true otherwise (66 and
  // every signal ending, stored as 128 + signal, included).
  bool ExitCodeImpliesCrash() const;

  int32_t mProcessId = 0;
  int32_t mExitCode = 0;
  bool mCrashed = false;
  bool mCoreDumped = false;
  std::string mRedactedCommandLine;
  std::string mKpawnHandlerId;
  // The task's own argument file (file mode), removed when the task ends.
  std::string mArgumentFile;
};

// "snap": its values are set by nothing in the system.
class SnapshotTaskProcessAttributes : public TaskProcessAttributes {
 public:
  using TaskProcessAttributes::TaskProcessAttributes;
  ~SnapshotTaskProcessAttributes() override;
  void SendSupplementalStatistics() override;

  int32_t mFirstValue = 0;
  int32_t mSecondValue = 0;
  std::string mText;
};

// "unsnap".
class TerminateSnapshotTaskProcessAttributes : public TaskProcessAttributes {
 public:
  using TaskProcessAttributes::TaskProcessAttributes;
  ~TerminateSnapshotTaskProcessAttributes() override;
  void SendSupplementalStatistics() override;
};

// "snaptev": a restore-point request and the management server's answer.
class TevSnapshotTaskProcessAttributes : public TaskProcessAttributes {
 public:
  TevSnapshotTaskProcessAttributes(short component, const std::string& jobHashId, uint64_t jobSessionId,
                                   const std::string& taskId, const std::string& taskHashId,
                                   const std::string& taskName, uint64_t taskSessionId, bool visible,
                                   const boost::posix_time::ptime& startTime);
  ~TevSnapshotTaskProcessAttributes() override;
  void SendSupplementalStatistics() override;
  // Errors, a stall (error code 11 or server code 2003) and "stalled" in
  // the criteria.
  bool RecycleCriteriaMet() const override;

  void TevCode(const std::string& code) { mTevCode = code; }
  void TevMessage(const std::string& message) { mTevMessage = message; }

  std::string mTevCode;
  std::string mTevMessage;
};

// "map": a mounted network share.
class MountTaskProcessAttributes : public TaskProcessAttributes {
 public:
  using TaskProcessAttributes::TaskProcessAttributes;
  ~MountTaskProcessAttributes() override;
  void SendSupplementalStatistics() override;
  // Appends "RESULT target TARGET for remote path REMOTE[ for input drive
  // DRIVE]", after ", " when the description already holds one.
  void AppendMountResultDescription(const std::string& result, const std::string& target,
                                    const std::string& remotePath, const std::string& inputDrive);

  std::string mMountResultDescription;
};

// "unmap".
class TerminateMountTaskProcessAttributes : public TaskProcessAttributes {
 public:
  using TaskProcessAttributes::TaskProcessAttributes;
  ~TerminateMountTaskProcessAttributes() override;
  void SendSupplementalStatistics() override;
};
