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
    for (const auto& child : job.mChildren) {
      if (!child.second || child.second->mType != "tasks") continue;
      // The path the planning syncs: a mount description reads as its share.
      KNode task(*child.second);
      if (ktaskdef::Text(&task, "copy_type") == "localcopy" ||
          !KTaskDefinition::GatherDataForNetworkMount(task, nullptr))
        continue;
      std::string location, volume;
      KTaskDefinition::ExtractCacheLocation(&task, false, location, volume);
      const std::string id = CacheId(ktaskdef::Text(&task, "task_type"), ktaskdef::Text(&task, "path"), "", volume);
      if (!id.empty()) ids.insert(id);
    }
  };
  ForEachJob(visit, exceptJobId);
  return ids;
}

}  // namespace kcache
