// The sync engine's caches in the plan: the cache, manifest and sub-file
// options of a sync-engine task (with the pending cache-removal requests),
// the tasks of a cache removal or move job, and the cache maintenance group
// at the end of a sync job.
#include <memory>
#include <set>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/schedule/KchedulerModule.h"
#include "ZarazOvevOridari/tasks/KCacheRequests.h"
#include "ZarazOvevOridari/tasks/KSafePaths.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "ZarazOvevOridari/tasks/KTaskPlanHistory.h"
#include "platform/crypto/KHashes.h"
#include "platform/dirs/KDirectories.h"

namespace {

using ktaskdef::Get;
using ktaskdef::Text;

// Both the current and the obsolete cache path are built by GetCacheDirectory with this name, so
// changing it shifts both directories together.
const char* const kApplication = "TovriHarbor";
const char* const kClearPrefix = "Clear manifest and subfile: ";
// MaintenanceTask writes this id as the parent of its tasks and AddCacheManagementTasks creates
// the group under it; the two must stay equal or the tasks point to a group that does not exist.
const char* const kGroupId = "group_cache_maintenance";
const char* const kGroupName = "Cache Maintenance";

// The cache-type switches a cache removal job may pass to the engine.
const char* const kCacheTypeSwitches[] = {"manage_subfile", "manage_manifest"};

using Texts = std::pair<const char*, const char*>;
// The keys go straight into a task's mDefinitions. TmpPopulateCacheRemoval also reads the "name"
// entry back to build the notice name, so both tables need that key.
const Texts kRemovalTexts[] = {{"name", "Remove Cache for %name"},
                               {"0", "Remove Cache for %name"},
                               {"1", "Removing Cache for %name"},
                               {"2", "Removed Cache for %name"},
                               {"3", "Skipped Removing Cache for %name"},
                               {"4", "Canceled Cache Removal for %name"},
                               {"5", "Failed Removing Cache for %name"}};
const Texts kMoveTexts[] = {{"name", "Move Cache for %name"},
                            {"0", "Move Cache for %name"},
                            {"1", "Moving Cache for %name"},
                            {"2", "Moved Cache for %name"},
                            {"3", "Skipped Moving Cache for %name"},
                            {"4", "Canceled Cache Moving for %name"},
                            {"5", "Failed Moving Cache for %name"}};

// The array length is deduced, so a row can be added to a table without touching this. An existing
// definition with the same key is overwritten, others are kept.
template <size_t N>
void WriteTexts(KTaskDefinition& task, const Texts (&texts)[N]) {
  for (const Texts& text : texts) task.mDefinitions[text.first] = text.second;
}

void LogClear(const std::string& what, const std::string& name) {
  KDEBUG_LOG(KDEBUG_V_Level, ktaskdef::ComponentId(), kClearPrefix + what + name);
}

std::string EnginePath() {
  std::string program;
  KchedulerModule::GenerateZadazavExecutablePath(program);
  return program;
}

// Looks up with find because the map is const. A missing key and an empty value look the same to
// the caller, and AddCacheManagementTasks skips tasks on either.
std::string Value(const KTaskDefinition::StringMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// The text with every "%name" replaced by the name, as a live task renders
// its display texts.
std::string Rendered(std::string text, const std::string& name) {
  static const std::string kMarker = "%name";
  // The search resumes behind the inserted name. A name that itself contains "%name" is therefore
  // not expanded again, which would otherwise loop forever.
  for (size_t at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at + name.size()))
    text.replace(at, kMarker.size(), name);
  return text;
}

// Master, volume and kind of a cache id ("[KIND#]MASTER#VOLUME").
void SplitCacheId(const std::string& id, std::string& kind, std::string& master, std::string& volume) {
  // The last '#' cuts off the volume, then the first '#' of what is left cuts off the kind.
  // "vmware_sync#vm1#VOL" gives kind "vmware_sync", master "vm1", volume "VOL"; "/data#VOL" gives
  // an empty kind and master "/data". Without any '#' the whole id becomes the master and the
  // volume stays empty, which the removal loop treats as a corrupt entry.
  kind.clear();
  const size_t last = id.rfind('#');
  if (last == std::string::npos) {
    master = id;
    volume.clear();
    return;
  }
  volume = id.substr(last + 1);
  master = id.substr(0, last);
  const size_t first = master.find('#');
  if (first != std::string::npos) {
    kind = master.substr(0, first);
    master.erase(0, first + 1);
  }
}

// A move or removal task of the cache maintenance group, with what both share.
std::unique_ptr<KTaskDefinition> MaintenanceTask(const char* kind, const std::string& cacheId) {
  // The digest turns the cache id into a task id of regular form, so the same kind and cache id
  // give the same task id on each planning, whatever the paths involved are.
  std::string digest;
  KUtilities::ToMD5(cacheId, digest);
  auto task = std::make_unique<KTaskDefinition>();
  task->mId = std::string(kind) + "_" + digest;
  task->mHashId = task->mId;
  task->mType = "exe";
  task->mParameters[""] = EnginePath();
  task->mParameters["manifest_mode"] = "none";
  task->mAttributes.emplace("stdio", "zadazav");
  task->mUi["parent"] = kGroupId;
  task->mCacheInfo["task_type"] = kind;
  task->mCacheInfo["cache_id"] = cacheId;
  return task;
}

// Why a cache location of the task is refused (ktaskdef::CacheLocationRefusal),
// or empty. A task whose destination is on a network share may keep its
// cache there: a location that is the share's source ("HOST:/PATH", the
// path clean) is mapped onto the share's mount point when the task runs.
std::string LocationRefusal(const KNode* node, const char* what, const std::string& location) {
  // For a "dest_network" task, "nas1:/vol/cache" has its colon at 4 and its first slash at 5, so
  // only "/vol/cache" is checked. ":/vol" (no host) and "/a:/b" (slash before the colon) go
  // through the ordinary refusal check instead.
  const size_t colon = location.find(':');
  if (Text(node, "type") == "dest_network" && colon != std::string::npos && colon > 0 &&
      location.find('/') > colon && ktaskdef::IsCleanAbsolutePath(location.substr(colon + 1)))
    return std::string();
  return ktaskdef::CacheLocationRefusal(what, location);
}

}  // namespace

