// One job as the scheduler sees it: identity, urgency, five-column schedule
// with the next time the job is due, the ordered task descriptors, the
// parameter overrides collected for the tasks, and a status slot that the
// scheduler fills.
//
// Who calls it: the job manager builds one per job (constructor, AddTask,
// SetSchedule) and hands it to Kcheduler::_AddSchedule, which keeps it by
// shared pointer in its table and attaches its status. When the job starts,
// the job runner takes a private clone (IncompleteExecutableClone: no
// overrides, no status) and works through its tasks with NextTask,
// NextTaskIsReady, AllowedByDependencies, ForcedByNecessities and
// SetTaskState, collecting overrides that earlier tasks produce.
//
// Urgencies: 0 runs by the schedule columns; 2, 3 and 4 are unscheduled (run
// on request; UnscheduledUrgency). How the scheduler treats each one is told
// in Kcheduler.h.
//
// Times are local wall-clock times with whole minutes (see KScheduleColumns.h).
//
// Threading: no locking inside. The scheduler guards the records of its table
// with its own mutex; a clone belongs to one job runner thread.
// Secrets: task attributes and command lines may hold passwords; the debug
// lines written here carry only ids, names and schedule texts.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "ZarazOvevOridari/schedule/KParameterOverride.h"
#include "ZarazOvevOridari/schedule/KPiecemealCommand.h"
#include "ZarazOvevOridari/schedule/KScheduleColumns.h"
#include "ZarazOvevOridari/schedule/KTaskDescriptor.h"

class Kchedule {
 public:
  using PiecemealCommand = KPiecemealCommand;
  using TaskDescriptor = KTaskDescriptor;
  using ParameterOverride = KParameterOverride;
  using TelegonyHouse = KTelegonyHouse;
  using flagDispensation = KFlagDispensation;
  using valueDispensation = KValueDispensation;
  using Attributes = KTaskDescriptor::Attributes;
  using TaskList = std::list<const KTaskDescriptor*>;

  // The logging component of the job records.
  static constexpr const char* kComponentName = "Kchedule";

  enum Urgency : int32_t {
    kUrgencyScheduled = 0,    // runs by its columns, only while nothing runs
    kUrgencyConcurrent = 1,   // runs by its columns, also beside running jobs
    kUrgencyImmediate = 2,    // immediate and restore jobs: due at once, one-shot
    kUrgencyUnscheduled = 3,  // runs on request only
    kUrgencyMaintenance = 4,  // cache removal and moving: due at once, one-shot
  };

  // The scheduler's per-job state; the scheduler derives its own from it.
  class KcheduleStatus {
   public:
    enum StateValue : int32_t { Idle = 0, Pending = 1, Running = 2 };
    virtual ~KcheduleStatus() = default;
    StateValue State() const { return mState; }
    void State(StateValue state) { mState = state; }

   private:
    StateValue mState = Idle;
  };

  Kchedule(const std::string& jobId, const std::string& jobHashId, const std::string& name,
           const std::string& timeStamp);
  ~Kchedule();
  Kchedule(const Kchedule&) = delete;
  Kchedule& operator=(const Kchedule&) = delete;

  // ---- identity and scheduler state ----
  const std::string& JobId() const { return mJobId; }
  const std::string& JobHashId() const { return mJobHashId; }
  const std::string& Name() const { return mName; }
  const std::string& JobTs() const { return mTimeStamp; }
  Urgency GetUrgency() const { return mUrgency; }
  bool Audited() const { return mAudited; }
  void Audited(bool audited) { mAudited = audited; }
  const boost::posix_time::ptime& NextScheduledTime() const { return mNextScheduledTime; }
  KcheduleStatus* Status() const { return mStatus.get(); }
  // Takes ownership; the previous status is deleted.
  void Status(std::unique_ptr<KcheduleStatus> status) { mStatus = std::move(status); }

  static bool UnscheduledUrgency(Urgency urgency) {
    return urgency == kUrgencyImmediate || urgency == kUrgencyUnscheduled || urgency == kUrgencyMaintenance;
  }
  // At least one task, and an accepted schedule or an unscheduled urgency.
  bool Valid() const;

