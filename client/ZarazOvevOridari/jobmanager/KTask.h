// The live record of one job or one task: what it is (ids, type, name,
// display texts, scheduler attributes, settings, command line, cache
// information), a job's task records, and the run status. The job manager
// keeps every record in its task table; a record is also the unit of the
// stored status records "job_status" / "task_status" in the group "Stats"
// (Serialize and Deserialize, through the configuration store).
//
// Stored form of a record (node id "task_" + hash id): the scalars
// "session_id", "start_ts", "end_ts", "state", "prev_relative_progress",
// "error", "error_msg", "warning_msg", "info_msg", "id", "hash_id", "type",
// "name", and the seven children "stats" (packed statistics, keys 10i+1..3),
// "kstats", "ui", "tev", "definitions", "children" (child record id ->
// position from 0) and "cacheInfo". Parameters, attributes and the command
// line are never stored: they hold storage URLs with passwords.
//
// Keep flag: a record destroyed with mKeepRecord clear and a hash id erases
// its stored record. A record read only to be looked at must be flagged
// before it is dropped.
//
// Threading: no lock of its own; the job manager's mutex guards the records
// of its tables. Serialize/Deserialize run under the store's lock.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "KCommandFramework/config/KNodeHelper.h"
#include "KCommandFramework/logging/KTaskStat.h"
#include "ZarazOvevOridari/schedule/Kchedule.h"

class KTaskDefinition;

class KTask : public KNodeHelper {
 public:
  using StringMap = std::map<std::string, std::string>;
  using Attributes = std::multimap<std::string, std::string>;
  using Children = std::list<std::shared_ptr<KTask>>;

  static constexpr const char* kJobType = "job";
  static constexpr const char* kJobStatusType = "job_status";
  static constexpr const char* kTaskStatusType = "task_status";
  static constexpr const char* kStatsGroup = "Stats";
  static constexpr const char* kIdPrefix = "task_";

  // The run status.
  struct Status {
    std::string mSessionId;
    int64_t mStartTs = 0;
    int64_t mEndTs = 0;
    int32_t mState = 0;
    std::list<KTaskStat> mStats;
    StringMap mKStats;
    std::list<std::string> mRunningTasks;  // of a job: latest started first
    int32_t mErrorState = 0;
    bool mStatsErrorFlag = false;
    std::string mErrorMsg;
    std::string mWarningMsg;
    std::string mInfoMsg;
    int32_t mPercentComplete = -1;
    int64_t mPrevRelativeProgress = 0;
    int64_t mRelativeProgress = 0;
  };

  // A record to be filled from its stored node (id "task_" + hash id).
  explicit KTask(const std::string& id);
  KTask(const std::string& id, const std::string& type, const std::string& hashId);
  ~KTask() override;
  KTask(const KTask&) = delete;
  KTask& operator=(const KTask&) = delete;

  std::string GetId() override;
  bool Deserialize(const KNode& node) override;
  bool Serialize(KNode& node) override;

  // Copies the definition's fields; an inactive definition makes state 6.
  void Init(const KTaskDefinition* definition);
  bool IsVisibleToUi() const;
  bool IsSyncToTovriTask() const;
  bool IsJob() const { return mType == kJobType; }
  // The display text under `key` with "%name" and "%state" filled in.
  bool GeneratePrettyName(const std::string& key, std::string& out) const;
  // "job_status" for a job record, else "task_status".
  const char* RecordType() const { return IsJob() ? kJobStatusType : kTaskStatusType; }

  std::string mId;
  std::string mHashId;
  std::string mDataId;
  std::string mType;
  std::string mName;
  StringMap mDefinitions;
  Attributes mAttributes;
  StringMap mUi;
  StringMap mTev;
  Children mChildren;
  StringMap mParameters;
  Kchedule::PiecemealCommand mCommand;
  StringMap mCacheInfo;
  bool mKeepRecord = false;
  Status mStatus;
};
