// The job's plan (Deserialize) and the job-level tasks it builds itself: the
// job scripts, the restore point, the manifest uploads, the cleanup script
// and the links to the pre-job script.
#include <ctime>
#include <memory>
#include <tuple>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "KCommandFramework/signaturecache/KSourceCache.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "ZarazOvevOridari/tasks/KTaskPlanHistory.h"
#include "platform/crypto/KHashes.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"

namespace {

using ktaskdef::Get;
using ktaskdef::Has;
using ktaskdef::Text;

const char* const PREJOBSCRIPT_ID = "tidPreJobScript";
const char* const POSTJOBSCRIPT_ID = "tidPostJobScript";
const char* const ARTIFACTHELPERSCRIPT_ID = "tidArtifactHelperScript";
const char* const ARTIFACT_HELPER_FILE = "ArtifactHelper.sh";
const char* const kDebugGroup = "Debug";
const char* const kRestorePoint = "Create Restore Point";

const std::pair<const char*, const char*> kScriptTexts[] = {
    {"name", "Perform %name"},         {"0", "Perform %name"},
    {"1", "Performing %name"},         {"2", "Performed %name"},
    {"3", "Skipped Performing %name"}, {"4", "Canceled Performing %name"},
    {"5", "Failed Performing %name"}};

void ScriptTexts(KTaskDefinition& task) {
  for (const auto& text : kScriptTexts) task.mDefinitions[text.first] = text.second;
}

bool CacheJobType(const std::string& type) { return type == "RemoveCache" || type == "MoveCache" || type == "joint"; }

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The task nodes in plan order: by "order", then by node id. Nodes that
// share an order are all planned.
using OrderKey = std::tuple<int, std::string, std::string>;  // order, node id, child name
using OrderedTable = std::map<OrderKey, KNode*>;

// Manifest location -> (host, cache volume).
using ManifestSources = std::map<std::string, std::pair<std::string, std::string>>;

// The pre-job or post-job script task, or none.
KTaskDefinition* JobScript(const KNode& job, bool pre) {
  std::string convention;
  const bool knownDir =
      ktaskdef::GetZadazavArgValue("job_script_convention", &job, nullptr, " knowndir", convention);
  const bool params =
      ktaskdef::GetZadazavArgValue("job_script_convention", &job, nullptr, " params", convention);
  KTaskDefinition* script = KTaskDefinition::BaseScriptTask(
      pre ? PREJOBSCRIPT_ID : POSTJOBSCRIPT_ID, pre ? "Pre-Job Script" : "Post-Job Script",
      Text(&job, pre ? "pre_job_script" : "post_job_script"), knownDir, params);
  if (!script) return nullptr;
  script->mCacheInfo["task_desc"] = pre ? "pre-job script" : "post-job script";
  ScriptTexts(*script);
  return script;
}

void CollectManifestSources(const KTaskDefinition::TaskDefinitions& list, ManifestSources& sources) {
  for (KTaskDefinition* task : list.mTasks) {
    if (task->mType != "exe" || StartsWith(task->mHashId, "local_copy_")) continue;
    auto& parameters = task->mParameters;
    auto mode = parameters.find("manifest_mode");
    if (mode == parameters.end() || mode->second.empty() || mode->second == "none") continue;
    auto text = [&parameters](const char* key) {
      auto it = parameters.find(key);
      return it == parameters.end() ? std::string() : it->second;
    };
    const std::string cachePath = parameters["cache_path"];
    const std::string volume = text("cache_volume");
    // Names only: planning makes and moves no folder (the engine's run does).
    const KSourceCache cache(cachePath, text("cache_path_obsolete"), volume, text("master"), "", "",
                             KSourceCache::kNamesOnly);
    auto host = task->mCacheInfo.find("host");
    sources.emplace(cache.ManifestLocation(),
                    std::make_pair(host == task->mCacheInfo.end() ? std::string() : host->second, volume));
  }
}

void AddManifestUploads(const KNode& job, const ManifestSources& sources, int order,
                        KTaskDefinition::TaskDefinitions& list) {
  const bool several = sources.size() > 1;
  for (const auto& source : sources) {
    const std::string& location = source.first;
    const std::string& host = source.second.first;
    const std::string& volume = source.second.second;
    std::string id;
    KUtilities::ToMD5(location, id);
    KNode node(id);
    node.mType = "tasks";
    if (!host.empty()) node.mScalarValues.emplace("host", host);
    node.mScalarValues.emplace("path", location);
    node.mScalarValues.emplace("order", KUtilities::KIntToString(order++));
    node.mScalarValues.emplace("dst_path", "MANIFEST");
    node.mScalarValues.emplace("type", "klocal");
    node.mScalarValues.emplace("deletion_policy", "delete");
    node.mScalarValues.emplace("manifest", "none");
    node.mScalarValues.emplace("subfile_enable", "0");
    node.mScalarValues.emplace("vss_snap", "0");

    auto task = std::make_unique<KTaskDefinition>();
    task->mName = "Manifest";
    task->mId = "Sync Manifest";
    if (several && !volume.empty()) {
      task->mName += " " + volume;
      task->mId += " " + volume;
    }
    task->mHashId = task->mId;
    task->mType = "exe";
    KTaskDefinition::TmpPopulateTaskDefinition(&job, "", &node, *task, list, false);
    if (!list.Contains(task.get())) continue;
    KTaskDefinition* placed = task.release();
    TmpAddPrettyDefinitions(&job, placed, false);
    placed->mCacheInfo["task_desc"] = "sync manifest";
  }
}

KTaskDefinition* CleanupTask() {
  std::string script;
  KUtilities::GetScriptsDirectory(script);
  KUtilities::AppendDirectory(script, ARTIFACT_HELPER_FILE, '/');
  std::string logDirectory;
  KLoggerModule::_GetLocalLogDir(logDirectory);

  auto* task = new KTaskDefinition;
  task->mId = ARTIFACTHELPERSCRIPT_ID;
  task->mHashId = ARTIFACTHELPERSCRIPT_ID;
  task->mType = "exe";
  task->mName = "Cleanup";
  task->mCommand.Append("", script, false);
  task->mCommand.Append("logdir", logDirectory, false);
  task->mAttributes.emplace("stdio", "artifactscript");
  task->mAttributes.emplace("param", "line");
  task->mCacheInfo["task_desc"] = "artifact helper";
  ScriptTexts(*task);
  return task;
}

void LinkToPreJobScript(KTaskDefinition::TaskDefinitions& list) {
  for (KTaskDefinition* task : list.mTasks) {
    if (StartsWith(task->mHashId, "Pre Sync") || StartsWith(task->mHashId, "Post Sync") ||
        task->mHashId == PREJOBSCRIPT_ID || task->mAttributes.count("tdependency"))
      continue;
    task->mAttributes.emplace("tdependency", PREJOBSCRIPT_ID);
  }
}

}  // namespace

