// The daemon's job manager: the command module that owns every live job and
// task record (KTask), loads the jobs of the configuration and hands them to
// the scheduler, follows the "TaskState" notices of running jobs and keeps
// the stored run records of the group "Stats" in step with them, applies the
// engine's progress reports ("status_report") to the running task, runs the
// transient jobs (virtual-machine listings, log upload) and asks Tev for
// restore points.
//
// Commands (dispatch in Process): "ConfigReady", "ConfigChanged",
// "Job_Audit", "status_report", "TaskState", "KEvent", "job_start",
// "job_stop", "SyncNow", "SyncLogsNow", "hv_sinfo_request",
// "vmw_sinfo_request", "SyncStop_Service", "RemoveCache", "MoveCache",
// "snap_tev_tasks", "snap_tev_tasks_response", "close_bucket",
// "close_all_buckets". Of these only the start and stop requests and the
// engine's reports come from other processes (the inbox's allow-list).
//
// Sources, by concern: KJobManager.cpp (module, singleton, dispatch),
// ...Config.cpp (configuration changes, job loading), ...Schedule.cpp
// (scheduler hand-off, job requests), ...State.cpp (task and job notices),
// ...Status.cpp (status queries), ...Transient.cpp (transient jobs),
// ...Snapshot.cpp (restore points), ...Cache.cpp (the engine's caches
// between runs), ...Stats.cpp (progress reports, statistics hooks),
// ...Buckets.cpp (the statistics record of a job run).
//
// Threading: one recursive mutex guards the tables and the records in them;
// lock order job manager, then scheduler (the scheduler never calls in while
// holding its own lock). Handlers run on the thread of their command.
// Secrets: task parameters and command lines hold storage passwords; they
// are logged only masked and never stored in "Stats".
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "ZarazOvevOridari/jobmanager/KTask.h"
#include "ZarazOvevOridari/jobstates/KJobStates.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"

class KBucketSession;
class KNode;
class KScheduleDefinition;

// A snapshot of one job for the user-interface proxy.
struct KJobStatus {
  std::string mId;
  std::string mHashId;
  std::string mName;
  std::list<std::string> mTaskHashIds;
  int32_t mState = 0;
  int64_t mStartTs = 0;
  int64_t mEndTs = 0;
  std::string mCurrentTask;
  int32_t mErrorState = 0;
  std::string mErrorMsg;
  std::string mWarningMsg;
  std::string mInfoMsg;
};

// A snapshot of one task.
struct KTaskStatus {
  std::string mHashId;
  std::string mName;
  int32_t mState = 0;
  int64_t mStartTs = 0;
  int64_t mEndTs = 0;
  std::map<std::string, std::string> mUi;
  std::list<KTaskStat> mStats;
  int32_t mErrorState = 0;
  std::string mErrorMsg;
  std::string mWarningMsg;
  std::string mInfoMsg;
  int32_t mPercentComplete = -1;
  int64_t mPrevRelativeProgress = 0;
  int64_t mRelativeProgress = 0;
};

// Notice types that change the state written by the node-filling queries.
using KNoticeType = int32_t;

// The bytes a sync task reported under "Transferred" (0 unless both "Files"
// and "Bytes" are at least 1).
int64_t BytesUploadedByStats(const std::list<KTaskStat>& stats);

class KJobManager : public KCommandModule {
 public:
  using TaskPointer = std::shared_ptr<KTask>;
  using TaskTable = std::map<std::string, TaskPointer>;
  using TaskList = std::list<TaskPointer>;

  static constexpr const char* kComponentName = "KJobManager";
  // Customer notice of a task's end (seven fields).
  static constexpr long long kTaskEndNotice = 242;
  // Events whose first field the task keeps: its data location, the kind of
  // its destination object, its path.
  static constexpr long long kDataLocationNotice = 267;
  static constexpr long long kObjectTypeNotice = 265;
  static constexpr long long kPathNotice = 271;
  // A job whose Tev settings hold this key keeps no statistics.
  static constexpr const char* kStatSuppression = "no_stats";
  // Log lines sent per event code between two job starts.
  static constexpr uint64_t kLogLinesPerCode = 100;