  // ---- schedule ----
  // Stores the urgency and parses the text. An empty text is accepted only
  // for an unscheduled urgency and leaves the job without columns. A text
  // that does not parse returns false, leaves the columns empty and logs
  // "incomprehensible schedule '<text>' <reason>" (debug level v). A text
  // whose days never come ("0 0 31 2 *") is accepted as it is, with a notice
  // (272: the job's name, the text) that the job will never run by it.
  bool SetSchedule(Urgency urgency, const std::string& text);
  bool ScheduleAccepted() const { return mScheduleAccepted; }
  const KScheduleColumns& Columns() const { return mColumns; }
  // The next time becomes NextScheduledTimeFrom(now).
  void UpdateScheduledTime(const boost::posix_time::ptime& now);
  // The first schedule minute at or after the minute of `from`; not-a-date-
  // time when the columns allow none.
  void NextScheduledTimeFrom(const boost::posix_time::ptime& from, boost::posix_time::ptime& out) const;
  void NextScheduledDateFrom(const boost::gregorian::date& from, boost::gregorian::date& out) const;

  // A new record with the same identity, urgency, audit mark, schedule and a
  // deep copy of every task (states and execution counts included), without
  // overrides and without status.
  std::unique_ptr<Kchedule> IncompleteExecutableClone() const;

  // ---- tasks ----
  // Refuses (false, logged "Bad task: ...") an empty id or hash id and a hash
  // id already present.
  bool AddTask(const std::string& id, const std::string& hashId, const std::string& name,
               const std::string& kind, const PiecemealCommand& command, const Attributes& attributes,
               bool visible);
  // Copies the first waiting task into `out`, with the collected overrides
  // applied to the copy when asked; false (out untouched) when none waits.
  bool NextTask(TaskDescriptor& out, bool applyOverrides) const;
  bool HasNextTask() const;
  // Every waiting task becomes completed.
  void SkipRemainingTasks();
  int32_t ExecutionCount(const std::string& hashId) const;
  // 2 counts a start; 3 and 4 reset the count; unknown hash ids are ignored.
  void SetTaskState(const std::string& hashId, TaskDescriptor::TaskState state);
  // Read-only pointers, owned by this record, in order.
  void AllTasks(TaskList& out) const;
  void ClearTasks();
  // Clears the audit mark and the overrides; every task waits again with an
  // execution count of 0.
  void ResetExecutionStatus();

  // ---- readiness ----
  // Whether every "tdependency" of the task has completed; on false `blocker`
  // names the first that has not. Unknown dependencies are ignored.
  bool AllowedByDependencies(const std::string& hashId, std::string& blocker) const;
  // Whether a "tnecessity" of the task has completed.
  bool ForcedByNecessities(const std::string& hashId) const;
  // Whether the first waiting task may start now beside the running ones:
  // fewer than `limit` running tasks ahead of it, no `exclusiveKey` attribute
  // on it, an "exe_group" shared with each of them and no dependency on any.
  bool NextTaskIsReady(int limit, const std::string& exclusiveKey) const;
  // Replaces the task's "user" and "pass" attributes; false for an unknown task.
  bool SetLoginCredentials(const std::string& hashId, const std::string& user, const std::string& password);

  // ---- parameter overrides ----
  void AddCommandlineParameterOverride(const std::string& modificationId, const ParameterOverride& change);
  // Adds the override under every value of the task's attribute `key`
  // ("taskmod_id" when empty); nothing for an unknown task.
  void DistributeCommandlineParameterOverride(const std::string& hashId, const std::string& key,
                                              const ParameterOverride& change);
  const TelegonyHouse& Overrides() const { return mOverrides; }

  // The logging component id of the job records.
  static short _Component();

 private:
  TaskDescriptor* FindTask(const std::string& hashId) const;

  std::vector<std::unique_ptr<TaskDescriptor>> mTasks;
  std::string mJobId;
  std::string mJobHashId;
  std::string mName;
  std::string mTimeStamp;
  Urgency mUrgency = kUrgencyScheduled;
  bool mAudited = false;
  KScheduleColumns mColumns;
  boost::posix_time::ptime mNextScheduledTime;  // not-a-date-time when none
  bool mScheduleAccepted = false;
  TelegonyHouse mOverrides;
  std::unique_ptr<KcheduleStatus> mStatus;
};
