// The local copy of a sync task: its settings and paths, the group around
// the cloud sync and the local-copy sync, and the helper tasks that run
// "LocalCopyHelper.sh" around the local-copy sync (prepare; when safe, make
// current and clean up).
//
// Paths that reach the helper script and the engine are checked before
// anything of the plan changes: the destination prefix must be an absolute
// path without "." or ".." components (unless a mounted share is meant), and
// the system name, the SQL Server instance and a NetApp destination path
// must stay within the directory levels they name. A failed check leaves the
// cloud sync alone, without a group, and raises kTaskNotPlannedNotice.
#include <initializer_list>
#include <memory>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/tasks/KSafePaths.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "platform/crypto/KHashes.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"

namespace {

using ktaskdef::Get;
using ktaskdef::Has;
using ktaskdef::Text;

const char* const kHelperScript = "LocalCopyHelper.sh";
// The pre-verify task every prepare task waits for when the job has one.
const char* const PSVERIFY_ID = "preverifyPS";

// The engine, image and snapshot settings of the task that the local-copy
// sync takes over (first values), in this order.
const char* const kCopiedSettings[] = {"vss_snap",     "zadazav_args", "host",   "task_type",
                                       "alignparts",   "combineparts", "format", "modifyabsbpb",
                                       "modifyid",     "zerovolume"};

// What the helper tasks are built from.
struct LocalCopy {
  std::string taskType;
  std::string source;
  std::string relative;
  std::string prefix;
  std::string destination;
  std::string obsoleteDestination;
  std::string inProgressDirectory;
  std::string obsoleteInProgressDirectory;
  std::string inProgressPath;
  std::string obsoleteInProgressPath;
  std::string tag;
  std::string groupId;
  std::string script;
  bool safe = true;
  bool parallel = true;
  bool mountNeeded = false;
};

// A failed check: the debug line, and the notice that the copy is not built.
bool Refuse(const KNode* job, const KNode* taskNode, const std::string& debugText, const std::string& why, int line) {
  KDEBUG_LOG(KDEBUG_V_Level, ktaskdef::ComponentId(), debugText);
  ktaskdef::NoticeTaskNotPlanned(job ? job->mId : std::string(), taskNode->mId, "no local copy: " + why, line);
  return false;
}

std::string Join(std::string path, const std::string& component) {
  KUtilities::AppendDirectory(path, component, '/');
  return path;
}

// "1" or absent is on.
bool Flag(const KNode* node, const char* key) { return !Has(node, key) || Text(node, key) == "1"; }

// The first enabled "localcopy" child, in the order of the children's names.
KNode* EnabledLocalCopy(KNode& work) {
  for (auto& child : work.mChildren)
    if (child.second && child.second->mType == "localcopy" && Text(child.second, "enabled") == "1")
      return child.second;
  return nullptr;
}

// The volume file name of a data-volume source, and the format it takes.
std::string VolumeFileName(const std::string& source, const KNode& work, bool& image) {
  image = false;
  const size_t colon = source.rfind(':');
  if (colon == std::string::npos || colon == 0) return source;
  std::string format;
  const bool hasFormat = Get(&work, "format", format);
  image = hasFormat && format == "img";
  return source.substr(0, colon) + "." + (hasFormat ? format : std::string("vhd"));
}

// The local-copy sync's node: the working copy (with its children) as a
// "tasks" node with the values of the local copy.
std::unique_ptr<KNode> LocalCopyNode(const KNode& work, const KNode& settings, const LocalCopy& copy,
                                     const std::string& cacheLocation, const std::string& obsoleteCacheLocation,
                                     const std::string& manifest) {
  auto node = std::make_unique<KNode>(work);
  node->mType = "tasks";
  node->mScalarValues.clear();
  node->mSequenceValues.clear();
  node->mMapValues.clear();
  auto add = [&node](const std::string& key, const std::string& value) { node->mScalarValues.emplace(key, value); };
  add("copy_type", "localcopy");
  add("path", copy.source);
  add("dst_path", copy.safe ? copy.inProgressPath : copy.destination);
  add("dst_path_obsolete", copy.safe ? copy.obsoleteInProgressPath : copy.obsoleteDestination);
  add("dst_mount", copy.prefix);
  add("deletion_policy", "delete");
  std::string value;
  for (const char* key : kCopiedSettings)
    if (Get(&work, key, value)) add(key, value);
  auto partitions = work.mScalarValues.equal_range("partitions");
  for (auto it = partitions.first; it != partitions.second; ++it) add("partitions", it->second);
  for (const char* key : {"user", "pass"})
    if (Get(&settings, key, value)) add(key, value);
  if (copy.mountNeeded) {
    add("type", "dest_network");
    if (Get(&work, "local_copy_mount", value)) add("mount_target", value);
    if (Get(&work, "fs", value)) add("fs", value);
  }
  add("cache_location", cacheLocation);
  add("obs_cache_location", obsoleteCacheLocation);
  add("manifest", manifest);
  add("subfile_enable", "0");
  return node;
}

// A helper task of the local copy, with what the three share.
KTaskDefinition* HelperTask(const std::string& idPrefix, const std::string& name, const std::string& command,
                            const LocalCopy& copy, const std::string* parent) {
  auto* task = new KTaskDefinition;
  task->mId = idPrefix + copy.tag;
  task->mHashId = task->mId;
  task->mName = name;
  task->mType = "exe";
  if (parent) task->mUi["parent"] = *parent;
  task->mCommand.SetPrefixes("-", "-");
  task->mCommand.Append("", copy.script, false);
  task->mCommand.Append("-c", command, false);
  return task;
}

void SubjectMaps(KTaskDefinition& task, const LocalCopy& copy, std::initializer_list<const char*> pieces) {
  if (!copy.mountNeeded) return;
  for (const char* piece : pieces) task.mAttributes.emplace("subj_map", piece);
}

// The helper tasks around the local-copy sync, in the local-copy list.
void AddHelperTasks(const KNode* job, const LocalCopy& copy, KTaskDefinition& sync,
                    KTaskDefinition::TaskDefinitions& local) {
  auto parentAt = sync.mUi.find("parent");
  const std::string* parent = parentAt == sync.mUi.end() ? nullptr : &parentAt->second;

  KTaskDefinition* prepare = HelperTask("prepare_current_", "Prepare for Local Copy", "prepare", copy, parent);
  if (copy.safe) {
    prepare->mCommand.Append("-t", copy.inProgressDirectory, true);
    prepare->mCommand.Append("-m", copy.obsoleteInProgressDirectory, true);
  } else {
    prepare->mCommand.Append("-s", copy.source, true);
    prepare->mCommand.Append("-t", copy.destination, true);
    prepare->mCommand.Append("-m", copy.obsoleteDestination, true);
  }
  prepare->mAttributes.emplace("tdependency", PSVERIFY_ID);
  auto dependency = sync.mAttributes.find("tdependency");
  if (dependency != sync.mAttributes.end()) prepare->mAttributes.emplace("tdependency", dependency->second);
  prepare->mAttributes.emplace("param", "line");
  if (copy.parallel) prepare->mAttributes.emplace("exe_group", copy.groupId);
  SubjectMaps(*prepare, copy, {"-s", "-t", "-m"});
  prepare->mCacheInfo["task_desc"] = "localcopy prepare";
  TmpAddPrettyDefinitions(job, prepare, false);
  sync.mAttributes.emplace("tdependency", prepare->mHashId);
  local.InsertTaskBeforeTask(prepare, &sync);
  if (!copy.safe) return;

  KTaskDefinition* update = HelperTask("make_current_", "Update Current", "makeCurrent", copy, parent);
  std::string destination = copy.destination;
  if (!destination.empty() && destination.back() == '/') destination.pop_back();
  const size_t slash = destination.rfind('/');
  const std::string above = slash == std::string::npos ? std::string() : destination.substr(0, slash);
  const std::string last = slash == std::string::npos ? destination : destination.substr(slash + 1);
  update->mCommand.Append("-s", copy.inProgressPath, true);
  update->mCommand.Append("-t", above, true);
  update->mCommand.Append("-n", last, true);
  update->mAttributes.emplace("param", "line");
  update->mAttributes.emplace("tdependency", sync.mHashId);
  if (copy.parallel) update->mAttributes.emplace("exe_group", copy.groupId);
  SubjectMaps(*update, copy, {"-s", "-t"});
  update->mCacheInfo["task_desc"] = "localcopy update";
  TmpAddPrettyDefinitions(job, update, false);
  local.InsertTaskAfterTask(update, &sync);

  KTaskDefinition* cleanup = HelperTask("lc_cleanup_", "Local Copy Cleanup", "cleanup", copy, parent);
  cleanup->mCommand.Append("-t", copy.inProgressDirectory, true);
  cleanup->mAttributes.emplace("tdependency", prepare->mHashId);
  cleanup->mAttributes.emplace("param", "line");
  SubjectMaps(*cleanup, copy, {"-t"});
  cleanup->mCacheInfo["task_desc"] = "localcopy cleanup";
  TmpAddPrettyDefinitions(job, cleanup, false);
  local.InsertTaskAfterTask(cleanup, update);
}

}  // namespace