  // The statistics of one job run (KJobManagerBuckets.cpp): its open bucket
  // sessions by bucket type and owner hash id (the job's for "job_log_v1",
  // "job_stats_v1", "job_summary_v1", a task's for "task_log_v1" and
  // "task_stats_v1"), the task columns resent whole (one entry per task, in
  // task order), and the tasks whose buckets ended and wait to be released.
  // No lock of its own: every caller holds the job manager's mutex. A record
  // releases nothing when destroyed; it is closed first (CloseAllBuckets).
  class KBucketStats {
   public:
    using Data = std::map<std::string, std::vector<std::string>>;
    using SessionPointer = std::shared_ptr<KBucketSession>;

    explicit KBucketStats(const TaskPointer& job);

    // The run's end in milliseconds since the epoch; 0 while it runs.
    int64_t GetEndTime() const { return mEndTime; }
    const std::string& GetJobHashId() const { return mJobHashId; }
    const Data& GetTaskColumns() const { return mTaskColumns; }
    // The hash id under which the record holds the session; false when it
    // holds it under none.
    bool FindSessionKey(const KBucketSession* session, std::string& hashId) const;

    // State names sent to Tev; "UNKNOWN" outside the tables.
    static std::string GetJobStateString(int32_t state);
    static std::string GetTaskStateString(int32_t state);

    // The held session of the type under the hash id; never opens one.
    bool RetrieveBucket(const std::string& type, const std::string& hashId, SessionPointer& session) const;
    // The held session, or a new one from the bucket manager, kept; false
    // (nothing kept) when the bucket manager gives none.
    bool GetBucketSession(const std::string& type, const std::string& hashId, SessionPointer& session);
    // Hands the data to the session of the type under the hash id; dropped
    // when none can be had.
    void UpdateBucket(const std::string& type, const std::string& hashId, const Data& data);
    void UpdateBucket(const std::string& type, const std::string& hashId, const std::string& key,
                      const std::string& value);

    // A job's or task's "TaskState", "KEvent" or "status_report" (`value`:
    // the task action that comes with a task's start, else empty).
    void Control(const TaskPointer& task, const std::string& command, const std::string& value);
    // Opens the job's (isTask false) or the task's buckets with their start
    // data; a task's buckets still held from an earlier start are released.
    void StartBuckets(const TaskPointer& task, bool isTask);
    // Hands the buckets their end data and arms the timer that releases them.
    void EndBuckets(const TaskPointer& task, bool isTask);
    // The job's severity to "job_stats_v1" and "job_summary_v1"; only rises.
    void UpdateJobSeverity(const std::string& key, const std::string& severity);
    // The task's progress fields added to `data`, all sent to its
    // "task_stats_v1".
    void UpdateTaskStatsInfo(const TaskPointer& task, Data& data);
    // One task column (fromStatistics false) or the job totals of the task's
    // numeric statistics, with the job's percent complete, to "job_stats_v1".
    // False when nothing was sent.
    bool UpdateJobStats(const TaskPointer& task, const std::string& key, const std::string& value,
                        bool fromStatistics);
    // The task's error and warning counts and severity, to its bucket and the
    // job's.
    void UpdateTaskErrorStats(const TaskPointer& task);
    // "Title" and "Name" as a statistic key: "title_name", lower-cased, blanks
    // as "_".
    static std::string StatisticKey(const std::string& title, const std::string& name);

    // The job's task tree by task position, appended to `data`; nothing
    // with the configuration "mode" "inactive". True when `data` has a key.
    static bool PopulateJobTree(const TaskPointer& job, Data& data);

    // "close_bucket": releases the sessions of every "id"; false without
    // "job_hashid" or "id".
    bool CloseBucket(const KCommandObject& command);
    void CloseBucketsOfTask(const std::string& hashId);
    bool CloseAllBuckets();