// ---- cache options of a sync-engine task ----

bool KTaskDefinition::ExtractCacheLocation(const KNode* node, bool cacheDirectory, std::string& location,
                                           std::string& volume, std::string* refusal) {
  // The location is emptied first, so a refused one never reaches the caller through it. The
  // volume is filled even when the location is refused.
  location.clear();
  volume = Text(node, "host");
  // The volume is the host name up to its first dot: "mac7.office.lan" becomes "mac7". Without a
  // dot, find returns npos and the name is kept whole.
  volume = volume.substr(0, volume.find('.'));
  // The location comes from the management server: a relative one would
  // lie wherever the daemon runs, and a system folder is not the cache's.
  const std::string base = Text(node, "cache_location");
  const std::string refused = LocationRefusal(node, "cache location", base);
  if (refusal) *refusal = refused;
  if (!refused.empty()) return false;
  // A sync task asks for the engine's cache directory derived from the base, while a removal job
  // passes false and gets the configured base unchanged.
  if (cacheDirectory)
    KUtilities::GetCacheDirectory(kApplication, base, location);
  else
    location = base;
  return true;
}

// Tells whether a removal request is pending for this task, kind and side; it only reads the
// requests. Sub-file requests count on the cloud side only, so a local copy never gets a sub-file
// clear from here.
bool KTaskDefinition::CacheRemovalInNextRun(const std::string& taskId, const std::string& kind, bool cloudSide) {
  if (!cloudSide && kind == "subfile") return false;
  KConfigManager::StringList requests;
  if (!KConfigManager::_Get(kcache::kRemovalKey, requests)) return false;
  for (const std::string& request : requests) {
    // This check must come before the substr below, which cuts the request at the length of the
    // task id and would throw on a shorter string.
    if (!kcache::RequestForTask(request, taskId)) continue;
    // Kind and marks are read behind the task id, which may hold the words.
    const std::string rest = request.substr(taskId.size());
    if (rest.find(kind) == std::string::npos) continue;
    const bool cloud = rest.find("cloud") != std::string::npos || rest.find("tovri") != std::string::npos;
    const bool local = rest.find("local") != std::string::npos;
    // A request with neither mark applies to both sides. One marked only "local" matches when
    // cloudSide is false, one marked only "cloud" or "tovri" when it is true, and one carrying
    // both marks matches either way.
    if ((!cloud && !local) || (cloudSide && cloud) || (!cloudSide && local)) return true;
  }
  return false;
}

