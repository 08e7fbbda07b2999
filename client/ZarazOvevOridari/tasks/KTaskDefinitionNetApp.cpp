// The NetApp task set of a job's "netapp" task node: the validation of its
// configuration file, per appliance a server check, and per source a group
// that checks the share, snapshots it, syncs the snapshot through an NFS
// mount and removes the snapshot.
//
// The file's values become what the daemon mounts (as root), the paths the
// helper is given and the name of a snapshot below the share's ".snapshot";
// a value that would change what those name is refused, and the job then
// gets only its failed validation task.
#include <memory>
#include <vector>

#include "KCommandFramework/config/KNode.h"
#include "ZarazOvevOridari/schedule/KchedulerModule.h"
#include "ZarazOvevOridari/tasks/KSafePaths.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "ZarazOvevOridari/values/KHelperValues.h"
#include "platform/crypto/KHashes.h"
#include "platform/text/KTextUtilities.h"

namespace {

using ktaskdef::Has;
using ktaskdef::Text;

// dummy-task parameters and the failure code of the validation task
const char* const kTaskStatusCompleted = "2";
const char* const kTaskStatusFailed = "5";
const char* const kValidationFailureCode = "82";

const char* const kValidationId = "Validate NetApp Config File";
const char* const kSnapshotPrefix = "TovriSnap_";
const char* const kSnapshotDirectory = ".snapshot";

// refusals of values that would change what is mounted or named
const char* const kMissingUser = "Missing user for NetApp snapshot name";
const char* const kBadServer = "Invalid NetApp server: ";
const char* const kBadPath = "Invalid NetApp source path: ";
const char* const kBadMount = "Invalid NetApp mount point: ";

std::string Md5(const std::string& text) {
  std::string digest;
  KUtilities::ToMD5(text, digest);
  return digest;
}

std::string HelperPath() {
  std::string path;
  KchedulerModule::GenerateNetAppConfigExecutablePath(path);
  return path;
}

// A double quote would end the quoted value of the mount description; a
// control character has no place in a path.
bool HasQuoteOrControl(const std::string& text) {
  for (unsigned char c : text)
    if (c == '"' || c < 0x20 || c == 0x7f) return true;
  return false;
}

// The first source of the servers whose values could change what the daemon
// mounts or names; empty when all are sound.
std::string RefusedValue(const KNode* job, const std::vector<KNode>& servers) {
  bool anySource = false;
  for (const KNode& server : servers) {
    const std::string name = Text(&server, "server");
    if (name.empty()) continue;
    if (HasQuoteOrControl(name) || name[0] == '-' || name.find('/') != std::string::npos || name == "." ||
        name == "..")
      return kBadServer + KUtilities::EscapeStringForPrinting(name);
    for (const auto& child : server.mChildren) {
      const KNode* source = child.second;
      if (!source || source->mType != "tasks") continue;
      anySource = true;
      const std::string path = Text(source, "path");
      if (HasQuoteOrControl(path) || ktaskdef::HasDotComponent(path))
        return kBadPath + KUtilities::EscapeStringForPrinting(path);
      const std::string mount = Text(source, "mount");
      if (HasQuoteOrControl(mount) || !ktaskdef::IsCleanAbsolutePath(mount))
        return kBadMount + KUtilities::EscapeStringForPrinting(mount);
    }
  }
  const std::string user = Text(job, "user");
  if (anySource &&
      (user.empty() || !khandler::IsPlainHelperValue(kSnapshotPrefix + user, khandler::KHelperValue::kPathComponent)))
    return kMissingUser;
  return std::string();
}

// A helper task of the group: the helper program with its command, the
// configuration file and (for the share tasks) the share's path.
KTaskDefinition* HelperTask(const std::string& id, const std::string& name, const std::string& command,
                            const std::string& configPath, const std::string& group, const std::string& desc) {
  auto* task = new KTaskDefinition;
  task->mId = id;
  task->mHashId = id;
  task->mType = "exe";
  task->mName = name;
  task->mParameters[""] = HelperPath();
  task->mParameters["command"] = command;
  task->mParameters["config_file"] = configPath;
  task->mUi["parent"] = group;
  task->mCacheInfo["task_desc"] = desc;
  return task;
}

// The source node made ready for the per-source builder: the task node's id,
// the share path as written, the NFS mount of server:path on the source's
// mount point, and the group it belongs to. False when the mount is refused.
bool PrepareSource(const KNode* taskNode, const std::string& server, const std::string& group, KNode& source) {
  const std::string path = Text(&source, "path");
  source.mId = taskNode->mId;
  std::string local, escaped;
  GenerateLocalPath(path, local);
  KchedulerModule::_EscapeForCmdline(local, escaped);
  source.mScalarValues.emplace("sync_path", escaped);
  const std::string nfsSource = server + ":" + (!path.empty() && path[0] != '/' ? "/" : "") + path;
  auto first = source.mScalarValues.find("path");
  first->second = "/--source \"" + nfsSource + "\" --target \"" + Text(&source, "mount") + "\" --type nfs";
  if (!KTaskDefinition::GatherDataForNetworkMount(source, nullptr)) return false;
  source.mScalarValues.emplace("group_id", group);
  return true;
}

}  // namespace

