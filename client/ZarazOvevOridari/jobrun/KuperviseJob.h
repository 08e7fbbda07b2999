// The job runner: carries one started job from its first task to its end on
// a thread of its own.
//
// Who calls it: the scheduler makes the thread body with _Make (installed
// with Kcheduler::_SetRunnerFactory at service set-up); payloads from other
// threads reach it only through the job's JobMonitor and are applied on the
// runner's thread (HandleJobLogin, HandleParameterOverride,
// HandleTevSnapshotResult).
//
// One run: InitialiseRun (job session, job IN_PROGRESS, event 113), then
// passes (AdvanceJob) separated by the "intertask_pause" (1-60 s, default 10)
// which JobMonitor::Stop cuts short. A pass applies payloads, collects the
// tasks that ended (exit status, deadline, answer), puts tasks that ask for
// it back to waiting, reports every ended task, reacts to stop and curtail,
// and starts at most one waiting task. At the end: every running task is
// killed (SIGKILL, up to 2 s) and reported CANCELLED, the job's mapped drives
// are released, the job's final state is reported (event 114 or 116) and the
// monitor is completed. A pass that throws ends the run the same way, as
// CANCELLED, after a debug line (level v) with the job's hash id and what was
// thrown.
//
// Executable tasks are forked and executed (KChildLaunch.h) with their
// arguments in a private argument file (mkstemp, 0600, one per launch,
// removed when the task ends), on the command line ("param" "line") or in the
// environment ("env"). The internal kinds ("dummy", "alert", "snaptev",
// "snap", "unsnap", "map", "unmap") run inside the runner.
//
// Threading: everything here runs on the runner's thread; only the monitor
// is shared (its own lock). Children that do not die within 2 s of SIGKILL
// are kept on a process-wide reap list that every pass of every runner
// checks, so none is left a zombie.
// Secrets: command lines hold URI passwords until EncryptParameters moves
// them into their own (scrambled or encrypted) parameters; the action text in
// "TaskState", logs and events is always the masked rendering
// (KUtilities::SuppressPasswordInCommand). Login answers carry a password;
// it goes only into the private schedule copy.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "ZarazOvevOridari/jobrun/KTaskProcessAttributes.h"
#include "ZarazOvevOridari/jobstates/KJobStates.h"
#include "ZarazOvevOridari/schedule/KJobMonitor.h"
#include "ZarazOvevOridari/schedule/Kchedule.h"
#include "platform/buffer/KResizableBuffer.h"

class JobRunner : public JobPayloadTarget {
 public:
  using TaskPointer = std::shared_ptr<TaskProcessAttributes>;
  using TaskList = std::list<TaskPointer>;
  using Attributes = Kchedule::Attributes;
  using PiecemealCommand = Kchedule::PiecemealCommand;
  // Local wall-clock time, one-second resolution.
  using Clock = std::function<boost::posix_time::ptime()>;

  // Logging component and the source name events report.
  static constexpr const char* kComponentName = "KuperviseJob";
  static constexpr const char* kSourceFile = "KuperviseJob";
  // Settings read.
  static constexpr const char* kPauseKey = "intertask_pause";
  static constexpr const char* kEncryptPasswordKey = "encrypt_task_password";
  static constexpr const char* kEmbedPasswordKey = "embed_task_password";
  static constexpr const char* kLoginRetryKey = "login_retry";
  static constexpr const char* kLoginTimeKey = "login_time_sec";
  static constexpr const char* kSnapTermTimeKey = "snapterm_time_sec";
  // Command-line pieces the runner sets or reads.
  static constexpr const char* kJobIdParameter = "jobid";
  static constexpr const char* kTaskIdParameter = "sessionid";
  static constexpr const char* kStdoutLogParameter = "log_stdout";
  static constexpr const char* kConfigurationParameter = "config_file";
  static constexpr const char* kConfigurationFileName = "zadazav_config";
  static constexpr const char* kRawmasterParameter = "rawmaster";
  static constexpr const char* kSlaveParameter = "slave";
  // The application whose private directory holds the argument files.
  static constexpr const char* kApplicationName = "TovriHarbor";
  static constexpr const char* kLoginTimeLimitText = "600000";