// Returns an empty string on success, otherwise the reason for the refusal, in which case the
// task's parameters have not been touched.
std::string KTaskDefinition::AddSubfileManifestAndCacheLocation(const KNode& taskNode, KTaskDefinition& task) {
  // Both cache locations are checked before anything is written.
  std::string location, volume, refusal;
  if (!ExtractCacheLocation(&taskNode, true, location, volume, &refusal)) return refusal;
  std::string obsoleteBase;
  if (Get(&taskNode, "obs_cache_location", obsoleteBase)) {
    refusal = LocationRefusal(&taskNode, "obsolete cache location", obsoleteBase);
    if (!refusal.empty()) return refusal;
  }

  auto& parameters = task.mParameters;
  // Any copy type other than "localcopy" counts as the cloud side.
  const bool cloudSide = Text(&taskNode, "copy_type") != "localcopy";
  const bool subfile = Text(&taskNode, "subfile_enable") == "1";
  const bool clearSubfile = CacheRemovalInNextRun(taskNode.mId, "subfile", cloudSide);
  if (subfile) {
    // A pending removal outranks the configured mode: with output only, the engine is not told to
    // take the old sub-file cache as input.
    if (clearSubfile) {
      parameters["subfile_mode"] = "output_only";
      LogClear("set subfile to output only mode for task ", task.mName);
    } else {
      // The default stands when the node has no mode of its own.
      std::string mode = "input_output";
      Get(&taskNode, "subfile_mode", mode);
      parameters["subfile_mode"] = mode;
    }
    std::string size;
    // emplace keeps a size already present in the task, unlike the modes and the cache path, which
    // are assigned and so replace an earlier value.
    if (Get(&taskNode, "subfile_min_size", size)) parameters.emplace("subfile_minsize", size);
    // The variable is reused, but each size is stored only if its own Get succeeds, so the minimum
    // cannot slip in as the maximum.
    if (Get(&taskNode, "subfile_max_size", size)) parameters.emplace("subfile_maxsize", size);
  } else if (clearSubfile) {
    // Sub-files are switched off here, yet a removal is still pending, so the mode has to be
    // "clear" and not "none".
    parameters["subfile_mode"] = "clear";
    LogClear("set subfile to clear mode for task ", task.mName);
  } else {
    parameters["subfile_mode"] = "none";
  }

  std::string manifest;
  const bool hasManifest = Get(&taskNode, "manifest", manifest);
  parameters["manifest_mode"] = hasManifest ? manifest : "input_output";
  // A configured mode of "none" stays "none" even with a removal pending; the switch to output
  // only would turn the manifest on for a task that has it disabled.
  if (CacheRemovalInNextRun(taskNode.mId, "manifest", cloudSide) && hasManifest && manifest != "none") {
    parameters["manifest_mode"] = "output_only";
    LogClear("set manifest to output only mode for task ", task.mName);
  }

  // An obsolete location that is absent or empty adds no parameter. Its check was done above,
  // before the first write.
  if (!obsoleteBase.empty()) {
    std::string obsolete;
    KUtilities::GetCacheDirectory(kApplication, obsoleteBase, obsolete);
    parameters.emplace("cache_path_obsolete", obsolete);
  }
  parameters["cache_path"] = location;
  if (!volume.empty()) parameters.emplace("cache_volume", volume);
  return std::string();
}

// ---- cache removal and move jobs ----