bool KTaskDefinition::Deserialize(const KNode& node) {
  std::string mode;
  KConfigManager::_Recall(kDebugGroup);
  KConfigManager::_Get("mode", mode);
  if (mode == "inactive") mActive = false;
  if (node.mType != "job") return true;

  const std::string jobType = Text(&node, "type");
  mCacheInfo["job_type"] = jobType;
  std::string restoreType;
  if (jobType == "restore" && Get(&node, "restore_type", restoreType)) mCacheInfo["restore_type"] = restoreType;

  if (!CacheJobType(jobType) && mode == "sync" && !KTaskPlanHistory::_LastSyncLogKept(mId))
    AddSyncLogTask(&node, mChildren, true, 0);
  if (jobType == "joint") mActive = true;

  mType = node.mType;
  const time_t now = _mLoadTime ? _mLoadTime : std::time(nullptr);
  const std::string suffix = "_" + KUtilities::KLLToString(static_cast<long long>(now));
  mHashId = mId + suffix;
  TmpAddPrettyDefinitions(&node, this, true);

  const bool hasPostScript = Has(&node, "post_job_script");
  const bool dependOnPreScript = Text(&node, "pre_job_script_dependency") == "1";
  std::string timestamp = "0";
  Get(&node, "ts", timestamp);
  mTev["job_ts"] = timestamp;

  if (Has(&node, "pre_job_script")) {
    if (KTaskDefinition* script = JobScript(node, true)) mChildren.InsertTaskPre(script);
  }

  // the task nodes, in plan order
  OrderedTable ordered;
  if (mActive) {
    for (const auto& child : node.mChildren) {
      KNode* task = child.second;
      if (!task || !(task->mType == "tasks" || (mode == "restore" && task->mType == "src"))) continue;
      std::string order;
      const int position =
          Get(task, "order", order) ? KUtilities::KStringToInt(order) : static_cast<int>(ordered.size());
      ordered.emplace(OrderKey(position, task->mId, child.first), task);
    }
    if (CacheJobType(jobType)) mTev["no_job_id"] = "true";
  }

  bool dataTask = false;
  for (const auto& entry : ordered)
    dataTask = PopulateTaskNode(node, mId, suffix, *entry.second, std::get<0>(entry.first), mChildren) || dataTask;

  TmpPopulateTevSnapshot(&node, suffix, mChildren);
  ManifestSources manifests;
  CollectManifestSources(mChildren, manifests);

  KConfigManager::_Recall(kDebugGroup);
  std::string syncLogs;
  const bool logUploads =
      !CacheJobType(jobType) && !(KConfigManager::_Get("sync_logs", syncLogs) && syncLogs == "false");
  const int taskCount = static_cast<int>(ordered.size());
  if (logUploads && _HasUploadPlace(&node)) AddManifestUploads(node, manifests, taskCount, mChildren);

  if (!mChildren.mTasks.empty() && hasPostScript) {
    if (KTaskDefinition* script = JobScript(node, false)) mChildren.InsertTaskAtEnd(script);
  }
  if (!mChildren.mTasks.empty() && (jobType.empty() || jobType == "sync" || jobType == "restore"))
    mChildren.InsertTaskAtEnd(CleanupTask());
  if (logUploads && mode == "sync" && dataTask && !mChildren.mTasks.empty())
    AddSyncLogTask(&node, mChildren, false, taskCount);
  if (mode == "sync" && jobType == "sync") {
    CacheInfoMap table;
    KTaskPlanHistory::_GetCacheTable(table);
    AddCacheManagementTasks(table);
  }
  if (dependOnPreScript) LinkToPreJobScript(mChildren);
  for (KTaskDefinition* task : mChildren.mTasks) task->mTev["job_ts"] = timestamp;
  return true;
}