bool KTaskDefinition::TmpPopulateNetApp(const KNode* job, const KNode* taskNode, TaskDefinitions& list) {
  if (!job || !taskNode) return false;
  const std::string configPath = Text(taskNode, "system_netapp_path");
  std::vector<KNode> servers;
  std::string error = LoadAndParseNetAppConfig(configPath, servers, *taskNode);
  if (error.empty()) error = RefusedValue(job, servers);

  const std::string digest = Md5(configPath);
  const std::string groupId = "group_netapp_" + digest;
  auto* validation = new KTaskDefinition;
  validation->mId = kValidationId;
  validation->mHashId = validation->mId + "_" + digest;
  validation->mType = "dummy";
  validation->mName = "Validate Config File " + configPath;
  if (error.empty()) {
    validation->mParameters["task_status"] = kTaskStatusCompleted;
  } else {
    validation->mParameters["task_status"] = kTaskStatusFailed;
    validation->mParameters["event_error_code"] = kValidationFailureCode;
    validation->mParameters["event_error_message"] = error;
  }
  validation->mCacheInfo["task_desc"] = "netapp verify config";
  TmpAddPrettyDefinitions(job, validation, false);
  if (!error.empty()) {
    list.InsertTaskAtEnd(validation);
    return false;
  }
  list.InsertTaskAtEnd(BaseGroupTask(groupId, "NetApp: " + configPath));
  validation->mUi["parent"] = groupId;
  list.InsertTaskAtEnd(validation);

  for (KNode& server : servers) {
    const std::string name = Text(&server, "server");
    if (name.empty()) continue;
    KTaskDefinition* check = HelperTask("sanity_check" + name, "Validate NetApp Server ", "sanity_check", configPath,
                                        groupId, "netapp validate server");
    check->mHashId = "sanity_check" + Md5(name);
    check->mAttributes.emplace("param", "line");
    check->mAttributes.emplace("tdependency", validation->mHashId);
    check->mAttributes.emplace("error_state", "1");
    TmpAddPrettyDefinitions(job, check, false);
    list.InsertTaskAtEnd(check);
    server.mScalarValues.emplace("sanity_check", check->mHashId);

    for (auto& child : server.mChildren) {
      KNode* source = child.second;
      if (!source || source->mType != "tasks" || !PrepareSource(taskNode, name, groupId, *source)) continue;
      GenerateNetAppSyncTasks(job, source, &server, list);
    }
  }
  return true;
}

void KTaskDefinition::GenerateNetAppSyncTasks(const KNode* job, const KNode* source, const KNode* server,
                                              TaskDefinitions& list) {
  const std::string serverName = Text(server, "server");
  const std::string configPath = Text(source, "system_netapp_path");
  const std::string nfsSource = Text(source, "path");
  const std::string sharePath = Text(source, "sync_path");
  const std::string suffix = "_" + Md5(serverName + nfsSource);
  const std::string groupId = "group_netapp_sync" + suffix;
  const std::string snapshotName = kSnapshotPrefix + Text(job, "user");

  KTaskDefinition* group = BaseGroupTask(groupId, "NetApp Sync: " + nfsSource);
  if (Has(source, "group_id")) group->mUi["parent"] = Text(source, "group_id");
  list.InsertTaskAtEnd(group);

  KTaskDefinition* check = HelperTask("verify_sharename" + suffix, "Verify Share Name", "verify_sharename",
                                      configPath, groupId, "netapp verify share name");
  check->mParameters["path"] = sharePath;
  check->mAttributes.emplace("param", "line");
  check->mAttributes.emplace("error_state", "1");
  if (Has(server, "sanity_check")) check->mAttributes.emplace("tdependency", Text(server, "sanity_check"));
  TmpAddPrettyDefinitions(job, check, false);
  list.InsertTaskAtEnd(check);

  KTaskDefinition* snapshot =
      HelperTask("snapshot" + suffix, "Create NetApp Snapshot", "snapshot", configPath, groupId, "netapp snap");
  snapshot->mParameters["path"] = sharePath;
  snapshot->mParameters["snap_name"] = snapshotName;
  snapshot->mAttributes.emplace("tdependency", check->mHashId);
  snapshot->mAttributes.emplace("param", "line");
  snapshot->mAttributes.emplace("error_state", "1");
  TmpAddPrettyDefinitions(job, snapshot, false);
  list.InsertTaskAtEnd(snapshot);

  auto sync = std::make_unique<KTaskDefinition>();
  sync->mId = source->mId;
  sync->mHashId = source->mId;
  sync->mType = "exe";
  sync->mAttributes.emplace("tdependency", check->mHashId);
  sync->mUi["parent"] = groupId;
  TmpPopulateTaskDefinition(job, "", source, *sync, list, false);
  // A sync the engine builder left out (a notice says why) takes no snapshot.
  if (list.Contains(sync.get())) {
    KTaskDefinition* placed = sync.release();
    TmpAddPrettyDefinitions(job, placed, false);
    std::string snapshotPath = nfsSource;
    if (snapshotPath.empty() || snapshotPath.back() != '/') snapshotPath += "/";
    snapshotPath += std::string(kSnapshotDirectory) + "/" + snapshot->mParameters["snap_name"];
    snapshot->mAttributes.emplace("taskmod_id", placed->mHashId);
    snapshot->mAttributes.emplace("taskmod_spr", "master");
    snapshot->mAttributes.emplace("taskmod_spv", snapshotPath);
  }

  KTaskDefinition* unsnapshot =
      HelperTask("unsnapshot" + suffix, "Remove NetApp Snapshot", "unsnapshot", configPath, groupId, "netapp unsnap");
  unsnapshot->mParameters["path"] = sharePath;
  unsnapshot->mParameters["snap_name"] = snapshot->mParameters["snap_name"];
  unsnapshot->mAttributes.emplace("tdependency", snapshot->mHashId);
  unsnapshot->mAttributes.emplace("param", "line");
  unsnapshot->mAttributes.emplace("error_state", "1");
  TmpAddPrettyDefinitions(job, unsnapshot, false);
  list.InsertTaskAtEnd(unsnapshot);
}