bool KTaskDefinition::TmpPopulateCacheRemoval(const KNode* job, const KNode* taskNode, KTaskDefinition& task,
                                              TaskDefinitions& list) {
  const std::string jobType = Text(job, "type");
  const bool removal = jobType == "RemoveCache";
  // False means the job is of another type and nothing was changed. True means the job was dealt
  // with here, which includes each refusal below: those give a notice and add nothing to the list,
  // so true does not prove that a task was planned.
  if (!removal && jobType != "MoveCache") return false;
  const std::string jobId = job->mId;

  // The source whose caches are meant, read as the planning reads a path.
  KNode source(*taskNode);
  std::string why;
  // Works on a copy of the node. The path is then read from that copy, while the cache locations,
  // cache type and host are still read from taskNode.
  if (!GatherDataForNetworkMount(source, nullptr, &why)) {
    ktaskdef::NoticeTaskNotPlanned(jobId, taskNode->mId, "the mount description is refused: " + why, __LINE__);
    return true;
  }
  std::string path;
  const bool hasPath = Get(&source, "path", path);
  if (removal) {
    if (!hasPath || path.empty()) {
      ktaskdef::NoticeTaskNotPlanned(jobId, taskNode->mId, "the task has no \"path\"", __LINE__);
      return true;
    }
  } else {
    std::string from, to;
    const bool hasFrom = Get(taskNode, "old_cache_location", from);
    const bool hasTo = Get(taskNode, "new_cache_location", to);
    // A missing attribute is passed as a null pointer, so that the check can tell it from one that
    // is present but empty.
    const std::string refusal =
        kcache::CacheMoveRefusal(hasPath ? &path : nullptr, hasFrom ? &from : nullptr, hasTo ? &to : nullptr);
    if (!refusal.empty()) {
      ktaskdef::NoticeTaskNotPlanned(jobId, taskNode->mId, refusal, __LINE__);
      return true;
    }
  }
  // The cache type names an engine switch: only the cache-type switches pass.
  std::string cacheType;
  const bool hasCacheType = removal && Get(taskNode, "cache_type", cacheType);
  // The value becomes a parameter key further down, so an unchecked one could set any engine
  // parameter the configuration names.
  if (hasCacheType && cacheType != kCacheTypeSwitches[0] && cacheType != kCacheTypeSwitches[1]) {
    ktaskdef::NoticeTaskNotPlanned(jobId, taskNode->mId,
                                   "the cache type is neither \"manage_subfile\" nor \"manage_manifest\"", __LINE__);
    return true;
  }

  task.mName = path;
  task.mParameters[""] = EnginePath();
  task.mParameters["master"] = path;
  task.mAttributes.emplace("stdio", "zadazav");
  task.mId = taskNode->mId;
  if (removal) {
    // The hash id adds the action and the path to the task id, so removing and moving the caches
    // of one task stay distinct: "t1" with "/data" gives "t1_remove_cache_/data" here and
    // "t1_move_cache_/data" for a move.
    task.mHashId = taskNode->mId + "_remove_cache_" + path;
    task.mParameters["remove_cache"] = "";
    task.mParameters["manifest_mode"] = "none";
    std::string location, volume, refusal;
    // The task is already partly filled in when this refuses. It is not inserted, and a caller
    // must not go on using it as a complete task.
    if (!ExtractCacheLocation(taskNode, false, location, volume, &refusal)) {
      ktaskdef::NoticeTaskNotPlanned(jobId, taskNode->mId, refusal, __LINE__);
      return true;
    }
    // The cache path is passed only along with a cache type, whereas the volume below is passed in
    // both cases.
    if (hasCacheType) {
      task.mParameters[cacheType] = "";
      if (!location.empty()) task.mParameters["cache_path"] = location;
    }
    if (!volume.empty()) task.mParameters["cache_volume"] = volume;
    WriteTexts(task, kRemovalTexts);
  } else {
    task.mHashId = taskNode->mId + "_move_cache_" + path;
    task.mParameters["move_cache"] = "";
    task.mParameters["old_cache_path"] = Text(taskNode, "old_cache_location");
    task.mParameters["cache_path"] = Text(taskNode, "new_cache_location");
    WriteTexts(task, kMoveTexts);
    // The cache it moves, so that the job's end names it at its new place.
    CacheInfoMap table;
    KTaskPlanHistory::_GetCacheTable(table);
    std::string tablePath;
    const std::string cacheId = kcache::MovedCacheId(table, path, task.mParameters["old_cache_path"],
                                                     task.mParameters["cache_path"], tablePath);
    // Without a matching table entry the move is still planned, but the task carries no cache
    // info.
    if (!cacheId.empty()) {
      task.mCacheInfo["task_type"] = "move_cache";
      task.mCacheInfo["cache_id"] = cacheId;
      task.mCacheInfo["cache_path"] = tablePath;
      task.mCacheInfo["path"] = path;
    }
  }
  // Has to follow WriteTexts, since the "name" text is read from the definitions just written.
  task.mAttributes.emplace("notice_name", Rendered(task.mDefinitions["name"], task.mName));
  task.mTev["no_job_id"] = "true";
  task.mUi["visible"] = "false";
  list.InsertTaskAtEnd(&task);
  return true;
}

// ---- the cache maintenance group ----

