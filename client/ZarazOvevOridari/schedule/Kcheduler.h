// The daemon's one scheduler: the table of jobs (Kchedule) in the order of
// their next run, the jobs that run (each a JobMonitor and a runner thread),
// and the ten-second evaluation pass that makes due jobs pending, has each
// pending job reloaded ("Job_Audit") before it may start, and starts the
// chosen one.
//
// Who calls it: other modules only through the static front ends (names
// beginning with "_"); without a running scheduler each does nothing and
// returns false where it returns a value. The service set-up calls _Start
// last and _Stop first. The job manager hands jobs over (_AddSchedule; its
// "Job_Audit" handler reloads the job named by the first "job_id" and hands
// it back with pending set), starts and stops them (_StartOneJob,
// _ExecuteUnscheduledJobs, _StopEverything, _ClearSchedule) and asks for the
// next job (_NextScheduledJob). The upgrade module asks _JobIsRunning. Output
// handlers pass overrides (_HandleParameterOverride), the job manager restore-
// point results, the scheduler module login answers; these reach the running
// job with that hash id as payloads on its monitor, and are dropped silently
// when none runs.
//
// Urgencies: 1 and 2 may start beside running jobs, the others only when none
// runs; 2 and 4 are due at every pass and leave the table when they start
// (one-shot); 2, 3 and 4 are stackable (a running job of such urgency does not
// hold due jobs back); jobs without a next time (other than 2 and 4) start only
// on request. At most one job starts per pass. A job handed back pending (its
// audit done) wakes the timer, so a start request takes two passes in quick
// succession, not one interval; a run that has ended but is not yet reaped no
// longer counts against a start request.
//
// A start request (_StartOneJob) asks for one of the user's jobs: it has no
// effect while a job runs or is pending, and says so in its outcome. Cache
// maintenance jobs (urgency 4) are upkeep that starts by itself: a request
// never chooses one, and one that runs or waits does not use a request up
// (the job the request made pending starts once the upkeep has ended).
//
// A scheduled job runs at most once per schedule minute: the scheduler
// remembers, by job id, the minute in which the job last became due and
// computes next times from the minute after it, across reloads and clearings.
//
// The configuration key "next_sync_start_ts" holds, after every pass, the Unix
// time (64-bit) of the next dated job's start, "0" while a job is pending, and
// is removed while paused, curtailing or without a dated job.
//
// The job runner: StartJob makes each job's thread body with the runner
// factory (_SetRunnerFactory; the service set-up installs the job runner's,
// and without one a started job ends at once, unrun). The runner takes its own clone of the job,
// marks the monitor Completed as its last act, and must end soon after
// JobMonitor::Stop.
//
// Every pending job that needs its reload gets a "Job_Audit" of its own (one
// "job_id" each), since its handler reloads the first "job_id" only: jobs due
// in the same pass are all reloaded, none misses its run.
//
// Threading: mMutex guards all state; the process-wide instance pointer has a
// shared mutex of its own that is never held while mMutex is taken. Commands a
// pass produces ("Job_Audit", the post command) are dispatched after mMutex is
// released, and queued calls run without it. Lock order: scheduler, then a
// monitor. Waits use a monotonic clock. Times are local wall-clock times.
// Secrets: login payloads carry passwords; the debug listing masks passwords
// in command lines and attributes.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "KCommandFramework/command/KCommandObject.h"
#include "ZarazOvevOridari/schedule/KJobMonitor.h"
#include "ZarazOvevOridari/schedule/Kchedule.h"

class Kcheduler : public std::enable_shared_from_this<Kcheduler> {
 public:
  // The logging component and the configuration key kept current.
  static constexpr const char* kComponentName = "Kcheduler";
  static constexpr const char* kNextStartKey = "next_sync_start_ts";
  static constexpr const char* kAuditCommand = "Job_Audit";
  static constexpr const char* kAuditJobIdKey = "job_id";
  static constexpr int kTimerIntervalSeconds = 10;

  // Local wall-clock time, second resolution.
  using Clock = std::function<boost::posix_time::ptime()>;
  // Makes the body of a started job's thread from the monitor, the job (the
  // runner clones it) and the starting thread's active session id. Called
  // with mMutex held.
  using RunnerFactory =
      std::function<std::function<void()>(const std::shared_ptr<JobMonitor>&, const Kchedule&, uint64_t)>;

