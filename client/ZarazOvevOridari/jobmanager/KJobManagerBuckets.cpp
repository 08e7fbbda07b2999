// KJobManager::KBucketStats: the statistics record of one job run, its
// bucket sessions, the job tree and the release of sessions of ended tasks
// and runs.
#include <algorithm>
#include <cctype>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"

namespace {

// Text sent where a value is absent. An entry must still be there, because a column's entries are
// matched to tasks by position.
const char* const kNull = "NULL";

// The task columns of a run and their entry before the task starts.
const std::pair<const char*, const char*> kTaskColumns[] = {
    {"task_start_time", kNull}, {"task_end_time", kNull},        {"task_state", "PENDING"},
    {"task_severity", kNull},   {"task_stats_bucket_id", kNull}, {"error_count", kNull},
    {"warning_count", kNull},
};

// Indexed by the mState of a job, so the order is part of the meaning. Tasks use the next table,
// where the same number can differ: 3 is "CANCELLED" for a job but "SKIPPED" for a task.
const char* const kJobStates[] = {"PENDING", "IN_PROGRESS", "COMPLETED", "CANCELLED", "STARTING", "STOPPING",
                                  "DISABLED"};
const char* const kTaskStates[] = {"PENDING", "IN_PROGRESS", "COMPLETED", "SKIPPED",
                                   "CANCELLED", "FAILED",      "STARTING",  "DROPPED"};

// The table's length is taken from its type, so a longer table needs no change here. With the two
// tables above, state 7 gives "UNKNOWN" for a job and "DROPPED" for a task; a negative state gives
// "UNKNOWN" for both.
template <size_t N>
std::string StateName(const char* const (&names)[N], int32_t state) {
  if (state < 0 || static_cast<size_t>(state) >= N) return "UNKNOWN";
  return names[state];
}

const char* const kJobLog = "job_log_v1";
const char* const kJobStats = "job_stats_v1";
const char* const kJobSummary = "job_summary_v1";
const char* const kTaskLog = "task_log_v1";
const char* const kTaskStats = "task_stats_v1";
const char* const kPercent = "percent_complete";
// Delay given to both release timers that EndBuckets arms, for ended tasks and for the ended run.
const int32_t kCloseSeconds = 10;

// Uses find, not the index operator, so asking for a missing key adds nothing to the task. An
// entry that exists but is empty is returned as it is, not replaced by `absent`.
std::string Attribute(const KTask& task, const char* key, const std::string& absent = std::string()) {
  auto found = task.mCacheInfo.find(key);
  return found == task.mCacheInfo.end() ? absent : found->second;
}

std::string OrNull(const std::string& id) { return id.empty() ? kNull : id; }

// Any error state other than 1 and 2, negative ones included, counts as "SUCCESS".
std::string Severity(int32_t errorState) {
  return errorState == 2 ? "ERROR" : errorState == 1 ? "WARNING" : "SUCCESS";
}

std::string Now() { return KUtilities::KLLToString(KUtilities::GetCurrentTimeInMS()); }

std::string PrettyName(const KTask& task) {
  std::string name;
  if (!task.GeneratePrettyName("name", name)) name = task.mName;
  return name;
}

std::string Upper(std::string text) {
  // The lambda takes an unsigned char because std::toupper is undefined for negative values, which
  // a plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

// Gives each task a row number and each column one entry per row. Null children get neither, so
// with children A, null, B the rows are A = 0 and B = 1 and the columns have two entries. Every
// later walk over the children must skip nulls in the same way, or its rows no longer match.
KJobManager::KBucketStats::KBucketStats(const TaskPointer& job) {
  uint32_t position = 0;
  for (const TaskPointer& child : job->mChildren) {
    if (!child) continue;
    mTaskIndex[child->mHashId] = position++;
    for (const auto& column : kTaskColumns) mTaskColumns[column.first].push_back(column.second);
  }
  mJobHashId = job->mHashId;
}

std::string KJobManager::KBucketStats::GetJobStateString(int32_t state) { return StateName(kJobStates, state); }

std::string KJobManager::KBucketStats::GetTaskStateString(int32_t state) { return StateName(kTaskStates, state); }

// On false `session` keeps its old value, so callers test the result and not the pointer.
bool KJobManager::KBucketStats::RetrieveBucket(const std::string& type, const std::string& hashId,
                                               SessionPointer& session) const {
  auto byType = mSessions.find(type);
  if (byType == mSessions.end()) return false;
  auto held = byType->second.find(hashId);
  if (held == byType->second.end()) return false;
  session = held->second;
  return true;
}

// Compares the session objects by address across all types and owners and stops at the first
// match; `hashId` is unchanged on false.
bool KJobManager::KBucketStats::FindSessionKey(const KBucketSession* session, std::string& hashId) const {
  for (const auto& byType : mSessions)
    for (const auto& held : byType.second)
      if (held.second.get() == session) {
        hashId = held.first;
        return true;
      }
  return false;
}

bool KJobManager::KBucketStats::GetBucketSession(const std::string& type, const std::string& hashId,
                                                 SessionPointer& session) {
  // A held session comes first, so repeated updates for one type and owner go to the same bucket.
  if (RetrieveBucket(type, hashId, session)) return true;
  KBucketManager* manager = KBucketManager::_GetInstance();
  SessionPointer fresh;
  if (manager == nullptr || !manager->GetBucketSession(type, fresh) || !fresh) return false;
  // Stored only after the bucket manager has delivered. An empty entry made earlier would look to
  // RetrieveBucket like a held session.
  mSessions[type][hashId] = fresh;
  session = fresh;
  return true;
}

// May open a session as a side effect: after CloseBucketsOfTask, a further update for the same
// owner asks the bucket manager for a new one.
void KJobManager::KBucketStats::UpdateBucket(const std::string& type, const std::string& hashId, const Data& data) {
  SessionPointer session;
  if (GetBucketSession(type, hashId, session)) session->UpdateData(data);
}

void KJobManager::KBucketStats::UpdateBucket(const std::string& type, const std::string& hashId,
                                             const std::string& key, const std::string& value) {
  UpdateBucket(type, hashId, Data{{key, {value}}});
}

bool KJobManager::KBucketStats::PopulateJobTree(const TaskPointer& job, Data& data) {
  std::string mode;
  KConfigManager::_Get("mode", mode);
  // An unset mode leaves the text empty and counts as active.
  if (job && mode != "inactive") {
    auto type = job->mCacheInfo.find("job_type");
    if (type != job->mCacheInfo.end()) data["job_type"].push_back(Upper(type->second));
    std::map<std::string, std::string> positions;
    int position = 0;
    // Turns a hash id into the row number of its task. Only tasks already walked are known, so for
    // children A, B where B names A as parent, B gets "0", while a reference to a task further
    // down the list gives "NULL".
    auto resolve = [&positions](const std::string* hashId) {
      if (hashId == nullptr) return std::string(kNull);
      auto found = positions.find(*hashId);
      return found == positions.end() ? std::string(kNull) : found->second;
    };
    for (const TaskPointer& task : job->mChildren) {
      if (!task) continue;
      data["task_name"].push_back(PrettyName(*task));
      // Numbered with nulls skipped, as in the constructor, so these numbers agree with
      // mTaskIndex. It is entered before the lookups below, so a task that names itself resolves
      // to its own row.
      positions[task->mHashId] = KUtilities::KIntToString(position++);
      auto parent = task->mUi.find("parent");
      data["parent"].push_back(resolve(parent == task->mUi.end() ? nullptr : &parent->second));
      for (const char* key : {"tdependency", "exe_group"}) {
        auto first = task->mAttributes.find(key);
        data[key].push_back(resolve(first == task->mAttributes.end() ? nullptr : &first->second));
      }
      auto desc = task->mCacheInfo.find("task_desc");
      data["task_type"].push_back(desc == task->mCacheInfo.end() || desc->second.empty() ? kNull : desc->second);
      auto visible = task->mUi.find("visible");
      data["customer_visible"].push_back(visible == task->mUi.end() ? "true" : visible->second);
    }
    data["update_time"].push_back(KUtilities::KLLToString(KUtilities::GetCurrentTimeInMS()));
  }
  // Keys that were in `data` before the call count too. Control passes an empty map, so with mode
  // "inactive" it gets false and opens no session for the tree.
  return !data.empty();
}

bool KJobManager::KBucketStats::CloseBucket(const KCommandObject& command) {
  // Only the presence of "job_hashid" is tested; its value is not compared with this record's, so
  // the caller must have picked the right record.
  if (command.mData.count("job_hashid") == 0) return false;
  auto ids = command.mData.equal_range("id");
  if (ids.first == ids.second) return false;
  for (auto id = ids.first; id != ids.second; ++id) CloseBucketsOfTask(id->second);
  return true;
}

void KJobManager::KBucketStats::CloseBucketsOfTask(const std::string& hashId) {
  if (hashId.empty()) return;
  for (auto& byType : mSessions) {
    auto held = byType.second.find(hashId);
    if (held == byType.second.end()) continue;
    if (held->second) held->second->Release();
    // Erases from the inner map only, which leaves the loop over the outer map valid. The type's
    // entry stays, possibly empty.
    byType.second.erase(held);
  }
}

bool KJobManager::KBucketStats::CloseAllBuckets() {
  for (auto& byType : mSessions)
    for (auto& held : byType.second)
      if (held.second) held.second->Release();
  mSessions.clear();
  return true;
}

std::string KJobManager::KBucketStats::StatisticKey(const std::string& title, const std::string& name) {
  std::string key = title + "_" + name;
  // Title "Files" and name "New Items" give "files_new_items". An empty title still leaves the
  // separator, so "Bytes" alone becomes "_bytes".
  for (char& c : key) {
    const unsigned char u = static_cast<unsigned char>(c);
    c = std::isspace(u) ? '_' : static_cast<char>(std::tolower(u));
  }
  return key;
}

// Entry point for changes of a run: a state notice opens or ends buckets, an event refreshes the
// error figures, and a report sends statistics. The caller must have updated the task's mStatus
// first, since state, times and counts are read from there and not from the arguments.
void KJobManager::KBucketStats::Control(const TaskPointer& task, const std::string& command,
                                        const std::string& value) {
  if (!task) return;
  const int32_t state = task->mStatus.mState;
  if (command == "TaskState" && task->IsJob()) {
    if (state == 1) {
      mJobHashId = task->mHashId;
      Data tree;
      SessionPointer session;
      // PopulateJobTree is asked first, so no session is opened when there is no tree to send. The
      // session opened here is then found held by StartBuckets, and both write to the same bucket.
      if (PopulateJobTree(task, tree) && GetBucketSession(kJobStats, mJobHashId, session)) session->UpdateData(tree);
      StartBuckets(task, false);
    } else if (state == 2) {
      EndBuckets(task, false);
    } else if (state == 3) {
      // A cancelled job still has tasks without an end of their own. The state column tells which:
      // "PENDING" ones are started and ended, "IN_PROGRESS" ones only ended, and tasks in other
      // states are left alone.
      auto column = mTaskColumns.find("task_state");
      if (column != mTaskColumns.end()) {
        const std::string pending = GetTaskStateString(0), running = GetTaskStateString(1);
        auto entry = column->second.begin();
        // Children and column entries advance together. StartBuckets and EndBuckets write into the
        // column by way of UpdateJobStats but do not resize it, so `entry` stays valid across
        // those calls.
        for (auto child = task->mChildren.begin(); child != task->mChildren.end() && entry != column->second.end();
             ++child) {
          if (!*child) continue;
          if (*entry == pending) {
            *entry = GetTaskStateString(3);
            StartBuckets(*child, true);
            EndBuckets(*child, true);
          } else if (*entry == running) {
            *entry = GetTaskStateString(4);
            EndBuckets(*child, true);
          }
          // Not reached for a null child, which has no entry in the column.
          ++entry;
        }
      }
      // The job comes after its tasks: its end clears mEndedTasks, and each task's end adds to
      // that list and puts it into the "close_bucket" timer.
      EndBuckets(task, false);
    }
    return;
  }
  SessionPointer held;
  if (command == "TaskState") {
    switch (state) {
      case 1:
        StartBuckets(task, true);
        if (!value.empty()) {
          // The masking edits its argument in place, so it works on a copy, and it must come
          // before the update because a command line can hold passwords.
          std::string action = value;
          KUtilities::SuppressPasswordInCommand(action);
          UpdateBucket(kTaskStats, task->mHashId, "task_action", action);
        }
        break;
      case 3:
      case 7:
        // Skipped and dropped tasks can get here without ever having started, so their buckets are
        // opened first to carry start data.
        if (!RetrieveBucket(kTaskStats, task->mHashId, held)) StartBuckets(task, true);
        mTaskValues[task->mHashId][kPercent] = 100;
        EndBuckets(task, true);
        break;
      case 2:
      case 4:
      case 5:
        // Set before EndBuckets, whose "task_end_time" update recomputes the job's percentage from
        // these values. A failed or cancelled task counts as 100 too; otherwise the job's average
        // could not reach 100.
        mTaskValues[task->mHashId][kPercent] = 100;
        EndBuckets(task, true);
        break;
      default:
        break;
    }
  } else if (command == "KEvent") {
    // An event can come before the task's start has opened a bucket. For a job nothing is opened,
    // and UpdateTaskErrorStats returns at once.
    if (!task->IsJob() && !RetrieveBucket(kTaskStats, task->mHashId, held)) StartBuckets(task, true);
    UpdateTaskErrorStats(task);
  } else if (command == "status_report") {
    const std::list<KTaskStat>& stats = task->mStatus.mStats;
    if (stats.empty()) return;
    Data data;
    std::string title;
    bool debug = false;
    for (const KTaskStat& stat : stats) {
      // A "title" entry opens a section and names it for the entries that follow, so the order of
      // the list matters.
      if (stat.mName == "title") {
        title = stat.mValue;
        debug = stat.mValue.compare(0, 5, "Debug") == 0 && stat.mValue.size() >= 5;
        continue;
      }
      // Text and password entries are dropped here, which keeps passwords out of the bucket; so is
      // everything in a section whose title begins with "Debug".
      if (debug || stat.mType == kStatString || stat.mType == kStatPassword) continue;
      const std::string key = StatisticKey(title, stat.mName);
      if (key.compare(0, 6, "debug_") == 0) continue;
      data[key].push_back(stat.mValue);
    }
    UpdateTaskStatsInfo(task, data);
    // With fromStatistics true the key and value are not read; the figures come from the task's
    // mStats.
    UpdateJobStats(task, kNull, kNull, true);
  }
}

void KJobManager::KBucketStats::StartBuckets(const TaskPointer& task, bool isTask) {
  // Status times are in seconds and bucket times in milliseconds: 5 becomes 5000.
  const int64_t start = task->mStatus.mStartTs * 1000;
  const std::string startText = KUtilities::KLLToString(start);
  const std::string& key = task->mHashId;
  // The creation time is unsigned, so a negative start is raised to 0 instead of wrapping to a
  // huge number.
  const uint64_t createTs = static_cast<uint64_t>(start < 0 ? 0 : start);
  Data data;
  SessionPointer session;
  if (!isTask) {
    const std::string jobType = Upper(Attribute(*task, "job_type"));
    const std::string state = GetJobStateString(task->mStatus.mState);
    std::string logId, statsId;
    // The order log, statistics, summary is needed: each bucket names the ids of those opened
    // before it. If one could not be opened, its id stays empty and is sent as "NULL".
    if (GetBucketSession(kJobLog, key, session)) {
      data = {{"job_type", {jobType}}, {"start_time", {startText}}, {"job_identifier", {mJobHashId}}};
      session->UpdateData(data, createTs);
      logId = session->GetBucketId();
    }
    session.reset();
    if (GetBucketSession(kJobStats, key, session)) {
      data = {{"job_type", {jobType}},
              {"start_time", {startText}},
              {"job_identifier", {mJobHashId}},
              {"job_pid", {KUtilities::KIntToString(KUtilities::ProcessId())}},
              {"severity", {"SUCCESS"}},
              {kPercent, {"0"}},
              {"state", {state}},
              {"job_log_bucket_id", {OrNull(logId)}}};
      auto restore = task->mCacheInfo.find("restore_type");
      if (restore != task->mCacheInfo.end()) data["restore_type"] = {restore->second};
      session->UpdateData(data, createTs);
      statsId = session->GetBucketId();
    }
    session.reset();
    if (GetBucketSession(kJobSummary, key, session)) {
      data = {{"job_type", {jobType}},
              {"start_time", {startText}},
              {"job_identifier", {task->mHashId}},
              {"severity", {"SUCCESS"}},
              {"state", {state}},
              {"job_log_bucket_id", {OrNull(logId)}},
              {"job_stats_bucket_id", {OrNull(statsId)}}};
      session->UpdateData(data, createTs);
    }
    return;
  }
  // A log session still held means the task ran before in this run. The pending "close_bucket"
  // timer goes first, as it may name this task and would then release the sessions opened below;
  // the old ones are released so that the new start gets its own buckets.
  if (RetrieveBucket(kTaskLog, key, session)) {
    KCommandProcessor::_DeleteCommandTimer("close_bucket");
    CloseBucketsOfTask(key);
  }
  session.reset();
  data = {{"start_time", {startText}}, {"job_identifier", {mJobHashId}}};
  auto position = mTaskIndex.find(key);
  // A task that was not among the job's children at construction has no row and is sent without
  // "id".
  if (position != mTaskIndex.end()) data["id"] = {KUtilities::KLLToString(position->second)};
  std::string logId;
  if (GetBucketSession(kTaskLog, key, session)) {
    session->UpdateData(data, createTs);
    logId = session->GetBucketId();
  }
  session.reset();
  // Without a statistics session the job's task columns are not touched either, so the task keeps
  // its earlier entries there.
  if (!GetBucketSession(kTaskStats, key, session)) return;
  const std::string state = GetTaskStateString(task->mStatus.mState);
  data["state"] = {state};
  data["task_name"] = {PrettyName(*task)};
  data["task_id"] = {task->mId};
  if (!task->mDataId.empty()) data["data_id"] = {task->mDataId};
  data["task_type"] = {Attribute(*task, "task_desc", kNull)};
  data["error_count"] = {"0"};
  data["warning_count"] = {"0"};
  data["severity"] = {"SUCCESS"};
  data[kPercent] = {"0"};
  data["relative_progress"] = {"0"};
  data["task_log_bucket_id"] = {OrNull(logId)};
  session->UpdateData(data, createTs);
  const std::string statsId = session->GetBucketId();
  UpdateJobStats(task, "task_start_time", startText, false);
  UpdateJobStats(task, "task_state", state, false);
  if (!statsId.empty()) {
    UpdateJobStats(task, "task_stats_bucket_id", statsId, false);
    // Writes into the shared task record and not just into this object, one reason why the caller
    // must hold the job manager's mutex.
    task->mCacheInfo["task_stats_bucket_id"] = statsId;
  }
}

void KJobManager::KBucketStats::EndBuckets(const TaskPointer& task, bool isTask) {
  // Seconds to milliseconds, as for the start time.
  const int64_t end = task->mStatus.mEndTs * 1000;
  const std::string endText = KUtilities::KLLToString(end);
  const std::string& key = task->mHashId;
  Data data;
  SessionPointer session;
  if (!isTask) {
    const std::string severity = Severity(task->mStatus.mErrorState);
    std::string logId, statsId;
    if (GetBucketSession(kJobLog, mJobHashId, session)) {
      session->UpdateData(Data{{"end_time", {endText}}});
      logId = session->GetBucketId();
    }
    session.reset();
    const std::string state = GetJobStateString(task->mStatus.mState);
    if (GetBucketSession(kJobStats, key, session)) {
      data = {{"end_time", {endText}},
              {"state", {state}},
              {"severity", {severity}},
              {kPercent, {"100"}},
              {"job_log_bucket_id", {OrNull(logId)}}};
      session->UpdateData(data);
      statsId = session->GetBucketId();
    }
    session.reset();
    if (GetBucketSession(kJobSummary, key, session)) {
      data = {{"end_time", {endText}},
              {"state", {state}},
              {"severity", {severity}},
              {"job_log_bucket_id", {OrNull(logId)}},
              {"job_stats_bucket_id", {OrNull(statsId)}}};
      std::string trust;
      // Sent with the summary bucket only, and left out when the configuration has no such value.
      if (KConfigManager::_Get("hw_trust", trust)) data["hw_trust"] = {trust};
      session->UpdateData(data);
    }
    // From here on GetEndTime is no longer 0 for a run with a real end time, which marks the run
    // as ended. The same value goes into the timer as "timestamp".
    mEndTime = end;
    KCommandObject::DataMap fields{{"job_hashid", task->mHashId}, {"timestamp", KUtilities::KLLToString(mEndTime)}};
    KCommandProcessor::_UpsertCommandTimerOnce(kCloseSeconds, "close_all_buckets", fields, true);
    // The timer just armed releases the whole run, so the list of single ended tasks is no longer
    // needed.
    mEndedTasks.clear();
    return;
  }
  data = {{"end_time", {endText}}};
  // A task can end with no log session held. StartBuckets then supplies the start data before the
  // end data is added.
  if (!RetrieveBucket(kTaskLog, key, session)) StartBuckets(task, true);
  std::string logId;
  if (GetBucketSession(kTaskLog, key, session)) {
    session->UpdateData(data);
    logId = session->GetBucketId();
  }
  auto location = task->mCacheInfo.find("data_location");
  if (location != task->mCacheInfo.end()) {
    std::string path = location->second;
    auto host = task->mCacheInfo.find("host");
    if (host != task->mCacheInfo.end() && !host->second.empty()) {
      // Cuts everything up to and including the first occurrence of the host: location
      // "nas1/vol/a" with host "nas1" becomes "/vol/a". Without a match the location stays whole.
      const size_t at = path.find(host->second);
      if (at != std::string::npos) path.erase(0, at + host->second.size());
    }
    // The trailing slash shows the kind of object: a "file" loses one, so "/vol/a/" becomes
    // "/vol/a", while any other kind gains one if it has none. An empty path stays empty, and
    // without a recorded kind the path is left as it is.
    auto kind = task->mCacheInfo.find("dst_fsobj_type");
    if (kind != task->mCacheInfo.end()) {
      if (kind->second == "file") {
        if (!path.empty() && path.back() == '/') path.pop_back();
      } else if (!path.empty() && path.back() != '/') {
        path += '/';
      }
    }
    data["data_location"] = {path};
  }
  session.reset();
  if (!RetrieveBucket(kTaskStats, key, session)) StartBuckets(task, true);
  session.reset();
  if (GetBucketSession(kTaskStats, key, session)) {
    const std::string state = GetTaskStateString(task->mStatus.mState);
    data["state"] = {state};
    data[kPercent] = {KUtilities::KIntToString(100)};
    data["task_log_bucket_id"] = {OrNull(logId)};
    // Must come before the update below. It sends the task's last reported progress, say 87, to
    // the same bucket, and the final 100 has to be the later value.
    UpdateTaskErrorStats(task);
    session->UpdateData(data);
    // This key also makes UpdateJobStats recompute the job's percentage; the other columns do not.
    UpdateJobStats(task, "task_end_time", endText, false);
    UpdateJobStats(task, "task_state", state, false);
    const std::string statsId = session->GetBucketId();
    if (!statsId.empty()) UpdateJobStats(task, "task_stats_bucket_id", statsId, false);
  }
  mEndedTasks.push_back(key);
  KCommandObject::DataMap fields{{"job_hashid", mJobHashId}};
  // The timer's command carries all tasks ended so far and not just this one, so arming it again
  // does not lose those that ended shortly before. A task listed twice does no harm: the second
  // pass finds no session.
  for (const std::string& ended : mEndedTasks) fields.emplace("id", ended);
  KCommandProcessor::_UpsertCommandTimerOnce(kCloseSeconds, "close_bucket", fields, true);
}

void KJobManager::KBucketStats::UpdateJobSeverity(const std::string& key, const std::string& severity) {
  // Ranks run from empty over "SUCCESS" and "WARNING" to "ERROR". For tasks reporting SUCCESS,
  // WARNING, SUCCESS, ERROR, the first, second and fourth are sent and the third is dropped.
  if (severity == mJobSeverity || mJobSeverity == "ERROR" || (severity == "SUCCESS" && !mJobSeverity.empty())) return;
  mJobSeverity = severity;
  UpdateBucket(kJobStats, mJobHashId, key, severity);
  UpdateBucket(kJobSummary, mJobHashId, key, severity);
}

void KJobManager::KBucketStats::UpdateTaskStatsInfo(const TaskPointer& task, Data& data) {
  // Appends to `data`, so the caller must not have filled these three keys, or the column would
  // get two entries. The percentage is sent as stored, also when it is still the initial -1.
  data[kPercent].push_back(KUtilities::KIntToString(task->mStatus.mPercentComplete));
  data["relative_progress"].push_back(KUtilities::KLLToString(task->mStatus.mRelativeProgress));
  data["update_time"].push_back(Now());
  UpdateBucket(kTaskStats, task->mHashId, data);
}

bool KJobManager::KBucketStats::UpdateJobStats(const TaskPointer& task, const std::string& key,
                                               const std::string& value, bool fromStatistics) {
  Data data{{"update_time", {Now()}}};
  if (!fromStatistics) {
    auto position = mTaskIndex.find(task->mHashId);
    // A task without a row changes no column; the update then carries only the time and, where it
    // applies, the percentage.
    if (position != mTaskIndex.end()) {
      auto column = mTaskColumns.find(key);
      if (column == mTaskColumns.end() || position->second >= column->second.size()) return false;
      column->second[position->second] = value;
      if (key == "error_count" || key == "warning_count") {
        // The two counts go to the job as one total, not as a column: rows "2", "0" and "1" are
        // sent as "3". The rows themselves are kept, so a task's new count replaces its old one in
        // the sum.
        long long sum = 0;
        for (const std::string& entry : column->second) sum += KUtilities::KStringToLL(entry);
        data[key] = {KUtilities::KLLToString(sum)};
      } else {
        // Sent whole, because a single entry would not tell which task it belongs to.
        data[key] = column->second;
      }
    }
  } else {
    const std::list<KTaskStat>& stats = task->mStatus.mStats;
    if (stats.empty()) return false;
    // Figures of a "sync local" task count under the plain key only; those of other tasks count a
    // second time under "tovri_".
    const bool local = Attribute(*task, "task_desc") == "sync local";
    std::map<std::string, int64_t>& last = mTaskValues[task->mHashId];
    std::string title;
    for (const KTaskStat& stat : stats) {
      if (stat.mName == "title") {
        title = stat.mValue;
        continue;
      }
      if (stat.mName.compare(0, 6, "debug_") == 0 || stat.mType == kStatString || stat.mType == kStatPassword)
        continue;
      const std::string plain = StatisticKey(title, stat.mName);
      if (plain.compare(0, 6, "debug_") == 0) continue;
      const int64_t number = KUtilities::KStringToLL(stat.mValue);
      std::vector<std::string> keys{plain};
      if (!local) keys.push_back("tovri_" + plain);
      for (const std::string& statKey : keys) {
        auto total = mJobTotals.find(statKey);
        auto previous = last.find(statKey);
        // Rates are not added up: the job shows the latest one reported by any task.
        if (total == mJobTotals.end() || statKey.find("read_rate") != std::string::npos ||
            statKey.find("write_rate") != std::string::npos) {
          mJobTotals[statKey] = number;
        } else {
          // Reports hold running totals, so only the growth since the task's last report is added.
          // Task A reports 10, B reports 4, then A reports 15: the job total goes 10, 14, 19.
          // Adding full values would give 29.
          total->second += number - (previous == last.end() ? 0 : previous->second);
        }
        // Must follow the calculation above, which needs the task's previous value.
        last[statKey] = number;
        data[statKey].push_back(KUtilities::KLLToString(mJobTotals[statKey]));
      }
    }
    // Kept in the same map as the statistics, under its own key, for the average below.
    last[kPercent] = task->mStatus.mPercentComplete;
  }
  // Average over all tasks of the job, not just those that have reported: with four tasks, one at
  // 100 and one at 50, it is 150 / 4 = 37, rounded down. The check that mTaskIndex is not empty
  // prevents a division by zero.
  if ((fromStatistics || key == "task_end_time") && !mTaskValues.empty() && !mTaskIndex.empty()) {
    int64_t sum = 0;
    for (const auto& values : mTaskValues) {
      auto percent = values.second.find(kPercent);
      // A negative percentage means no progress is known yet; it adds nothing, but the task still
      // counts in the divisor.
      if (percent != values.second.end() && percent->second >= 0) sum += percent->second;
    }
    data[kPercent] = {KUtilities::KLLToString(sum / static_cast<int64_t>(mTaskIndex.size()))};
  }
  UpdateBucket(kJobStats, mJobHashId, data);
  return true;
}

// Sends the counts to the task's own bucket, then to the job's columns, and last lets the severity
// raise the job's. Counts that were never set are sent as "0".
void KJobManager::KBucketStats::UpdateTaskErrorStats(const TaskPointer& task) {
  if (task->IsJob()) return;
  const auto& keys = task->mStatus.mKStats;
  auto errorsAt = keys.find("error_count"), warningsAt = keys.find("warning_count");
  const std::string errors = errorsAt == keys.end() ? "0" : errorsAt->second;
  const std::string warnings = warningsAt == keys.end() ? "0" : warningsAt->second;
  const std::string severity = Severity(task->mStatus.mErrorState);
  Data data{{"error_count", {errors}}, {"warning_count", {warnings}}, {"severity", {severity}}};
  UpdateTaskStatsInfo(task, data);
  UpdateJobStats(task, "error_count", errors, false);
  UpdateJobStats(task, "warning_count", warnings, false);
  UpdateJobStats(task, "task_severity", severity, false);
  UpdateJobSeverity("severity", severity);
}
