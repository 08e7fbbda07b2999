// The Hyper-V task sets: the reading of a Hyper-V data-source node, the
// hidden server listing, the backup group (snapshot, mount, sync and
// snapshot removal per machine, around the mount of the configuration
// share) and the shadow-copy group of a Hyper-V source path.
//
// The helper script "HyperVtool.ps1" runs under the PowerShell program of
// the application directory: the job runner starts programs by path, so a
// bare program name would be looked up where the daemon happens to run.
#include <memory>

#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KNodeSecrets.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "platform/crypto/KHashes.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"

namespace {

const char* const kScript = "HyperVtool.ps1";
const char* const kPowerShell = "PowerShell.exe";
const char* const kSnapshotName = "Tovri_snapshot";
const char* const kRawMaster = "HYPERV";

void Debug(const std::string& text) { KDEBUG_LOG(KDEBUG_V_Level, ktaskdef::ComponentId(), text); }

std::string Md5(const std::string& text) {
  std::string digest;
  KUtilities::ToMD5(text, digest);
  return digest;
}

std::string ScriptPath() {
  std::string path;
  KUtilities::GetScriptsDirectory(path);
  KUtilities::AppendDirectory(path, kScript, '/');
  return path;
}

// Whether a path names a network location: two leading backslashes or
// slashes.
bool PathIsNetworkDevice(const std::string& path) {
  return path.size() >= 2 && ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/'));
}

// The share of a "config_location" on a network path (\\server\share of
// \\server\share\folder; a shorter location whole); false for a location
// that is no network path.
bool ConfigurationShare(const KNode& source, std::string& share) {
  std::string location;
  if (!ktaskdef::Get(&source, "config_location", location) || location.compare(0, 2, "\\\\") != 0) return false;
  share = location;
  const size_t first = location.size() > 3 ? location.find('\\', 3) : std::string::npos;
  if (first == std::string::npos) return true;
  const size_t second = location.find('\\', first + 1);
  if (second != std::string::npos) share = location.substr(0, second);
  return true;
}

// A helper-script task of the backup group: the script's fixed pieces, the
// machine, the snapshot name, the operation and the Hyper-V parameters.
KTaskDefinition* ScriptTask(const std::string& name, const std::string& hashSuffix, const std::string& group,
                            const KTaskDefinition::VmwareVmSpec& machine, const char* operation,
                            const KTaskDefinition::StringMap& parameters, const std::string& desc) {
  KTaskDefinition* task = KTaskDefinition::BaseScriptTask(name, name, kScript, true, false);
  task->mHashId += hashSuffix;
  task->mCommand.Append(machine.IdParameterName(), machine.IdParameterValue(), true);
  task->mCommand.Append("snapname", kSnapshotName, false);
  task->mCommand.Append("op", operation, false);
  for (const auto& parameter : parameters) task->mCommand.Append(parameter.first, parameter.second, true);
  task->mUi["parent"] = group;
  task->mCacheInfo["task_desc"] = desc;
  return task;
}

KTaskDefinition* MapTask(const std::string& name, const std::string& type, const std::string& hashSuffix,
                         const std::string& group, const std::string& desc) {
  auto* task = new KTaskDefinition;
  task->mName = task->mId = name;
  task->mHashId = name + hashSuffix;
  task->mType = type;
  task->mUi["parent"] = group;
  task->mCacheInfo["task_desc"] = desc;
  return task;
}

}  // namespace

bool KTaskDefinition::GetHypervParams(const KNode& taskNode, StringMap& hypervParameters, VmwareVmSpecs& vmSpecs) {
  hypervParameters.clear();
  vmSpecs.clear();
  for (const auto& child : taskNode.mChildren) {
    const KNode* node = child.second;
    if (!node) continue;
    if (node->mType == "hyperv_sync") {
      for (const auto& pair : node->mScalarValues) {
        if (pair.first == "vm_uuid")
          vmSpecs.emplace_back(pair.second, "", "");
        else if (pair.first == "vm_name")
          vmSpecs.emplace_back("", pair.second, "");
        else
          hypervParameters.emplace(pair.first, knodesecrets::Clear(pair.first, pair.second));
      }
    } else if (node->mType == "hyperv_vms") {
      std::string uuid, name, host;
      for (const auto& pair : node->mScalarValues) {
        if (pair.first == "vm_uuid") uuid = pair.second;
        if (pair.first == "vm_name") name = pair.second;
        if (pair.first == "host") host = pair.second;
      }
      if (!uuid.empty() || !name.empty()) vmSpecs.emplace_back(uuid, name, host);
    }
  }
  return !vmSpecs.empty();
}

