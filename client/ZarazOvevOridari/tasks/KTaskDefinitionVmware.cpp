// The VMware task sets: the reading of a VMware task node, the hidden
// server listing, the backup group (snapshot, configuration staging, disk
// sync, snapshot removal and clean-up per machine, and the upload of the
// change information) and the restore of a disk into a machine or into a
// local disk file.
//
// The helper tool (a Java program) and the staging script take the vSphere
// credentials on their command lines, percent-escaped, with "urlencoded"
// naming every escaped value; the job runner masks them wherever it shows a
// command line. Stored passwords are decrypted here, never written.
//
// "JavaHome" and "VMwareLibraries" name code the daemon runs: each is used
// only when it is a folder safe to run code from (owned by root or the
// daemon's user, not writable by group or others; a value that reached the
// store by another road than the checked local delivery, a Tev answer say,
// is checked here too). Otherwise notice kUnsafeHelperFolderNotice names the
// setting and its folder, and the helper's tasks are built without the
// runtime or the class path, so they fail.
#include <memory>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KNodeSecrets.h"
#include "KCommandFramework/config/KPasswordEncryption.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KSourceCache.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "platform/crypto/KHashes.h"
#include "platform/dirs/KDirectories.h"
#include "platform/filetree/KFileUtilities.h"
#include "platform/text/KTextUtilities.h"
#include "platform/uri/KUriEscaping.h"

const std::string _gVmwareWebApiVmUuidParameter = "vmuuid";
const std::string _gVmwareWebApiVmNameParameter = "vmname";