bool KTaskDefinition::PopulateTaskNode(const KNode& job, const std::string& jobId, const std::string& suffix,
                                       KNode& taskNode, int order, TaskDefinitions& list) {
  const std::string taskType = Text(&taskNode, "task_type");
  if (taskType == "netapp") {
    TmpPopulateNetApp(&job, &taskNode, list);
    return true;
  }
  if (taskType == "vmware_sync") {
    TmpPopulateVmwareSync(&job, suffix, &taskNode, order, list);
    return true;
  }
  if (taskType == "inform") {
    TmpPopulateInformationalScript(&job, &taskNode, list);
  } else if (taskType == "vmware_restore_vmdk") {
    TmpPopulateVmwareRestoreVmdkVcenter(&job, &taskNode, order, list);
  } else if (taskType == "hyperv_serverinfo") {
    TmpPopulateHypervServerInfo(&job, &taskNode, list);
  } else if (taskType == "vmware_serverinfo") {
    TmpPopulateVmwareServerInfo(&job, &taskNode, list);
  } else {
    std::string why;
    if (!GatherDataForNetworkMount(taskNode, nullptr, &why)) {
      ktaskdef::NoticeTaskNotPlanned(jobId, taskNode.mId, "the mount description is refused: " + why, __LINE__);
      return false;
    }
    auto task = std::make_unique<KTaskDefinition>();
    task->mId = taskNode.mId;
    task->mHashId = taskNode.mId;
    task->mType = "exe";
    TmpPopulateTaskDefinition(&job, suffix, &taskNode, *task, list, false);
    if (!list.Contains(task.get())) return false;
    TmpAddPrettyDefinitions(&job, task.release(), false);
    return true;
  }
  return false;
}

void KTaskDefinition::TmpPopulateTevSnapshot(const KNode* job, const std::string& suffix, TaskDefinitions& list) {
  if (!job || list.mTasks.empty()) return;
  const KNode* volumes = nullptr;
  for (const auto& child : job->mChildren) {
    if (child.second && child.second->mType == "postsync_snapshot_volumes") {
      volumes = child.second;
      break;
    }
  }
  if (!volumes) return;

  auto task = std::make_unique<KTaskDefinition>();
  task->mId = kRestorePoint;
  task->mHashId = kRestorePoint + suffix;
  task->mName = kRestorePoint;
  task->mType = "snaptev";
  for (const auto& child : volumes->mChildren) {
    const KNode* source = child.second;
    if (!source) continue;
    std::string properties, taskId;
    for (const auto& pair : source->mScalarValues) {
      if (pair.first == "task_id") {
        taskId = pair.second;
        continue;
      }
      if (!properties.empty()) properties += ',';
      properties += pair.first + ":" + pair.second;
    }
    task->mUi["visible"] = "false";
    task->mAttributes.emplace(source->mType, taskId);
    task->mParameters[taskId] = properties;
  }
  if (task->mAttributes.empty() || task->mParameters.empty()) return;
  task->mAttributes.emplace("recyc", "stalled");
  task->mCacheInfo["task_desc"] = "tovri snap";
  std::string prefix;
  if (Get(job, "dst_prefix", prefix)) task->mCacheInfo["dst_prefix"] = prefix;
  list.InsertTaskAtEnd(task.release());
}

// ---- placeholders ----

bool KTaskDefinition::TmpPopulateSystemStateBackup(const KNode*, const KNode*, TaskDefinitions&) { return false; }

void KTaskDefinition::TmpPopulateVssComponent(const KNode*, const KNode*, const std::string&, const std::string&,
                                              const std::string&, const std::string&, bool, const StringList&,
                                              const StringList&, KTaskDefinition*, TaskDefinitions&) {}

bool KTaskDefinition::TmpPopulateSqlServer(const KNode*, const KNode*, TaskDefinitions&) { return false; }

bool KTaskDefinition::TmpPopulateMSExchange(const KNode*, const KNode*, TaskDefinitions&) { return false; }

bool KTaskDefinition::TmpPopulateDiskImage(const KNode*, const std::string&, const KNode*, TaskDefinitions&,
                                           const std::string&, bool&) {
  return false;
}