   private:
    int64_t mEndTime = 0;
    std::string mJobHashId;
    std::string mJobSeverity;
    Data mTaskColumns;
    std::map<std::string, int64_t> mJobTotals;
    std::map<std::string, std::map<std::string, int64_t>> mTaskValues;
    std::map<std::string, uint32_t> mTaskIndex;
    std::vector<std::string> mEndedTasks;
    std::map<std::string, std::map<std::string, SessionPointer>> mSessions;
  };

  KJobManager();
  ~KJobManager() override;

  // ---- module ----
  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override;
  void Destroy() override {}
  static KJobManager* _GetInstance();

  // ---- configuration changes and job loading ----
  bool HandleConfigReady(const KCommandObject& command);
  bool HandleConfigChanged(const KCommandObject& command);
  bool StopRunningJobs(const KCommandObject& command, const KCommandObject& post);
  void LoadRecentActiveJobs(bool firstLoad, TaskPointer& lastJob, TaskList& recent);
  TaskPointer LoadJob(const std::string& jobId);
  static bool _AreJobsEquivalent(const std::string& first, const std::string& second);

  // ---- scheduler hand-off and requests ----
  void NotifyKcheduler(const TaskPointer& job, const KScheduleDefinition* schedule, bool audited, bool& restore) const;
  void BuildCmdArgList(Kchedule::PiecemealCommand& out, const KTask& task) const;
  KScheduleDefinition* LoadSchedule(const std::string& jobId) const;
  bool HandleJobRequest(const KCommandObject& command);
  // "SyncNow", "job_start": one of the user's jobs starts (Kcheduler::
  // _StartOneJob), and the asker is told what came of it. A request that
  // comes before the jobs of a configuration were loaded is held and carried
  // out once they are: at the first configuration change after the first
  // "ConfigReady" (earlier changes load what the store holds before the
  // configuration came, nothing at a start). At most one is held.
  bool HandleStartJob(const KCommandObject& command);
  bool HandleStopJob();
  // Makes one job pending and tells `request`'s asker (when given) the outcome.
  void StartOneJob(const KCommandObject* request);
  static void _GetNextJobHashId(std::string& hashId);
  static int64_t _GetNextJobRunTimeMS();

  // ---- state notices, job start and end ----
  bool HandleSchedulerState(const KCommandObject& command);
  void CleanupTaskList(TaskPointer& job);

  // ---- status queries ----
  static bool _GetJobStatus(const std::string& hashId, KJobStatus& out);
  static bool _GetTaskStatus(const std::string& hashId, KTaskStatus& out);
  static void _GetJobStatJobHashIds(const std::string& firstType, const std::string& secondType,
                                    std::list<std::string>& hashIds, std::string& latest);
  static bool _CheckPrevJobSyncLogStatus(const std::string& jobId);
  static std::string _GetTevJobId(const std::string& hashId);
  bool GetParentTaskId(const KTaskStatus& status, std::string& parent) const;
  void GetCacheInfoMap(KTaskDefinition::CacheInfoMap& table);
  static bool _GetTaskStatus(const std::string& jobHashId, const std::string& taskHashId, const std::string& sessionId,
                             KNode* node, KNoticeType notice);
  static bool _GetJobStatus(const std::string& jobHashId, const std::string& sessionId, KNode* node,
                            KNoticeType notice);

  // ---- display texts ----
  static bool _GeneratePrettyName(const std::string& hashId, const std::string& key, std::string& out);
  static bool _TaskStateToString(const std::string& hashId, int32_t state, std::string& out);
  static bool _JobStateToString(const std::string& hashId, const int32_t& state, std::string& out);

  // ---- transient jobs ----
  bool HandleVmwareServerInfoRequest(const KCommandObject& command);
  bool HandleHypervServerInfoRequest(const KCommandObject& command);
  bool HandleLogJob(const KCommandObject& command);

