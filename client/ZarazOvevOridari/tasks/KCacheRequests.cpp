#include "ZarazOvevOridari/tasks/KCacheRequests.h"

#include <functional>
#include <memory>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KSafePaths.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"

namespace kcache {

const char* const kNextJobGroup = "NextJob";
const char* const kRemovalKey = "cache_removal";
const char* const kTableKey = "cache_maintenance_2";
const char* const kOldTableKey = "cache_maintenance";

namespace {

bool TaskNode(const KNode* node) { return node && (node->mType == "tasks" || node->mType == "src"); }

// Runs `visit` on a copy of every job node of the store but the one named.
void ForEachJob(const std::function<void(const KNode&)>& visit, const std::string& except = std::string()) {
  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes("job", ids);
  for (const std::string& id : ids) {
    if (!except.empty() && id == except) continue;
    std::unique_ptr<KNode> job(KConfigManager::_GetNodeCopy({id}));
    if (job && job->mType == "job") visit(*job);
  }
}

}  // namespace

std::string RequestTaskId(const std::string& request) { return request.substr(0, request.find(':')); }

bool RequestForTask(const std::string& request, const std::string& taskId) {
  return RequestTaskId(request) == taskId;
}

std::string CacheId(const std::string& taskType, const std::string& path, const std::string& add,
                    const std::string& volume) {
  if (taskType.empty() || path.empty() || volume.empty()) return std::string();
  return taskType + "#" + path + (add.empty() ? "" : "/" + add) + "#" + volume;
}

std::string CacheMoveRefusal(const std::string* path, const std::string* from, const std::string* to) {
  if (!path || path->empty()) return "the cache move names no \"path\"";
  if (!from) return "the cache move has no \"old_cache_location\"";
  if (!to) return "the cache move has no \"new_cache_location\"";
  if (!ktaskdef::IsCleanAbsolutePath(*from)) return "the old cache location is not a clean absolute path";
  if (!ktaskdef::IsCleanAbsolutePath(*to)) return "the new cache location is not a clean absolute path";
  const std::string system = ktaskdef::SystemFolderOf(*to);
  if (!system.empty()) return "the new cache location lies in the system folder " + system;
  return std::string();
}

std::string MovedCacheId(const std::map<std::string, std::pair<std::string, std::string>>& table,
                         const std::string& path, const std::string& from, const std::string& to,
                         std::string& tablePath) {
  tablePath.clear();
  for (const auto& entry : table) {
    const std::string& id = entry.first;
    const size_t last = id.rfind('#');
    if (last == std::string::npos || last + 1 == id.size()) continue;
    const std::string volume = id.substr(last + 1);
    // The source: the entry's own, else the id's path ("TYPE#PATH#VOLUME").
    std::string source = entry.second.second;
    if (source.empty()) {
      const size_t first = id.find('#');
      if (first < last) source = id.substr(first + 1, last - first - 1);
    }
    if (source != path || entry.second.first + "/" + volume != from) continue;
    const std::string suffix = "/" + volume;
    const bool volumeBehind =
        to.size() > suffix.size() && to.compare(to.size() - suffix.size(), suffix.size(), suffix) == 0;
    tablePath = volumeBehind ? to.substr(0, to.size() - suffix.size()) : to;
    return id;
  }
  return std::string();
}

std::set<std::string> ConfiguredTaskIds() {
  std::set<std::string> ids;
  ForEachJob([&ids](const KNode& job) {
    for (const auto& child : job.mChildren)
      if (TaskNode(child.second)) ids.insert(child.second->mId);
  });
  return ids;
}

std::set<std::string> ConfiguredCacheIds(const std::string& exceptJobId) {
  std::set<std::string> ids;
  auto visit = [&ids](const KNode& job) {
    const std::string type = ktaskdef::Text(&job, "type");
    if (type == "restore" || type == "RemoveCache" || type == "MoveCache" || ktaskdef::Has(&job, "restore_type"))
      return;
    // Each task node planned as the job's own plan does, so that a NetApp
    // source (from its configuration file) or a VMware machine's disk sync
    // has the cache id its run keeps; what it notices is the job's own plan's.
    const ktaskdef::QuietNotices quiet;
    for (const auto& child : job.mChildren) {
      if (!child.second || child.second->mType != "tasks") continue;
      KNode taskNode(*child.second);
      // A task its job cannot plan now keeps the cache of its path as well.
      if (ktaskdef::Text(&taskNode, "copy_type") != "localcopy" &&
          KTaskDefinition::GatherDataForNetworkMount(taskNode, nullptr)) {
        std::string location, volume;
        KTaskDefinition::ExtractCacheLocation(&taskNode, false, location, volume);
        const std::string id =
            CacheId(ktaskdef::Text(&taskNode, "task_type"), ktaskdef::Text(&taskNode, "path"), "", volume);
        if (!id.empty()) ids.insert(id);
      }
      taskNode = *child.second;
      KTaskDefinition::TaskDefinitions planned;
      KTaskDefinition::PopulateTaskNode(job, job.mId, "", taskNode, 0, planned);
      for (const KTaskDefinition* task : planned.mTasks) {
        if (!task->IsSyncToTovriTask()) continue;
        auto id = task->mCacheInfo.find("cache_id");
        if (id != task->mCacheInfo.end() && !id->second.empty()) ids.insert(id->second);
      }
    }
  };
  ForEachJob(visit, exceptJobId);
  return ids;
}

}  // namespace kcache