namespace {

using ktaskdef::Get;
using ktaskdef::Has;
using ktaskdef::Text;

// The helper tool's main class and its heap limit, one piece "Xmx1024M".
const char* const kMainClass = "tovriharbor.vstool.Main";
const char* const kHeapLimit = "Xmx1024M";
const char* const kHelperJar = "TovriHarbor_Vstool.jar";
const char* const kStagingScript = "VmxHelper.sh";
const char* const kSnapshotName = "Tovri_snapshot";
const char* const kDefaultQuiescing = "2";
const char* const kRawMaster = "VMWARE";

// The stored VMware passwords: salt settings of the side that stores them.
const uint32_t kStoredSaltMinimum = 13;
const uint32_t kStoredSaltExtra = 3;

// The parameters a server listing passes to the helper; a listing request
// names the server to ask and nothing else.
const char* const kListingParameters[] = {"configdir", "vspherehost", "vsphereuname", "vsphereupass"};

const char* const kLibrariesMissing = "Java and/or VMware libraries not initialized";

// "A VMware helper folder is not used": the setting, its folder.
constexpr long long kUnsafeHelperFolderNotice = 387;
const char* const kSourceFile = "KTaskDefinitionVmware";

// The folder of the setting `key` into `folder` when it is set and safe to
// run code from; empty otherwise (with the notice for an unsafe one).
bool HelperFolder(const char* key, std::string& folder) {
  folder.clear();
  if (!KConfigManager::_Get(key, folder) || folder.empty()) return false;
  if (KFileUtilities::IsSafeProgramFolder(folder)) return true;
  if (!ktaskdef::QuietNoticesActive())
    KNotice::_Fire(kUnsafeHelperFolderNotice, KNoticeOrigin(ktaskdef::ComponentId(), kSourceFile, __LINE__),
                   {key, folder});
  folder.clear();
  return false;
}

void Debug(const std::string& text) { KDEBUG_LOG(KDEBUG_V_Level, ktaskdef::ComponentId(), text); }

std::string Escaped(const std::string& value) {
  std::string out;
  KUtilities::PathComponentEscape(value, out);
  return out;
}

std::string Md5(const std::string& text) {
  std::string digest;
  KUtilities::ToMD5(text, digest);
  return digest;
}

std::string Joined(std::string path, const std::string& component) {
  KUtilities::AppendDirectory(path, component, '/');
  return path;
}

std::string Value(const KTaskDefinition::StringMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// The part of a path behind its last "/".
std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Appends ",NAME" (or NAME to an empty list).
void AddName(std::string& list, const std::string& name) { list += (list.empty() ? "" : ",") + name; }

// The vSphere connection of the parameters: host as given, user and
// password escaped as path components.
struct Connection {
  explicit Connection(const KTaskDefinition::StringMap& parameters)
      : host(Value(parameters, "vspherehost")),
        user(Escaped(Value(parameters, "vsphereuname"))),
        password(Escaped(Value(parameters, "vsphereupass"))) {}
  bool Complete() const { return !host.empty() && !user.empty() && !password.empty(); }
  std::string Address() const { return user + ":" + password + "@" + host + "/"; }
  std::string host, user, password;
};

// The stored-password decoder, keyed as the stored passwords were.
class StoredPasswords {
 public:
  StoredPasswords() {
    mDecoder.SetSaltLength(kStoredSaltMinimum, kStoredSaltExtra);
    std::string systemId;
    if (KConfigManager::_Get("system_id", systemId))
      mDecoder.SetHumanKey(systemId, KUtilities::GetInstallationKeyPhrase());
    else
      Debug("Missing system configuration");
  }
  // Empty for a text that is no stored password.
  std::string Decrypt(const std::string& text) const {
    std::string plain;
    if (!mDecoder.DecryptString(text, plain)) plain.clear();
    return plain;
  }

 private:
  KUtilities::Cryptaliser mDecoder;
};

// A helper task of a group: its display name as id, the name and the group's
// suffix as hash id, and the program with its prefixes.
KTaskDefinition* HelperTask(const std::string& name, const std::string& hashSuffix, const std::string& program,
                            const std::string& longPrefix, const std::string& group, const std::string& desc) {
  auto* task = new KTaskDefinition;
  task->mName = name;
  task->mId = name;
  task->mHashId = name + hashSuffix;
  task->mType = "exe";
  task->mParameters[""] = program;
  task->mCommand.SetPrefixes("-", longPrefix);
  task->mAttributes.emplace("param", "line");
  task->mUi["parent"] = group;
  task->mCacheInfo["task_desc"] = desc;
  return task;
}

// The helper tool's leading pieces: class path, heap limit with the main
// class, and the operations.
void JavaStart(KTaskDefinition& task, const std::string& classPath, std::initializer_list<const char*> operations) {
  task.mCommand.Append("cp", classPath, true);
  task.mCommand.Append(kHeapLimit, kMainClass, false);
  for (const char* operation : operations) task.mCommand.Append("", operation, false);
}

// The VMware parameters of a helper command line, in name order: the
// credentials escaped (their names added to `encoded`), `skipped` names
// left out, the rest as given.
void HelperParameters(KTaskDefinition& task, const KTaskDefinition::StringMap& parameters,
                      std::initializer_list<const char*> skipped, std::string& encoded) {
  for (const auto& parameter : parameters) {
    bool skip = false;
    for (const char* name : skipped) skip = skip || parameter.first == name;
    if (skip) continue;
    if (parameter.first == "vsphereuname" || parameter.first == "vsphereupass") {
      task.mCommand.Append(parameter.first, Escaped(parameter.second), true);
      AddName(encoded, parameter.first);
    } else {
      task.mCommand.Append(parameter.first, parameter.second, true);
    }
  }
}

}  // namespace

const std::string& KTaskDefinition::VmwareVmSpec::IdParameterName() const {
  return mUuid.empty() ? _gVmwareWebApiVmNameParameter : _gVmwareWebApiVmUuidParameter;
}

bool KTaskDefinition::GetVmwareParams(const KNode& taskNode, StringMap& helperParameters, VmwareVmSpecs& vmSpecs,
                                      std::string& javaExecutable, std::string& classPath, std::string& trustStore,
                                      std::string& trustStorePassword) {
  helperParameters.clear();
  vmSpecs.clear();
  javaExecutable.clear();
  classPath.clear();
  trustStore.clear();
  trustStorePassword.clear();
  const StoredPasswords passwords;

  for (const auto& child : taskNode.mChildren) {
    const KNode* node = child.second;
    if (!node) continue;
    if (node->mType == "vmware_vms") {
      std::string uuid, name, host;
      for (const auto& pair : node->mScalarValues) {
        if (pair.first == "vm_uuid") uuid = pair.second;
        if (pair.first == "vm_name") name = pair.second;
        if (pair.first == "host") host = pair.second;
      }
      if (!uuid.empty() || !name.empty()) vmSpecs.emplace_back(uuid, name, host);
      continue;
    }
    if (node->mType != "vmware_sync") continue;

    std::string host, user, password;
    bool configDirectory = false;
    for (const auto& pair : node->mScalarValues) {
      if (pair.first == "vm_uuid") {
        vmSpecs.emplace_back(pair.second, "", "");
      } else if (pair.first == "vm_name") {
        vmSpecs.emplace_back("", pair.second, "");
      } else if (pair.first == "vspherehost") {
        host = pair.second;
      } else if (pair.first == "vsphereuname") {
        user = pair.second;
      } else if (pair.first == "vsphereupass") {
        password = knodesecrets::Clear(pair.first, pair.second);
      } else {
        helperParameters.insert(pair);
        configDirectory = configDirectory || pair.first == "configdir";
      }
    }
    if (user.empty() || password.empty()) {
      KConfigManager::StringList ids;
      KConfigManager::_GetAllNodes("VMwareCredentials", ids);
      for (const std::string& id : ids) {
        std::string storedHost, storedUser, storedPassword;
        KConfigManager::_GetNodeScalarValue({id}, "hostname", storedHost);
        if (host.empty()) host = storedHost;
        if (storedHost != host) continue;
        KConfigManager::_GetNodeScalarValue({id}, "uname", storedUser);
        if (!user.empty() && user != storedUser) continue;
        if (user.empty()) user = storedUser;
        if (KConfigManager::_GetNodeScalarValue({id}, "upass", storedPassword) && !storedPassword.empty())
          password = passwords.Decrypt(storedPassword);
        break;
      }
    }
    helperParameters.emplace("vspherehost", host);
    helperParameters.emplace("vsphereuname", user);
    helperParameters.emplace("vsphereupass", password);
    if (!configDirectory) helperParameters.emplace("configdir", "/");

    std::string value;
    javaExecutable.clear();
    if (HelperFolder("JavaHome", value)) {
      KUtilities::AppendDirectory(value, "bin", '/');
      KUtilities::AppendDirectory(value, "java", '/');
      javaExecutable = value;
    }
    value.clear();
    classPath.clear();
    if (HelperFolder("VMwareLibraries", value)) {
      std::string application;
      KUtilities::GetExecutableDirectory(application);
      classPath = Joined(application, kHelperJar) + ":" + Joined(value, "vim25.jar") + ":" +
                  Joined(value, "wssamples.jar");
    }
    value.clear();
    KConfigManager::_Get("VMwareCertsPassword", value);
    trustStorePassword = passwords.Decrypt(value);
    trustStore.clear();
    KConfigManager::_Get("VMwareCertificates", trustStore);
  }
  return !vmSpecs.empty();
}

bool KTaskDefinition::TmpPopulateVmwareServerInfo(const KNode*, const KNode* taskNode, TaskDefinitions& list) {
  StringMap parameters;
  VmwareVmSpecs machines;
  std::string java, classPath, trustStore, trustPassword;
  if (taskNode) GetVmwareParams(*taskNode, parameters, machines, java, classPath, trustStore, trustPassword);
  if (java.empty() || classPath.empty()) Debug(kLibrariesMissing);

  auto* task = new KTaskDefinition;
  task->mName = task->mId = task->mHashId = "VMware Server Info";
  task->mType = "exe";
  task->mTev["no_job_id"] = "true";
  task->mTev[_gStatSuppression] = "true";
  task->mUi["visible"] = "false";
  task->mCacheInfo["task_desc"] = "vmware informational";
  task->mParameters[""] = java;
  task->mCommand.SetPrefixes("-", "-");
  JavaStart(*task, classPath, {"hello", "listvms", "liststores"});
  task->mCommand.Append("verbose", "", false);
  if (!trustStore.empty()) {
    task->mCommand.Append("truststore", trustStore, true);
    task->mCommand.Append("trusthost", "", false);
  }
  // A listing request may carry any field: only the connection reaches the
  // helper, so a request cannot choose the helper's trust store or files.
  for (auto it = parameters.begin(); it != parameters.end();) {
    bool listed = false;
    for (const char* name : kListingParameters) listed = listed || it->first == name;
    if (listed) {
      ++it;
      continue;
    }
    Debug("VMware server info: parameter not passed to the helper: " + KUtilities::EscapeStringForPrinting(it->first));
    it = parameters.erase(it);
  }
  std::string encoded;
  HelperParameters(*task, parameters, {}, encoded);
  if (!encoded.empty()) task->mCommand.Append("urlencoded", encoded, false);
  task->mAttributes.emplace("param", "line");
  task->mAttributes.emplace("stdio", "vmserver");
  list.InsertTaskAtEnd(task);
  return true;
}

bool KTaskDefinition::TmpPopulateVmwareSync(const KNode* job, const std::string& suffix, const KNode* taskNode,
                                            int order, TaskDefinitions& list) {
  if (!taskNode) return false;
  StringMap parameters;
  VmwareVmSpecs machines;
  std::string java, classPath, trustStore, trustPassword;
  if (!GetVmwareParams(*taskNode, parameters, machines, java, classPath, trustStore, trustPassword) ||
      machines.empty())
    return false;
  if (java.empty() || classPath.empty()) Debug(kLibrariesMissing);

  std::string scripts;
  KUtilities::GetScriptsDirectory(scripts);
  const std::string script = Joined(scripts, kStagingScript);
  std::string cachePath, cacheHost, refusal;
  if (!ExtractCacheLocation(taskNode, true, cachePath, cacheHost, &refusal)) {
    ktaskdef::NoticeTaskNotPlanned(job ? job->mId : std::string(), taskNode->mId, refusal, __LINE__);
    return false;
  }
  // Names only: planning makes no folder.
  const KSourceCache cache(cachePath, "", cacheHost, kRawMaster, "", "", KSourceCache::kNamesOnly);
  const std::string changes = cache.ChangesLocation();
  const std::string staging = cache.VmxStagingLocation();
  const std::string groupId = "group_vmware_" + KUtilities::KIntToString(order);
  const std::string hashSuffix = "_" + Md5(groupId);

  const Connection connection(parameters);
  const std::string quiescing = parameters.count("unquiescedafter") ? parameters["unquiescedafter"] : kDefaultQuiescing;
  const bool changeTracking = Value(parameters, "changetracking") != "1";

  list.InsertTaskAtEnd(BaseGroupTask(groupId, "VMware Backup"));
  bool tracked = false;
  for (const VmwareVmSpec& machine : machines) {
    if (!machine.Suitable()) {
      Debug("Sync task with unidentified VMware VM missing both UUID and name");
      continue;
    }
    const std::string& visible = machine.VisibleIdValue();
    const std::string& vmId = machine.IdParameterValue();

    KTaskDefinition* snapshot =
        HelperTask("Snapshot " + visible, hashSuffix, java, "-", groupId, "vmware snap");
    JavaStart(*snapshot, classPath, {"removesnap", "createsnap"});
    if (!trustStore.empty()) {
      snapshot->mCommand.Append("", "listcertfinger", false);
      snapshot->mCommand.Append("truststore", trustStore, true);
    }
    snapshot->mCommand.Append(machine.IdParameterName(), vmId, true);
    snapshot->mCommand.Append("snapname", kSnapshotName, false);
    std::string encoded = "trustpass";
    HelperParameters(*snapshot, parameters, {"changetracking", "unquiescedafter"}, encoded);
    snapshot->mCommand.Append("unquiescedafter", quiescing, false);
    // "urlencoded" names it, so the trust-store password is escaped too.
    snapshot->mCommand.Append("trustpass", Escaped(trustPassword), true);
    snapshot->mCommand.Append("urlencoded", encoded, false);
    snapshot->mCommand.Append("allsnap", "", false);
    snapshot->mCommand.Append("show", "", false);
    if (!connection.host.empty()) snapshot->mCommand.Append("echo", "Vcenter host=" + connection.host, true);
    snapshot->mCommand.Append("echo", "Config staging=" + staging, true);
    if (changeTracking) {
      snapshot->mCommand.Append("changeout", Joined(Joined(changes, connection.host), vmId), true);
      snapshot->mAttributes.emplace("vmware_changeid", "changeid");
      tracked = true;
    }
    snapshot->mAttributes.emplace("stdio", "vmsnap");
    TmpAddPrettyDefinitions(job, snapshot, false);
    list.InsertTaskAtEnd(snapshot);

    KTaskDefinition* stage = HelperTask("Configuration " + visible, hashSuffix, script, "--", groupId, "vmware config");
    stage->mCommand.Append("operation", "prep", false);
    stage->mCommand.Append("stage", staging, true);
    stage->mCommand.Append("srcbase", "https://" + connection.Address(), true);
    stage->mAttributes.emplace("tdependency", snapshot->mHashId);
    stage->mAttributes.emplace("stdio", "generic");
    TmpAddPrettyDefinitions(job, stage, false);
    list.InsertTaskAtEnd(stage);
    snapshot->mAttributes.emplace("taskmod_id_s1", stage->mHashId);

    auto node = ktaskdef::MachineSyncNode(*taskNode, kRawMaster, machine.mHost);
    const ktaskdef::MachineSync names{visible, groupId, vmId, snapshot->mHashId, "vmware_sync"};
    if (KTaskDefinition* sync = ktaskdef::PlaceMachineSync(job, suffix, *node, names, list)) {
      if (!changes.empty()) sync->mCommand.Append("change_list", changes, true);
      if (connection.Complete())
        sync->mAttributes.emplace("fixed_param_mod", "multi_master,vmdk://" + connection.Address());
      sync->mAttributes.emplace("encrypt_uri", "multi_master,,master_password");
      TmpAddPrettyDefinitions(job, sync, false);
      snapshot->mAttributes.emplace("taskmod_id", sync->mHashId);
    }

    KTaskDefinition* remove =
        HelperTask("Remove snapshot " + visible, hashSuffix, java, "-", groupId, "vmware unsnap");
    JavaStart(*remove, classPath, {"removesnap"});
    if (!trustStore.empty()) remove->mCommand.Append("truststore", trustStore, true);
    remove->mCommand.Append(machine.IdParameterName(), vmId, true);
    remove->mCommand.Append("snapname", kSnapshotName, false);
    std::string removalEncoded;
    HelperParameters(*remove, parameters, {"changetracking", "unquiescedafter"}, removalEncoded);
    if (!removalEncoded.empty()) remove->mCommand.Append("urlencoded", removalEncoded, false);
    remove->mAttributes.emplace("tdependency", snapshot->mHashId);
    TmpAddPrettyDefinitions(job, remove, false);
    list.InsertTaskAtEnd(remove);

    KTaskDefinition* clean =
        HelperTask("Configuration clean " + visible, hashSuffix, script, "--", groupId, "vmware config");
    clean->mCommand.Append("operation", "clean", false);
    clean->mCommand.Append("stage", staging, true);
    clean->mAttributes.emplace("tdependency", snapshot->mHashId);
    clean->mAttributes.emplace("stdio", "generic");
    TmpAddPrettyDefinitions(job, clean, false);
    list.InsertTaskAtEnd(clean);
  }

  if (tracked) {
    KNode node("Change Tracking");
    node.mType = "tasks";
    std::string host;
    if (Get(taskNode, "host", host)) node.mScalarValues.emplace("host", host);
    node.mScalarValues.emplace("path", changes);
    node.mScalarValues.emplace("dst_path", Joined("CHANGETRACK", kRawMaster));
    node.mScalarValues.emplace("deletion_policy", "delete");
    node.mScalarValues.emplace("type", "klocal");
    node.mScalarValues.emplace("manifest", "none");
    node.mScalarValues.emplace("subfile_enable", "0");
    node.mScalarValues.emplace("vss_snap", "0");
    auto* upload = new KTaskDefinition;
    upload->mName = upload->mId = node.mId;
    upload->mType = "exe";
    upload->mUi["parent"] = groupId;
    if (ktaskdef::PlaceSync(job, "", node, upload, list)) TmpAddPrettyDefinitions(job, upload, false);
  }
  return true;
}

bool KTaskDefinition::TmpPopulateVmwareRestoreVmdkVcenter(const KNode* job, const KNode* taskNode, int order,
                                                          TaskDefinitions& list) {
  if (!taskNode) return false;
  StringMap parameters;
  VmwareVmSpecs machines;
  std::string java, classPath, trustStore, trustPassword;
  if (!GetVmwareParams(*taskNode, parameters, machines, java, classPath, trustStore, trustPassword) ||
      machines.empty())
    return TmpPopulateVmwareRestoreVmdkLocal(job, taskNode, order, list);
  if (java.empty() || classPath.empty()) Debug(kLibrariesMissing);

  const std::string groupId = "group_vmware_" + KUtilities::KIntToString(order);
  const std::string hashSuffix = "_" + Md5(groupId);
  list.InsertTaskAtEnd(BaseGroupTask(groupId, "VMware Restore"));
  if (machines.size() > 1) Debug("VMware restore task specifies multiple target VMs. Selecting only the first.");
  const VmwareVmSpec& machine = machines.front();
  const std::string& visible = machine.VisibleIdValue();
  const std::string& vmId = machine.IdParameterValue();
  std::string path;
  const std::string diskFile = Get(taskNode, "path", path) ? FileName(path) : std::string();

  KTaskDefinition* prepare =
      HelperTask("Prepare " + visible, hashSuffix, java, "-", groupId, "vmware informational");
  JavaStart(*prepare, classPath, {"listvm"});
  if (!trustStore.empty()) {
    prepare->mCommand.Append("", "listcertfinger", false);
    prepare->mCommand.Append("truststore", trustStore, true);
  }
  prepare->mCommand.Append(machine.IdParameterName(), vmId, true);
  std::string encoded = "trustpass";
  HelperParameters(*prepare, parameters, {}, encoded);
  prepare->mCommand.Append("trustpass", Escaped(trustPassword), true);
  prepare->mCommand.Append("urlencoded", encoded, false);
  const std::string storeName = Value(parameters, "storename");
  if (!storeName.empty()) prepare->mCommand.Append("echo", "storename=" + storeName, true);
  if (!diskFile.empty()) prepare->mCommand.Append("echo", "filename=" + diskFile, true);
  prepare->mAttributes.emplace("stdio", "vmrestinfo");
  TmpAddPrettyDefinitions(job, prepare, false);
  list.InsertTaskAtEnd(prepare);

  KTaskDefinition* create = nullptr;
  if (parameters.count("disksize")) {
    const std::string name = std::string("Create disk") + (diskFile.empty() ? "" : " for " + diskFile) + " on " + visible;
    create = HelperTask(name, hashSuffix, java, "-", groupId, "vmware create disk");
    JavaStart(*create, classPath, {"createdisk"});
    if (!trustStore.empty()) create->mCommand.Append("truststore", trustStore, true);
    create->mCommand.Append(machine.IdParameterName(), vmId, true);
    std::string createEncoded = "trustpass";
    HelperParameters(*create, parameters, {}, createEncoded);
    create->mCommand.Append("trustpass", Escaped(trustPassword), true);
    create->mCommand.Append("urlencoded", createEncoded, false);
    create->mAttributes.emplace("tdependency", prepare->mHashId);
    create->mAttributes.emplace("stdio", "vmdisk");
    TmpAddPrettyDefinitions(job, create, false);
    list.InsertTaskAtEnd(create);
    prepare->mAttributes.emplace("taskmod_id", create->mHashId);
  }

  auto node = ktaskdef::MachineSyncNode(*taskNode, kRawMaster, machine.mHost);
  auto* restore = new KTaskDefinition;
  restore->mName = restore->mId = restore->mHashId = diskFile + " to " + visible;
  restore->mType = "exe";
  restore->mUi["parent"] = groupId;
  restore->mAttributes.emplace("tdependency", prepare->mHashId);
  if (create) restore->mAttributes.emplace("tdependency", create->mHashId);
  if (ktaskdef::PlaceSync(job, "", *node, restore, list)) {
    restore->mId = vmId;
    restore->mDataId = GenerateDataId("vmware_restore_vmdk", vmId);
    const Connection connection(parameters);
    if (connection.Complete()) restore->mAttributes.emplace("fixed_param_mod", "slave,vmdk://" + connection.Address());
    TmpAddPrettyDefinitions(job, restore, false);
    prepare->mAttributes.emplace("taskmod_id", restore->mHashId);
  }
  return true;
}

bool KTaskDefinition::TmpPopulateVmwareRestoreVmdkLocal(const KNode* job, const KNode* taskNode, int,
                                                        TaskDefinitions& list) {
  if (!taskNode) return false;
  std::string path, destination;
  if (!Get(taskNode, "path", path)) {
    Debug("VMware local restore task missing source path");
    return false;
  }
  if (!Get(taskNode, "dst_path", destination)) {
    Debug("VMware local restore task missing destination path");
    return false;
  }
  auto* restore = new KTaskDefinition;
  KNode node(*taskNode);
  node.mType = "tasks";
  node.mScalarValues.emplace("vss_snap", "0");
  restore->mName = restore->mId = restore->mHashId = FileName(path);
  restore->mType = "exe";
  if (!ktaskdef::PlaceSync(job, "", node, restore, list)) return false;
  std::string escaped;
  KUtilities::PathEscape(destination, escaped);
  restore->mParameters["slave"] = "vmdk://localhost/?diskPath=" + escaped;
  TmpAddPrettyDefinitions(job, restore, false);
  return true;
}