  // ---- restore points ----
  bool HandleTevSnapshot(const KCommandObject& command);
  bool HandleTevSnapshotResponse(const KCommandObject& command);

  // ---- progress reports and engine events ----
  // A report of a running task, or the late report of a run that ended a
  // moment ago (its end notice overtook it): that one goes into the ended
  // task's record and its stored record, which keep the run's end time.
  bool HandleExecStatus(const KCommandObject& command);
  // A "KEvent": the task's data location, object kind or path kept; a
  // customer-visible event sent as a log line ("LogV2", at most 100 per code
  // between two job starts); a task's error or warning counted into its
  // statistics and published. Always true.
  bool HandleNotice(const KCommandObject& command);
  // The task's status keys into its progress, error state, messages and the
  // counts of its "Errors" section; a task's error state and messages pass
  // on to its job. Mutex held by the caller.
  void _HandleTovriStats(const TaskPointer& task, const std::string& jobHashId);
  // True when 100 log lines were counted for the event code since the last
  // job start; else counts one more. Mutex held by the caller.
  bool IsLogFull(const long long& eventCode);
  // One figure into the task: a status key into its status keys (counts
  // added up), any other name appended to its statistics.
  void AccumulateStatistic(const std::string& name, const std::string& value, KTaskStatType type,
                           const TaskPointer& task) const;
  // The hash id of the job whose run has the session id; empty for none.
  std::string GetJobHashIdBySessionId(const std::string& sessionId);
  // Hands a job's or task's change to the statistics record of the job run
  // (made at the job's first change; a task's change without one is dropped).
  void PublishStats(const std::string& jobHashId, const TaskPointer& record, const std::string& commandName,
                    const std::string& action);
  // "close_bucket" (the ended tasks' sessions of one run) and
  // "close_all_buckets" (every ended run named by "job_hashid" or ended at or
  // before "timestamp", and every run whose job is no longer held, is
  // released and dropped). False for a malformed
  // command and for "close_all_buckets".
  bool HandleCloseBucket(const KCommandObject& command);
  // The bucket session of `type` that the statistics of the job `jobHashId`
  // keep under `ownerHashId` (a task's hash id, or the job's own for the job
  // log), opened when the run's record holds none; false without a record or
  // a session. The log listener's lookup.
  bool RetrieveBucketSession(const std::string& jobHashId, const std::string& type, const std::string& ownerHashId,
                             std::shared_ptr<KBucketSession>& session);

  // ---- the engine's caches between runs (KJobManagerCache.cpp) ----
  // "RemoveCache": its "target" nodes become pending requests. "MoveCache"
  // ("path", "old_cache_location", "new_cache_location"): a cache request
  // job "move_cache" replaces an earlier one and the jobs are reloaded; a
  // move missing a value, or whose locations are not absolute or hold "."
  // or "..", is refused (kTaskNotPlannedNotice) and adds nothing. True.
  bool HandleCachePathChange(const KCommandObject& command);
  // One request "TASK[:LOCATION]...[:TYPE]..." per target node, replacing
  // the task's older one; recorded in "NextJob".
  void AddRemoveCacheConfig(const KCommandObject::NodeMap& nodes);
  // Takes out of the task's requests the side that its completed run served.
  void RemoveCacheConfigByTask(const TaskPointer& task);
  // At a job's end: drops the requests whose task no configured job has, and
  // the job's own local-copy requests of tasks without a local copy.
  void CleanupCacheConfigByJob(const TaskPointer& job);
  // Saves the cache table to "NextJob" (write) or loads it from there.
  void CacheInfoPersistence(bool write);
  // Replaces the cache table by the caches of the job's cloud-sync tasks.
  void BuildCacheTableFromLastJob(const TaskPointer& job);
  // At a job's end: the job's own caches as its run left them (an unclean
  // move undone, a clean removal forgotten, an unclean one remembered);
  // other jobs' entries stay. Saved.
  void UpdateCacheTables(const TaskPointer& job);