  // The scheduler's per-job state: Idle or Pending (a started job goes back
  // to Idle), and whether the job leaves the table when it starts.
  class KcheduleStatus : public Kchedule::KcheduleStatus {
   public:
    bool OneShot() const { return mOneShot; }
    void OneShot(bool oneShot) { mOneShot = oneShot; }

   private:
    bool mOneShot = false;
  };

  // Work queued by the front ends for the timer thread, run in queue order at
  // the start of the next pass.
  class AsyncProcedureCall {
   public:
    virtual ~AsyncProcedureCall() = default;
    virtual void operator()(Kcheduler& scheduler) = 0;
  };
  class AsyncExecuteUnscheduled : public AsyncProcedureCall {
   public:
    AsyncExecuteUnscheduled(bool remove, bool stopFirst) : mRemove(remove), mStopFirst(stopFirst) {}
    void operator()(Kcheduler& scheduler) override { scheduler.ExecuteUnscheduledJobs(mRemove, mStopFirst); }

   private:
    bool mRemove;
    bool mStopFirst;
  };
  class AsyncStopAllJobs : public AsyncProcedureCall {
   public:
    explicit AsyncStopAllJobs(bool synchronously) : mSynchronously(synchronously) {}
    void operator()(Kcheduler& scheduler) override { scheduler.StopEverything(mSynchronously); }

   private:
    bool mSynchronously;
  };
  class AsyncExecuteImmediately : public AsyncProcedureCall {
   public:
    AsyncExecuteImmediately(const std::string& jobHashId, bool remove, bool stopFirst)
        : mJobHashId(jobHashId), mRemove(remove), mStopFirst(stopFirst) {}
    void operator()(Kcheduler& scheduler) override {
      scheduler.ExecuteJobImmediately(mJobHashId, mRemove, mStopFirst);
    }

   private:
    std::string mJobHashId;
    bool mRemove;
    bool mStopFirst;
  };

  // What a start request did: how many jobs it made pending (the hash id
  // of the first), or that a job running or pending used it up. Neither: no
  // job could be started (none in the table, or no scheduler).
  struct StartRequest {
    int madePending = 0;
    std::string firstHashId;
    bool busy = false;
  };

  // Counts of one pass (CalculateStatistics).
  struct Statistics {
    int scheduled = 0;
    int pending = 0;
    int running = 0;
    std::string nextHashId;
    int64_t nextStart = -1;  // Unix seconds; 0 while a job is pending; -1 none
    boost::posix_time::ptime nextTime;
  };

  // Empty arguments: the local clock, and the runner factory installed
  // process-wide when a job starts.
  explicit Kcheduler(Clock clock = Clock(), RunnerFactory factory = RunnerFactory());
  ~Kcheduler();
  Kcheduler(const Kcheduler&) = delete;
  Kcheduler& operator=(const Kcheduler&) = delete;

  // ---- static front ends ----
  static void _Start();
  static void _Stop(bool stopJobs);
  static bool _AddSchedule(std::shared_ptr<Kchedule>& job, bool pending);
  static StartRequest _StartOneJob();
  static void _StopEverything(bool synchronously);
  static void _ExecuteUnscheduledJobs(bool remove, bool stopFirst);
  static void _ExecuteJobImmediately(const std::string& jobHashId, bool remove, bool stopFirst);
  // Outputs untouched without a scheduler.
  static void _NextScheduledJob(std::string& jobHashId, int64_t& nextStart);
  static bool _JobIsRunning(int seconds);
  // The hash ids of the jobs that wait to start as they are, their reload
  // done (pending and audited): the job manager keeps their records, which
  // their runs report to. Empty without a scheduler.
  static std::list<std::string> _AuditedJobHashIds();
  static void _Pause();
  static bool _ClearSchedule(bool pause, bool synchronously, const KCommandObject& postCommand);
  static void _HandleParameterOverride(const std::string& jobHashId, const std::string& taskHashId,
                                       const std::string& attributeKey, const Kchedule::ParameterOverride& change);
  static void _HandleJobLogin(const std::string& jobHashId, const std::string& taskId, bool cancel,
                              const std::string& user, const std::string& password);
  static void _HandleTevSnapshotResult(const std::string& jobHashId, const std::string& taskHashId,
                                       KErrorState errorState, const std::string& code, const std::string& message);
  // The process-wide runner factory; an empty one uninstalls it.
  static void _SetRunnerFactory(RunnerFactory factory);

