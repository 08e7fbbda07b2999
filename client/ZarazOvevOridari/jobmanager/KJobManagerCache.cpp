// KJobManager: the caches of the sync engine between runs. The commands
// "RemoveCache" (requests to rebuild a task's manifest or clear its sub-file
// cache at its next run) and "MoveCache" (a cache request job); the list of
// pending requests ("cache_removal") and what a completed task or an ended
// job takes out of it; the cache table (where each cache really lies) with
// its stored form ("cache_maintenance_2") in the group "NextJob".
//
// One cache table serves every job: the end of a job corrects the entries
// of its own caches (and of its move and removal tasks) and leaves the
// others' alone, and a request stays until its task has served it or no
// configured job has its task any more.
#include <algorithm>
#include <map>
#include <set>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/tasks/KCacheRequests.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "platform/text/KTextUtilities.h"

namespace {

// The job node and task node that "MoveCache" adds.
const char* const kMoveJobId = "move_cache";
const char* const kMoveTasksId = "path";
const char* const kMoveKeys[] = {"path", "old_cache_location", "new_cache_location"};

// The fields of a stored cache-table entry, and the older form's markers.
const char* const kIdField = "id";
const char* const kPathField = "path";
const char* const kSourceField = "source";
const char kFieldSeparator = '|';
const std::string kOldIdMarker = "Cache Id=";
const std::string kOldPathMarker = " Cache Path=";

const char* const kClearPrefix = "Clear manifest and subfile: ";

std::string Info(const KTask& task, const char* key) {
  auto it = task.mCacheInfo.find(key);
  return it == task.mCacheInfo.end() ? std::string() : it->second;
}

std::string Parameter(const KTask& task, const char* key) {
  auto it = task.mParameters.find(key);
  return it == task.mParameters.end() ? std::string() : it->second;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Removes the first occurrence of `part`; whether there was one.
bool EraseFirst(std::string& text, const char* part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return false;
  text.erase(at, std::string(part).size());
  return true;
}

KConfigManager::StringList Requests() {
  KConfigManager::StringList requests;
  KConfigManager::_Get(kcache::kRemovalKey, requests);
  return requests;
}

void RecordRequests(const KConfigManager::StringList& requests) {
  KConfigManager::_Record(kcache::kRemovalKey, requests, kcache::kNextJobGroup);
}

// The caches of the job's cloud-sync tasks (the first task of an id wins).
KTaskDefinition::CacheInfoMap CachesOfJob(const KJobManager::TaskPointer& job) {
  KTaskDefinition::CacheInfoMap caches;
  for (const KJobManager::TaskPointer& task : job->mChildren) {
    if (!task->IsSyncToTovriTask()) continue;
    const std::string id = Info(*task, "cache_id");
    const std::string path = Info(*task, "cache_path");
    if (!id.empty() && !path.empty()) caches.emplace(id, KTaskDefinition::CacheLocation(path, Info(*task, "path")));
  }
  return caches;
}

// A known task that ended otherwise than completed without warnings.
bool EndedUnclean(const KTask& task) {
  KTaskStatus status;
  if (!KJobManager::_GetTaskStatus(task.mHashId, status)) return false;
  return status.mState != KTASK_COMPLETED || status.mErrorState != KERROR_NONE;
}

bool CleanlyCompleted(const KTask& task) {
  KTaskStatus status;
  return KJobManager::_GetTaskStatus(task.mHashId, status) && status.mState == KTASK_COMPLETED &&
         status.mErrorState == KERROR_NONE;
}

}  // namespace

// ---- the commands ----

bool KJobManager::HandleCachePathChange(const KCommandObject& command) {
  if (command.mCommandName == "RemoveCache") {
    if (!command.mNodes.empty()) AddRemoveCacheConfig(command.mNodes);
    return true;
  }

  // A cache request job of one move, replacing an earlier one.
  const std::string* values[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    auto it = command.mData.find(kMoveKeys[i]);
    if (it != command.mData.end()) values[i] = &it->second;
  }
  const std::string refusal = kcache::CacheMoveRefusal(values[0], values[1], values[2]);
  if (!refusal.empty()) {
    ktaskdef::NoticeTaskNotPlanned(kMoveJobId, kMoveTasksId, refusal, __LINE__);
    return true;
  }
  auto* job = new KNode(kMoveJobId);
  job->mType = "job";
  job->mScalarValues.emplace("type", "MoveCache");
  auto* tasks = new KNode(kMoveTasksId);
  tasks->mType = "tasks";
  for (int i = 0; i < 3; ++i) tasks->mScalarValues.emplace(kMoveKeys[i], *values[i]);
  job->AddChild("tasks", tasks);
  KConfigManager::_AddNodes({{"job", job}});
  HandleConfigChanged(command);
  return true;
}

// ---- the pending cache-removal requests ----

void KJobManager::AddRemoveCacheConfig(const KCommandObject::NodeMap& nodes) {
  KConfigManager::StringList requests = Requests();
  for (const auto& entry : nodes) {
    const KNode* target = entry.second;
    if (!target || target->mType != "target") continue;
    std::string taskId;
    ktaskdef::Get(target, "task", taskId);
    // A request of no task would match none and replace another's.
    if (taskId.empty()) continue;
    std::string request = taskId;
    for (const char* key : {"cache_location", "cache_type"}) {
      auto range = target->mScalarValues.equal_range(key);
      for (auto it = range.first; it != range.second; ++it) request += ":" + it->second;
    }
    auto older = std::find_if(requests.begin(), requests.end(),
                              [&taskId](const std::string& r) { return kcache::RequestForTask(r, taskId); });
    if (older != requests.end()) requests.erase(older);
    requests.push_back(request);
  }
  RecordRequests(requests);
}

void KJobManager::RemoveCacheConfigByTask(const TaskPointer& task) {
  const std::string manifest = Parameter(*task, "manifest_mode");
  const std::string subfile = Parameter(*task, "subfile_mode");
  if (manifest != "output_only" && manifest != "none" && subfile != "output_only" && subfile != "clear") return;
  const bool localCopy = Info(*task, "copy_type") == "localcopy";

  KConfigManager::StringList requests = Requests();
  bool changed = false;
  for (auto it = requests.begin(); it != requests.end();) {
    std::string& request = *it;
    if (!kcache::RequestForTask(request, task->mId)) {
      ++it;
      continue;
    }
    if (localCopy && Contains(request, ":local")) {
      changed = EraseFirst(request, ":local") || changed;
    } else if (!localCopy) {
      changed = (EraseFirst(request, ":cloud") || EraseFirst(request, ":tovri")) || changed;
    }
    if (!Contains(request, ":local") && !Contains(request, ":cloud") && !Contains(request, ":tovri")) {
      it = requests.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (!changed) return;
  RecordRequests(requests);
  KDEBUG_LOG(KDEBUG_V_Level, _Component(),
             std::string(kClearPrefix) + "Remove setting from registry/YAML for task " + task->mName);
}

void KJobManager::CleanupCacheConfigByJob(const TaskPointer& job) {
  std::set<std::string> cloudTasks, localTasks;
  for (const TaskPointer& task : job->mChildren) {
    if (task->IsSyncToTovriTask())
      cloudTasks.insert(task->mId);
    else if (Info(*task, "copy_type") == "localcopy")
      localTasks.insert(task->mId);
  }
  KConfigManager::StringList requests = Requests();
  std::set<std::string> configured;
  bool configuredRead = false;
  for (auto it = requests.begin(); it != requests.end();) {
    const std::string& request = *it;
    bool keep = false;
    if (Contains(request, ":")) {
      const std::string taskId = kcache::RequestTaskId(request);
      if (localTasks.count(taskId)) {
        keep = true;
      } else if (cloudTasks.count(taskId)) {
        // A request for the local copy only, and the task has none.
        keep = !Contains(request, ":local") || Contains(request, ":cloud") || Contains(request, ":tovri");
      } else {
        // Another job's task keeps its request until that job has served it.
        if (!configuredRead) {
          configured = kcache::ConfiguredTaskIds();
          configuredRead = true;
        }
        keep = configured.count(taskId) != 0;
      }
    }
    it = keep ? std::next(it) : requests.erase(it);
  }
  for (const std::string& request : requests)
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), std::string(kClearPrefix) + "delete cache for next running job: " + request);
  RecordRequests(requests);
}

// ---- the cache table ----

void KJobManager::CacheInfoPersistence(bool write) {
  if (write) {
    KConfigManager::StringList records;
    for (const auto& entry : mCacheTable) {
      std::string record;
      KUtilities::StringFromFields(
          {{kIdField, entry.first}, {kPathField, entry.second.first}, {kSourceField, entry.second.second}},
          kFieldSeparator, record);
      records.push_back(record);
    }
    KConfigManager::_Record(kcache::kTableKey, records, kcache::kNextJobGroup);
    return;
  }

  KConfigManager::StringList records;
  if (KConfigManager::_Get(kcache::kTableKey, records) && !records.empty()) {
    mCacheTable.clear();
    for (const std::string& record : records) {
      std::map<std::string, std::string> fields;
      KUtilities::FieldsFromString(record, kFieldSeparator, fields);
      auto id = fields.find(kIdField), path = fields.find(kPathField), source = fields.find(kSourceField);
      if (id == fields.end() || path == fields.end() || source == fields.end() || id->second.empty() ||
          path->second.empty())
        continue;
      mCacheTable.emplace(id->second, KTaskDefinition::CacheLocation(path->second, source->second));
    }
    return;
  }
  records.clear();
  if (!KConfigManager::_Get(kcache::kOldTableKey, records) || records.empty()) return;
  mCacheTable.clear();
  for (const std::string& record : records) {
    const size_t marker = record.find(kOldPathMarker);
    if (record.compare(0, kOldIdMarker.size(), kOldIdMarker) != 0 || marker == std::string::npos ||
        marker < kOldIdMarker.size())
      continue;
    const std::string id = record.substr(kOldIdMarker.size(), marker - kOldIdMarker.size());
    const std::string path = record.substr(marker + kOldPathMarker.size());
    if (!id.empty() && !path.empty()) mCacheTable.emplace(id, KTaskDefinition::CacheLocation(path, ""));
  }
}

void KJobManager::BuildCacheTableFromLastJob(const TaskPointer& job) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mCacheTable = CachesOfJob(job);
}