  static short _Component();

  // ---- observation (tests, test-tool) ----
  std::recursive_mutex& Mutex() { return mMutex; }
  const TaskTable& Tasks() const { return mTaskTable; }
  TaskPointer Find(const std::string& hashId);
  // Whether the run's record holds a session of the type for the owner
  // (opens none).
  bool HoldsBucketSession(const std::string& jobHashId, const std::string& type, const std::string& ownerHashId);
  // The hash id under which some run's record holds the session (tests and
  // test-tool name sessions by it); false for none.
  bool BucketSessionKey(const KBucketSession* session, std::string& hashId);
  size_t SessionTaskCount();
  // Enter a record (with its children) under its hash id, flagged to keep,
  // and set the cache table: for tests and test-tool, which stage runs
  // without the job runner.
  void Enter(const TaskPointer& record);
  // Takes a record and its children out of the table, as a new
  // configuration that no longer holds the job does (its run's statistics
  // stay).
  void Forget(const std::string& hashId);
  void SetCacheInfoMap(const KTaskDefinition::CacheInfoMap& table);

  static std::set<std::string> _mKStatKeys;

 private:
  // Runs `use` on the record under the hash id with the mutex held; false
  // without a job manager or such a record.
  static bool _WithRecord(const std::string& hashId, const std::function<void(KTask&)>& use);
  // Shared by the three transient handlers.
  bool RunTransientJob(KNode* jobNode, bool logJob, const std::string& collisionText);
  // Sets the keep flag of a record and of its children (children without a
  // hash id cleared).
  static void MarkKept(const TaskPointer& record);
  void HandleJobNotice(const TaskPointer& job, const KCommandObject& command, bool suppressed, bool hidden, int64_t ts,
                       bool& listChanged);
  void HandleTaskNotice(const TaskPointer& task, const KCommandObject& command, bool hidden, int32_t noticeError,
                        int64_t ts);
  // The error state of a failed task: its option "error_state", else errors.
  static int32_t FailedErrorState(const KTask& task);
  // The runs that ended lately, by session id: an engine's last reports may
  // reach the daemon after the job runner has reaped the engine and the end
  // notice has been handled. What the end notice stored of the run is kept,
  // so that a late report stores the record the end notice would have stored
  // with it.
  struct EndedRun {
    std::weak_ptr<KTask> task;
    int64_t startTs = 0;
    int64_t endTs = 0;
    int32_t errorState = 0;
    bool suppressed = false;
    std::chrono::steady_clock::time_point at;
  };
  // Called by the end notice right after it stored the task's record.
  void RememberEndedRun(const TaskPointer& task, bool suppressed);
  void ForgetEndedRuns(const TaskPointer& task);
  // The recently ended run under the session, with its task, if the task was
  // not started or reset since; null otherwise.
  const EndedRun* FindEndedRun(const std::string& session, TaskPointer& task);
  // Moves a report's status figures and sections into the task.
  void ApplyReport(const TaskPointer& task, std::list<KTaskStat>& reported);

  std::recursive_mutex mMutex;
  TaskTable mTaskTable;
  std::map<std::string, TaskPointer> mSessionTasks;
  KTaskDefinition::CacheInfoMap mCacheTable;
  std::map<std::string, std::shared_ptr<KBucketStats>> mBucketStats;
  std::map<int64_t, uint64_t> mLogLineCounts;
  std::map<std::string, EndedRun> mEndedRuns;
  bool mFirstLoad = true;
  bool mUpgrading = false;
  // A start request waits for the jobs of the first ready configuration
  // (guarded by mStartMutex, which HandleStartJob takes without mMutex).
  std::mutex mStartMutex;
  bool mConfigReady = false;  // a "ConfigReady" came
  bool mJobsLoaded = false;   // and a configuration change after it loaded the jobs
  bool mStartHeld = false;

  static KJobManager* _mInstance;
};