  // ---- start, stop, queued calls (KchedulerFrontEnds.cpp) ----
  // Active again, not curtailing; starts the timer thread unless it runs.
  void Start();
  // Pauses, ends the timer thread (which stops every job synchronously) and,
  // with stopJobs, stops what is left.
  void Stop(bool stopJobs);
  void ScheduleAsyncProcedureCall(std::unique_ptr<AsyncProcedureCall> call, bool wake);
  void ProcessAsyncProcedureCalls();
  // The timer's wait between passes: true when a pass is due (interval over or
  // woken), false when the timer of `generation` was stopped.
  bool WaitForNextPass(int seconds, uint64_t generation);

  // ---- table and evaluation (Kcheduler.cpp) ----
  bool AddSchedule(std::shared_ptr<Kchedule>& job, bool pending);
  // A negative count makes every idle job pending.
  StartRequest SetJobsPending(int count);
  // One evaluation pass; from another thread than a running timer it only
  // wakes the timer.
  void ExecuteSchedule(const boost::posix_time::ptime& now);
  bool JobIsRunning(int seconds);
  std::list<std::string> AuditedJobHashIds();
  void NextScheduledJob(std::string& jobHashId, int64_t& nextStart);
  bool StopEverything(bool synchronously);
  void Pause();
  bool ClearSchedule(bool pause, bool synchronously, const KCommandObject& postCommand);
  void ExecuteJobImmediately(const std::string& jobHashId, bool remove, bool stopFirst);
  void ExecuteUnscheduledJobs(bool remove, bool stopFirst);
  void HandleParameterOverride(const std::string& jobHashId, const std::string& taskHashId,
                               const std::string& attributeKey, const Kchedule::ParameterOverride& change);
  void HandleJobLogin(const std::string& jobHashId, const std::string& taskId, bool cancel, const std::string& user,
                      const std::string& password);
  void HandleTevSnapshotResult(const std::string& jobHashId, const std::string& taskHashId, KErrorState errorState,
                               const std::string& code, const std::string& message);

  // ---- observation ----
  boost::posix_time::ptime Now() const { return mClock(); }
  bool Active();
  // Hash ids of the table, in order.
  std::list<std::string> TableOrder();
  // The job's state in the table ("Idle", "Pending", "Stateless"), "" when absent.
  std::string JobState(const std::string& jobHashId);
  int RunningCount();

  static short _Component();

 private:
  struct RunningJob {
    std::shared_ptr<JobMonitor> monitor;
    std::unique_ptr<std::thread> thread;
    bool maintenance = false;  // a cache maintenance job (urgency 4)
  };
  using JobList = std::list<std::shared_ptr<Kchedule>>;

  // ---- under mMutex ----
  bool AddScheduleLockless(std::shared_ptr<Kchedule>& job, bool pending);
  void SortSchedules();
  void RescheduleJobs(const boost::posix_time::ptime& now);
  void CleanUpExpiredJobs();
  // Audits pending jobs (one "Job_Audit" per job, appended to `audits`) and
  // starts the chosen one.
  void ScheduleToExecute(const boost::posix_time::ptime& now, std::list<KCommandObject>& audits);
  void StartJob(const std::shared_ptr<Kchedule>& job);
  bool JobIsRunning(const std::string& jobId) const;
  void CalculateStatistics(Statistics& out) const;
  void LogJob(const Kchedule& job) const;
  void LogSchedule() const;
  // Next time from now, or from the minute after the job last became due.
  void UpdateNextTime(Kchedule& job, const boost::posix_time::ptime& now);
  static KcheduleStatus* SchedulerStatus(const Kchedule& job);
  void Wake();

  std::mutex mMutex;
  std::condition_variable mWakeCondition;
  bool mWakeRequested = false;            // a wake not yet seen by the timer
  std::unique_ptr<std::thread> mTimerThread;
  uint64_t mTimerGeneration = 0;          // changes when a timer is stopped
  bool mActive = true;
  bool mCurtailing = false;
  boost::posix_time::ptime mSummaryAt;
  JobList mJobs;
  std::list<RunningJob> mRunning;
  std::list<std::unique_ptr<AsyncProcedureCall>> mAsyncCalls;
  KCommandObject mPostCommand;
  std::map<std::string, boost::posix_time::ptime> mLastDueMinute;  // by job id
  Clock mClock;
  RunnerFactory mRunnerFactory;
};