void KTaskDefinition::AddCacheManagementTasks(const CacheInfoMap& cacheTable) {
  TaskDefinitions added;
  // Starts as the whole table; each cache that a sync task of this job claims is struck out, and
  // the rest become candidates for removal.
  CacheInfoMap unclaimed = cacheTable;

  // Moves: a cache the table knows at another path than the configured one.
  std::set<std::string> moved;
  for (const KTaskDefinition* task : mChildren.mTasks) {
    if (!task->IsSyncToTovriTask()) continue;
    const std::string path = Value(task->mCacheInfo, "path");
    const std::string volume = Value(task->mCacheInfo, "cache_volume");
    const std::string configured = Value(task->mCacheInfo, "cache_path");
    const std::string volumewise = Value(task->mParameters, "volumewise");
    if (path.empty() || volume.empty() || configured.empty()) continue;
    const std::string cacheId = Value(task->mCacheInfo, "cache_id");
    auto entry = cacheTable.find(cacheId);
    // A cache the table does not know has no old place to move from.
    if (entry == cacheTable.end()) continue;
    const std::string& tablePath = entry->second.first;
    // Two tasks of one cache move it once.
    if (tablePath != configured && moved.insert(cacheId).second) {
      // The first task whose configured path differs from the table's decides the destination.
      // With the table at "/old", a task wanting "/a" followed by one wanting "/b" for the same
      // cache id plans only the move to "/a".
      auto move = MaintenanceTask("move_cache", cacheId);
      move->mName = path + " from " + tablePath + " to " + configured;
      move->mParameters["master"] = path;
      move->mParameters["move_cache"] = "";
      move->mParameters["old_cache_path"] = tablePath;
      move->mParameters["cache_path"] = configured;
      move->mParameters["cache_volume"] = volume;
      if (!volumewise.empty()) move->mParameters["volumewise"] = volumewise;
      move->mCacheInfo["task_desc"] = "move cache";
      WriteTexts(*move, kMoveTexts);
      // release hands the raw pointer over to the list, so the unique_ptr must not be used after
      // this.
      added.InsertTaskAtEnd(move.release());
    }
    // Done whether or not a move was planned, so a cache being moved is not also removed in the
    // same group. tablePath refers to cacheTable, not to this copy, so erasing leaves it valid.
    unclaimed.erase(cacheId);
  }

  // Removals: a cache that no data task of any configured job uses any more.
  std::unique_ptr<std::set<std::string>> otherJobs;
  for (const auto& entry : unclaimed) {
    const std::string& cacheId = entry.first;
    const std::string& tablePath = entry.second.first;
    const std::string& sourcePath = entry.second.second;
    std::string kind, master, volume;
    SplitCacheId(cacheId, kind, master, volume);
    if (kind == "vmware_sync") {
      // The table's source path replaces the master from the id when it names something specific.
      // "vmware_sync#VMWARE#VOL" with source "vm7" is removed under master "vm7"; with an empty
      // source the master stays "VMWARE" and the entry is skipped.
      if (!sourcePath.empty() && sourcePath != "VMWARE") master = sourcePath;
      if (master == "VMWARE") continue;
    }
    if (master.empty() || volume.empty()) {
      KDEBUG_LOG(KDEBUG_V_Level, ktaskdef::ComponentId(),
                 "Skipping cache deletion of corrupt entry \"" + cacheId + "\"");
      continue;
    }
    // Built once, for the first entry that gets this far, and reused for the rest; with no
    // unclaimed cache the configured jobs are not consulted at all.
    if (!otherJobs) otherJobs = std::make_unique<std::set<std::string>>(kcache::ConfiguredCacheIds(mId));
    if (otherJobs->count(cacheId)) continue;
    auto removal = MaintenanceTask("remove_cache", cacheId);
    removal->mName = master + " at " + tablePath;
    removal->mParameters["master"] = master;
    removal->mParameters["remove_cache"] = "";
    removal->mParameters["cache_path"] = tablePath;
    removal->mParameters["cache_volume"] = volume;
    removal->mCacheInfo["task_desc"] = "remove cache";
    removal->mCacheInfo["cache_path"] = tablePath;
    WriteTexts(*removal, kRemovalTexts);
    added.InsertTaskAtEnd(removal.release());
  }

  // Without a move or a removal the job gets no empty group.
  if (added.mTasks.empty()) return;
  // The group goes in front of the tasks that name it as their parent; behind it the moves come
  // before the removals.
  added.InsertTaskAtBeginning(BaseGroupTask(kGroupId, kGroupName));
  // mChildren is extended only now, after the loop over its tasks has ended, so that loop neither
  // meets the new tasks nor has its container changed under it.
  mChildren.InsertTasksAtEndAndTake(added);
}