  // The network drives mounted for one run of the job.
  class MappedDrives {
   public:
    void RememberMappedDrive(const std::string& drive, bool alreadyPresent, bool unmountAtEnd);
    void IncrementDriveUse(const std::string& drive);
    // The remaining count (0 for a drive without one).
    int32_t DecrementDriveUse(const std::string& drive);
    // Releases the drive mapped last, or (releaseAll) every drive.
    void UnmapDrive(bool releaseAll);
    // Unmounts and reports a failure (notice family 184000).
    void UnmountDrive(const std::string& drive);
    // Whether this run holds a use of the drive.
    bool Holds(const std::string& drive) const { return mUseCounts.count(drive) != 0; }
    // Records that the share `source` is reachable at the drive, for the
    // mapping of share parameters; forgotten when the drive is released.
    void RememberMountedSource(const std::string& source, const std::string& drive);

    std::set<std::string> mPresentDrives;
    std::set<std::string> mUnmountAtEnd;
    std::list<std::string> mMappedDrives;  // most recent first
    std::map<std::string, int32_t> mUseCounts;
    std::map<std::string, std::string> mMountedSources;  // source -> drive

   private:
    void ForgetSourcesOf(const std::string& drive);
  };

  JobRunner(const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job, uint64_t sessionId);
  // Shares monitor and schedule copy; starts with no running task and no drive.
  JobRunner(const JobRunner& other);
  ~JobRunner() override;

  // The thread body.
  void operator()();
  // The scheduler's runner factory.
  static std::function<void()> _Make(const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job,
                                     uint64_t sessionId);
  static short _Component();
  // Replaces the runner's clock (tests); an empty clock restores the local one.
  static void _SetClock(Clock clock);
  static boost::posix_time::ptime _Now();

  // ---- payloads (runner's thread) ----
  void HandleJobLogin(const std::string& taskHashId, bool cancelled, const std::string& user,
                      const std::string& password) override;
  void HandleParameterOverride(const std::string& taskHashId, const std::string& attributeKey,
                               const KParameterOverride& change) override;
  void HandleTevSnapshotResult(const std::string& taskHashId, KErrorState errorState, const std::string& code,
                               const std::string& message) override;

  // ---- login requests and configured limits ----
  // Sends "UILoginRequest" and marks the started task's request outstanding.
  void RequestLoginCredentials(const std::string& path, const std::string& jobHashId,
                               const std::string& taskHashId);
  int32_t LoginRetryLimit() const;
  int32_t LoginTimeLimit() const;
  int32_t TerminateSnapshotTimeLimit() const;

  // ---- the run (public so that tests can drive passes one by one) ----
  // The pause in seconds ("intertask_pause", 1-60, else 10).
  static int LoadMonitorSleep();
  void InitialiseRun();
  // One pass; true when the job is finished.
  bool AdvanceJob();
  void HandlePayloads();
  void CheckRunningProcesses(TaskList& ended, const boost::posix_time::ptime& now);
  bool CheckRunningProcess(const TaskPointer& task, const boost::posix_time::ptime& now);
  void RecycleTasksIfAppropriate(TaskList& ended);
  void AdvanceTaskState(const TaskPointer& task, const boost::posix_time::ptime& now);
  void PassTaskModifications(const TaskPointer& task, bool failed);
  bool StopRunningTasks(bool spareNecessary);
  void StopRunningJob();
  void ExecuteNextTask();
  bool TaskIsRunning(const std::string& taskHashId) const;
  uint64_t SessionManagerVersusTask(const std::string& taskId, const std::string& taskHashId) const;
  void SessionManagerVersusTask(uint64_t taskSessionId) const;
  void PrepareSnapshot(const PiecemealCommand& command, const TaskPointer& task);
  void TerminateSnapshot(bool, bool, const boost::posix_time::ptime&, const TaskPointer& task);
  void CompleteRun();
  // The end of a run after the loop: stop, clean-up records, unmount, report.
  void FinishRun();