bool KTaskDefinition::TmpPopulateHypervServerInfo(const KNode*, const KNode*, TaskDefinitions& list) {
  std::string program;
  KUtilities::GetExecutableDirectory(program);
  KUtilities::AppendDirectory(program, kPowerShell, '/');

  auto* task = new KTaskDefinition;
  task->mName = task->mId = task->mHashId = "HyperV Server Info";
  task->mType = "exe";
  task->mTev["no_job_id"] = "true";
  task->mTev[_gStatSuppression] = "true";
  task->mUi["visible"] = "false";
  task->mCacheInfo["task_desc"] = "hyperv informational";
  task->mCommand.SetPrefixes("-", "-");
  task->mCommand.Append("", program, false);
  task->mCommand.Append("NonInteractive", "", false);
  task->mCommand.Append("ExecutionPolicy", "Unrestricted", false);
  task->mCommand.Append("File", ScriptPath(), true);
  task->mCommand.Append("op", "listvms", false);
  task->mAttributes.emplace("param", "line");
  task->mAttributes.emplace("stdio", "hvserver");
  list.InsertTaskAtEnd(task);
  return true;
}

bool KTaskDefinition::TmpPopulateHypervSync(const KNode* job, const std::string& suffix, const KNode* taskNode,
                                            int order, TaskDefinitions& list) {
  if (!taskNode) return false;
  StringMap parameters;
  VmwareVmSpecs machines;
  if (!GetHypervParams(*taskNode, parameters, machines)) return false;

  const std::string groupId = "group_hyperv_" + KUtilities::KIntToString(order);
  const std::string hashSuffix = "_" + Md5(groupId);
  list.InsertTaskAtEnd(BaseGroupTask(groupId, "Hyper-V Backup"));

  std::string share;
  KTaskDefinition* shareMount = nullptr;
  if (ConfigurationShare(*taskNode, share)) {
    shareMount = MapTask("Mount " + share, "map", hashSuffix, groupId, "mount");
    shareMount->mParameters["host"] = share;
    shareMount->mParameters["extant"] = "share";
    TmpAddPrettyDefinitions(job, shareMount, false);
    list.InsertTaskAtEnd(shareMount);
  }

  for (const VmwareVmSpec& machine : machines) {
    if (!machine.Suitable()) {
      Debug("Sync task with unidentified Hyper-V VM missing both UUID and name");
      continue;
    }
    const std::string& visible = machine.VisibleIdValue();
    const std::string& vmId = machine.IdParameterValue();

    KTaskDefinition* snapshot =
        ScriptTask("Snapshot " + visible, hashSuffix, groupId, machine, "createsnapmount", parameters, "hyperv snap");
    auto stdio = snapshot->mAttributes.find("stdio");
    if (stdio != snapshot->mAttributes.end())
      stdio->second = "hvsnap";
    else
      snapshot->mAttributes.emplace("stdio", "hvsnap");
    TmpAddPrettyDefinitions(job, snapshot, false);
    list.InsertTaskAtEnd(snapshot);

    KTaskDefinition* mount = MapTask("Mount " + visible, "map", hashSuffix, groupId, "mount");
    mount->mParameters["extant"] = "share";
    mount->mParameters["strict"] = "laxmap";
    mount->mAttributes.emplace("tdependency", snapshot->mHashId);
    TmpAddPrettyDefinitions(job, mount, false);
    list.InsertTaskAtEnd(mount);
    snapshot->mAttributes.emplace("taskmod_id_s1", mount->mHashId);

    auto node = ktaskdef::MachineSyncNode(*taskNode, kRawMaster, machine.mHost);
    const ktaskdef::MachineSync names{visible, groupId, vmId, snapshot->mHashId, "hyperv_sync"};
    if (KTaskDefinition* sync = ktaskdef::PlaceMachineSync(job, suffix, *node, names, list)) {
      sync->mAttributes.emplace("subj_map", "master");
      sync->mAttributes.emplace("subj_map", "include_paths");
      sync->mAttributes.emplace("subj_map", "exclude_paths");
      TmpAddPrettyDefinitions(job, sync, false);
      snapshot->mAttributes.emplace("taskmod_id", sync->mHashId);
    }

    KTaskDefinition* remove = ScriptTask("Remove snapshot " + visible, hashSuffix, groupId, machine,
                                         "deletesnapmount", parameters, "hyperv unsnap");
    remove->mAttributes.emplace("tdependency", snapshot->mHashId);
    remove->mAttributes.emplace("tnecessity", snapshot->mHashId);
    TmpAddPrettyDefinitions(job, remove, false);
    list.InsertTaskAtEnd(remove);
  }

  if (shareMount) {
    KTaskDefinition* unmount = MapTask("Unmount " + share, "unmap", hashSuffix, groupId, "umount");
    unmount->mParameters["target"] = share;
    unmount->mAttributes.emplace("tdependency", shareMount->mHashId);
    unmount->mAttributes.emplace("error_state", "1");
    TmpAddPrettyDefinitions(job, unmount, false);
    list.InsertTaskAtEnd(unmount);
  }
  return true;
}