bool KTaskDefinition::TmpPopulateLocalCopy(const KNode* job, const KNode* taskNode, KTaskDefinition& cloud,
                                           TaskDefinitions& list) {
  if (!taskNode) return false;
  KNode work(*taskNode);
  KNode* settings = EnabledLocalCopy(work);
  if (!settings) return false;

  LocalCopy copy;
  copy.taskType = Text(&work, "task_type");
  const std::string& type = copy.taskType;
  std::string why;
  if (type == "datasource" && !GatherDataForNetworkMount(work, settings, &why))
    return Refuse(job, taskNode, "Error: Refused mount description for local copy",
                  "its mount description is refused: " + why, __LINE__);
  copy.mountNeeded = Text(&work, "mount_status") == "mount_needed";

  // source, relative paths and group name
  std::string source;
  if (!Get(&work, "path", source))
    return Refuse(job, taskNode, "Error: Missing source path for local copy", "the task has no source path", __LINE__);
  KUtilities::NativeToTovri(source, copy.source);
  source = copy.source;
  std::string relative, obsoleteRelative, groupName = "Sync " + source;
  if (type == "sqlserver") {
    std::string instance;
    const bool hasInstance = Get(&work, "sql_instance", instance);
    if (Text(&work, "sql_backup_type") == "mdb") {
      relative = "SQL Server/whole";
      groupName = "Sync " + (hasInstance ? instance : std::string("SQL"));
    } else {
      if (!hasInstance)
        return Refuse(job, taskNode, "Error: Missing SQL Instance for local copy", "the task has no SQL instance",
                      __LINE__);
      if (!ktaskdef::IsOneComponent(instance))
        return Refuse(job, taskNode, "Error: SQL Instance for local copy is not one path component",
                      "the SQL instance is not one path component", __LINE__);
      relative = "SQL Server/" + instance;
      groupName = "Sync " + instance;
    }
  } else if (type == "systemstate") {
    relative = "Windows System State";
    groupName = "Sync System State Backup";
  } else if (type == "exchange") {
    relative = "Exchange";
    groupName = "Sync MS Exchange";
  } else if (type == "netapp") {
    std::string destination;
    if (Get(&work, "dst_path", destination)) {
      if (ktaskdef::HasDotComponent(destination))
        return Refuse(job, taskNode, "Error: NetApp destination path for local copy holds . or ..",
                      "the NetApp destination path holds \".\" or \"..\"", __LINE__);
      relative = "NetApp/" + destination;
    } else {
      std::string cut = source;
      const size_t colon = cut.rfind(':');
      if (colon != std::string::npos) cut.erase(colon, 1);
      relative = "NetApp/" + cut;
    }
  } else if (type == "datavolume") {
    bool image = false;
    const std::string file = VolumeFileName(source, work, image);
    relative = "VOLUME/" + file;
    obsoleteRelative = image ? relative.substr(0, relative.size() - 3) + "vhd" : "TOVRI_VOLUME/" + file;
    groupName = "Sync Image " + source;
  } else if (type == "hyperv") {
    relative = "Hyper-V/" + source;
    groupName = "Sync Hyper-V " + source;
  } else {
    relative = source;
  }
  if (type == "datasource") {
    if (Text(&work, "type") == "network") {
      if (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
    } else {
      relative = "system_root" + relative;
    }
  }
  if (obsoleteRelative.empty()) obsoleteRelative = relative;
  copy.relative = relative;

  // destination prefix and system name
  if (!Get(settings, "dst_path_prefix", copy.prefix) || copy.prefix.empty())
    return Refuse(job, taskNode, "Error: Missing destination path for local copy", "the task has no destination",
                  __LINE__);
  // A share's source is mapped onto its mount point (checked when read).
  const bool sharedPrefix = copy.mountNeeded && copy.prefix[0] != '/';
  if (!sharedPrefix && !ktaskdef::IsCleanAbsolutePath(copy.prefix))
    return Refuse(job, taskNode, "Error: Destination path for local copy is not a clean absolute path",
                  "the destination is not an absolute path without \".\" or \"..\"", __LINE__);
  std::string system;
  KConfigManager::_Get("system_name", system);
  KUtilities::EncodeInvalidPathCharacters(system);
  if (system.empty() && !Get(job, "user", system))
    return Refuse(job, taskNode, "Error: Cannot find system name, missing user info", "no system name is known",
                  __LINE__);
  if (!ktaskdef::IsOneComponent(system))
    return Refuse(job, taskNode, "Error: System name for local copy is not one path component",
                  "the system name is not one path component", __LINE__);

  // paths
  const std::string current = Join(Join(copy.prefix, "SYNC_LOCAL"), system);
  const std::string former = Join(Join(copy.prefix, "TovriLocal"), system);
  const std::string inProgressName = system + "_" + type + "_InProgress";
  copy.destination = Join(current, relative);
  copy.obsoleteDestination = Join(former, obsoleteRelative);
  copy.inProgressDirectory = Join(current, inProgressName);
  copy.obsoleteInProgressDirectory = Join(former, inProgressName);
  copy.inProgressPath = relative.empty() ? copy.inProgressDirectory : Join(copy.inProgressDirectory, relative);
  copy.obsoleteInProgressPath =
      relative.empty() ? copy.obsoleteInProgressDirectory : Join(copy.obsoleteInProgressDirectory, relative);
  copy.safe = Flag(settings, "safe");
  copy.parallel = Flag(settings, "parallel");
  std::string digest;
  KUtilities::ToMD5(relative, digest);
  copy.tag = GetTaskTypeId(type) + "_" + digest;
  copy.groupId = "Sync " + type + "_" + copy.tag;
  KUtilities::GetScriptsDirectory(copy.script);
  copy.script = Join(copy.script, kHelperScript);

  // the local-copy sync, in a list of its own until the copy is complete
  std::string manifest = "none";
  if (!copy.safe) {
    manifest = "input_output";
    if (CacheRemovalInNextRun(taskNode->mId, "manifest", false))
      manifest = "output_only";
    else
      Get(settings, "manifest", manifest);
  }
  std::unique_ptr<KNode> node = LocalCopyNode(work, *settings, copy, Join(current, "SYNC_CACHE"),
                                              Join(current, "TOVRI_CACHE"), manifest);
  auto sync = std::make_unique<KTaskDefinition>();
  sync->mId = node->mId;
  sync->mHashId = node->mId;
  sync->mType = "exe";
  sync->mUi["parent"] = copy.groupId;
  if (copy.parallel) sync->mAttributes.emplace("exe_group", copy.groupId);
  auto dependency = cloud.mAttributes.find("tdependency");
  if (dependency != cloud.mAttributes.end()) sync->mAttributes.emplace("tdependency", dependency->second);
  TaskDefinitions local;
  TmpPopulateTaskDefinition(job, "", node.get(), *sync, local, false);
  if (!local.Contains(sync.get()))
    return Refuse(job, taskNode, "Error: Local copy sync not planned", "its sync is not planned", __LINE__);
  KTaskDefinition* localSync = sync.release();
  localSync->mName += " to " + copy.prefix;
  if (Text(&work, "type") == "network") localSync->mAttributes.emplace("subj_map", "master");
  TmpAddPrettyDefinitions(job, localSync, false);

  // the group, where the cloud sync stood
  KTaskDefinition* group = BaseGroupTask(copy.groupId, groupName);
  auto parent = cloud.mUi.find("parent");
  if (parent != cloud.mUi.end()) group->mUi["parent"] = parent->second;
  list.InsertTaskBeforeTask(group, &cloud);
  cloud.mUi["parent"] = copy.groupId;
  cloud.mName += " to Cloud";
  if (copy.parallel) cloud.mAttributes.emplace("exe_group", copy.groupId);

  AddHelperTasks(job, copy, *localSync, local);
  list.InsertTasksAfterTaskAndTake(local, &cloud);
  return true;
}