  // ---- notices ----
  void NotifyOfTaskState(const TaskPointer& task, const boost::posix_time::ptime& now, KTaskState state) const;
  void NotifyOfJobState(KJobState state) const;
  // Seconds since the epoch (UTC) of a local wall-clock time.
  static int64_t UtcSeconds(const boost::posix_time::ptime& local);

  // ---- executables ----
  void ExecuteCommand(const PiecemealCommand& command, const Attributes& attributes, const TaskPointer& task);
  // Fills the argument vector and the environment; `argumentFile` gets the
  // path of the argument file written (file mode), else stays empty.
  void ParametersForExecutableTask(const PiecemealCommand& command, const Attributes& attributes,
                                   KUtilities::TaskParameters& argv, KUtilities::TaskParameters& env,
                                   std::string& argumentFile) const;
  // Writes a new argument file in `directory` (created 0700 when missing);
  // `path` gets its name, `replacement` the short command line naming it.
  // Nothing is written, and `path` stays empty, for a command without pieces
  // after the program.
  void ConvertCommandToConfigFile(const PiecemealCommand& command, const std::string& directory, std::string& path,
                                  PiecemealCommand& replacement) const;
  // The lines of the argument file (each piece after the program).
  static void ArgumentLines(const PiecemealCommand& command, std::list<std::string>& lines);

  // ---- parameter preparation ----
  void ConstructPassdown(const Attributes& attributes, const TaskPointer& task) const;
  void NotifyDataLocation(const PiecemealCommand& command) const;
  void SubstituteLogParameters(const Attributes& attributes, PiecemealCommand& command) const;
  static void SubstituteVmwareParameters(const Attributes& attributes, PiecemealCommand& command);
  // `onArgv`: the passwords would otherwise stay on the child's command line
  // or environment, so embedding them is not allowed.
  static void EncryptParameters(PiecemealCommand& command, const Attributes& attributes, bool onArgv);
  // `rule` is one "encrypt_uri" value, "URI,KEY,PASSWORD": the names of the
  // URI parameter, of the key-phrase parameter and of the password parameter.
  // True when a password parameter was set.
  static bool EncryptOneParameter(const std::string& rule, bool encrypt, PiecemealCommand& command);

  // ---- internal kinds ----
  void ProcessDummyTask(const PiecemealCommand& command, const TaskPointer& task);
  void ProcessAlertTask(const std::string& type, const Attributes& attributes, const TaskPointer& task);
  void ProcessTevSnapshot(const Attributes& attributes, const TaskPointer& task);

  // ---- mapped drives ----
  void PrepareMappedDrive(const Attributes& attributes, const PiecemealCommand& command,
                          const boost::posix_time::ptime& now, const TaskPointer& task);
  void TerminateMappedSet(bool releaseAll, const TaskPointer& task);
  void PrepareNetworkedDrive(PiecemealCommand& command, const Attributes& attributes);

  // ---- observation ----
  const Kchedule& Schedule() const { return *mSchedule; }
  Kchedule& Schedule() { return *mSchedule; }
  const TaskList& Running() const { return mRunning; }
  uint64_t JobSessionId() const { return mJobSessionId; }
  KJobState EndState() const { return mEndState; }
  const MappedDrives& Drives() const { return mMappedDrives; }

 private:
  // Kills the executables among `victims` together and waits up to 2 s for
  // them; a child not collected goes to the reap list.
  void KillAndCollect(const TaskList& victims);
  // What every ended executable leaves behind: its output handler and its
  // argument file.
  static void ReleaseExecutable(const TaskPointer& task);
  // Reaps children left from earlier stops (any runner's).
  static void ReapStragglers();

  std::shared_ptr<JobMonitor> mMonitor;
  std::shared_ptr<Kchedule> mSchedule;
  uint64_t mJobSessionId;
  bool mCurtailHandled = false;
  KJobState mEndState = KJobState::KJOB_COMPLETED;
  TaskList mRunning;
  MappedDrives mMappedDrives;
  // Ended tasks whose login request is still outstanding.
  TaskList mAwaitingLogin;
};