bool KTaskDefinition::TmpPopulateHyperV(const KNode* job, const KNode* taskNode, TaskDefinitions& list,
                                        const std::string& snapshotDependency) {
  if (!taskNode) return true;
  auto copy = std::make_unique<KNode>(*taskNode);
  std::string sourcePath;
  ktaskdef::Get(copy.get(), "path", sourcePath);
  std::string destination;
  KUtilities::NativeToTovri("Hyper-V/" + sourcePath, destination);
  copy->mScalarValues.emplace("dst_path", destination);

  const bool network = ktaskdef::Text(copy.get(), "type") == "network" || PathIsNetworkDevice(sourcePath);
  std::string vssSnap;
  const bool jobSnapshot = ktaskdef::GetZadazavArgValue("vss_snap", job, nullptr, "", vssSnap) && vssSnap == "1";
  const std::string digest = Md5(sourcePath);
  const std::string groupId = "Group Hyper-V_" + digest;

  auto* sync = new KTaskDefinition;
  sync->mId = sync->mHashId = copy->mId;
  sync->mType = "exe";
  bool placed = false;
  if (network) {
    placed = ktaskdef::PlaceSync(job, "", *copy, sync, list);
  } else if (jobSnapshot) {
    sync->mAttributes.emplace("tdependency", snapshotDependency);
    placed = ktaskdef::PlaceSync(job, "", *copy, sync, list);
  } else {
    list.InsertTaskAtEnd(BaseGroupTask(groupId, "Hyper-V: " + sourcePath));

    auto* snapshot = new KTaskDefinition;
    snapshot->mName = "Shadow Copy";
    snapshot->mId = snapshot->mHashId = "Hyper-V snapshot_" + digest;
    snapshot->mType = "snap";
    snapshot->mAttributes.emplace("error_state", "1");
    snapshot->mUi["parent"] = groupId;
    snapshot->mCacheInfo["task_desc"] = "vss snap";
    TmpAddPrettyDefinitions(job, snapshot, false);
    list.InsertTaskAtEnd(snapshot);

    sync->mAttributes.emplace("tdependency", snapshot->mHashId);
    sync->mUi["parent"] = groupId;
    placed = ktaskdef::PlaceSync(job, "", *copy, sync, list);

    auto* release = new KTaskDefinition;
    release->mName = "Remove Shadow Copy";
    release->mId = release->mHashId = "Hyper-V unsnapshot_" + digest;
    release->mType = "unsnap";
    release->mAttributes.emplace("tdependency", snapshot->mHashId);
    release->mAttributes.emplace("error_state", "1");
    release->mUi["parent"] = groupId;
    release->mCacheInfo["task_desc"] = "vss unsnap";
    TmpAddPrettyDefinitions(job, release, false);
    list.InsertTaskAtEnd(release);
  }
  if (!placed) return true;
  if (!network && sync->mAttributes.find("subj_snap") == sync->mAttributes.end())
    sync->mAttributes.emplace("subj_snap", "master");

  bool localCopy = false;
  for (const auto& child : copy->mChildren) {
    if (!child.second || child.second->mType != "localcopy") continue;
    localCopy = ktaskdef::Text(child.second, "enabled") == "1";
    break;
  }
  if (!localCopy) sync->mName = "Hyper-V: " + sync->mName;
  TmpAddPrettyDefinitions(job, sync, false);
  return true;
}