void KJobManager::UpdateCacheTables(const TaskPointer& job) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const KTaskDefinition::CacheInfoMap old = mCacheTable;
  // The job's own caches are where its run left them: at the configured
  // place (a move that did not complete is undone below).
  const KTaskDefinition::CacheInfoMap own = CachesOfJob(job);
  for (const auto& entry : own) mCacheTable[entry.first] = entry.second;
  for (const TaskPointer& task : job->mChildren) {
    const std::string kind = Info(*task, "task_type");
    const std::string id = Info(*task, "cache_id");
    if (kind == "move_cache") {
      if (id.empty()) continue;
      if (EndedUnclean(*task)) {
        auto before = old.find(id);
        if (before != old.end() && own.count(id)) mCacheTable[id] = before->second;
      } else if (CleanlyCompleted(*task) && !own.count(id)) {
        // A cache request job's move: the cache lies at its new place now.
        const std::string path = Info(*task, "cache_path");
        if (!path.empty()) mCacheTable[id] = KTaskDefinition::CacheLocation(path, Info(*task, "path"));
      }
    } else if (kind == "remove_cache") {
      if (CleanlyCompleted(*task)) {
        if (!own.count(id)) mCacheTable.erase(id);
      } else if (EndedUnclean(*task) && !old.count(id)) {
        // Still on disk: remembered, so that a later job tries again.
        const std::string path = Info(*task, "cache_path");
        if (!id.empty() && !path.empty())
          mCacheTable.emplace(id, KTaskDefinition::CacheLocation(path, Info(*task, "path")));
      }
    }
  }
  CacheInfoPersistence(true);
}
