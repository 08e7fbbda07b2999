#include "ZarazOvevOridari/tasks/KTaskDefinitionMount.h"

#include "KCommandFramework/config/KNode.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/crypto/KHashes.h"
#include "platform/dirs/KDirectories.h"
#include "platform/masking/KUrlMasking.h"
#include "platform/text/KTextUtilities.h"
#include "platform/uri/KUriEscaping.h"

namespace {

const char* const kScheme = "https";

// Why a description is refused, for the notice that leaves its task out.
const char* const kSourceOptionRefusal = "its source begins with \"-\"";
const char* const kTargetRefusal = "its mount point is not an absolute path";
const char* const kBlankCutRefusal =
    "a blank cuts its source, so the source's password would not reach the credentials file whole (a blank of "
    "the password is written %20)";
const char* const kQuoteCutRefusal =
    "a double quote ends its source early, so the source's password would not reach the credentials file whole "
    "(a double quote of the password is written %22, a blank %20)";

struct MountSpec {
  std::string source;
  std::string target;
  std::string type;
  // How the scan cut the source's value, when it did.
  KUtilities::ValueCut sourceCut = KUtilities::ValueCut::kWhole;
};

// The options "source", "target" and "type" of a mount description (given
// without its first character); the last of a repeated option counts. The
// source is looked at as the scan reports it: a word it skipped or cut
// right behind it, or a password read across one of its ends, cuts it.
void ExtractMountSpec(const std::string& text, MountSpec& spec) {
  KUtilities::CommandLinePairs pairs;
  KUtilities::CommandLineReport report;
  KUtilities::ParseCommandLine("-", "--", text, false, pairs, &report);
  const KUtilities::CommandLineReport::Value* source = nullptr;
  size_t index = 0;
  for (const auto& pair : pairs) {
    const KUtilities::CommandLineReport::Value& where = report.values[index++];
    if (pair.first == "source") {
      spec.source = pair.second;
      source = &where;
    } else if (pair.first == "target") {
      spec.target = pair.second;
    } else if (pair.first == "type") {
      spec.type = pair.second;
    }
  }
  if (source && !spec.source.empty())
    spec.sourceCut = KUtilities::CutOfValue(text, {source->begin, source->end}, report.gaps);
}

// Why the mount of the description is refused; empty when it is not. The
// runner hands source and mount point to the mount program: a source that
// reads as an option, or a mount point that is not absolute, would change
// what that program does; a source the description's text cuts would put a
// piece of its password on the program's command line.
std::string Refusal(const MountSpec& spec) {
  if (!spec.source.empty() && spec.source[0] == '-') return kSourceOptionRefusal;
  if (!spec.target.empty() && spec.target[0] != '/') return kTargetRefusal;
  if (spec.sourceCut == KUtilities::ValueCut::kBlank) return kBlankCutRefusal;
  if (spec.sourceCut == KUtilities::ValueCut::kQuote) return kQuoteCutRefusal;
  return std::string();
}

// The first entry of the key takes the value; added when there is none.
void SetValue(KNode& node, const std::string& key, const std::string& value) {
  auto it = node.mScalarValues.find(key);
  if (it != node.mScalarValues.end())
    it->second = value;
  else
    node.mScalarValues.emplace(key, value);
}

void AddValue(KNode& node, const std::string& key, const std::string& value) { node.mScalarValues.emplace(key, value); }

std::string FirstAttribute(const KTaskDefinition& task, const std::string& key, bool& found) {
  auto it = task.mAttributes.find(key);
  found = it != task.mAttributes.end();
  return found ? it->second : std::string();
}

// A "map" or "unmap" definition of the share (id KIND_DIGEST) in the group,
// with the mount name as its "host" and the task's mount point as "target".
KTaskDefinition* DriveTask(const std::string& kind, const std::string& digest, const std::string& taskId,
                           const std::string& mountName, const KNode* taskNode, const std::string& group) {
  auto* drive = new KTaskDefinition;
  drive->mId = kind + "_" + digest;
  drive->mHashId = taskId + "_" + drive->mId;
  drive->mType = kind;
  // The share's password goes to the job runner, never into a shown name.
  drive->mName = ktaskdef::ShownName(mountName);
  drive->mParameters["host"] = mountName;
  std::string target;
  if (ktaskdef::Get(taskNode, "mount_target", target)) drive->mParameters["target"] = target;
  drive->mUi["parent"] = group;
  return drive;
}

}  // namespace

void GenerateRemotePath(const std::string& user, const std::string& password, const std::string& host,
                        const std::string& path, std::string& url) {
  KUtilities::ComposeURI(kScheme, user, password, host, path, true, url);
}

void AppendConvertedLocalPathToPrefix(std::string& prefix, const std::string& localPath) {
  std::string converted;
  KUtilities::NativeToTovri(localPath, converted);
  KUtilities::AppendDirectory(prefix, converted, '/');
}

bool KTaskDefinition::GatherDataForNetworkMount(KNode& taskNode, KNode* localCopy, std::string* why) {
  KNode& holder = localCopy ? *localCopy : taskNode;
  const char* const key = localCopy ? "dst_path_prefix" : "path";
  auto entry = holder.mScalarValues.find(key);
  if (entry == holder.mScalarValues.end()) return true;

  MountSpec spec;
  if (!entry->second.empty()) ExtractMountSpec(entry->second.substr(1), spec);
  if (spec.source.empty() && spec.target.empty()) return true;
  const std::string refusal = Refusal(spec);
  if (!refusal.empty()) {
    if (why) *why = refusal;
    return false;
  }

  if (!localCopy)
    SetValue(taskNode, "type", "network");
  else
    AddValue(taskNode, "mount_status", "mount_needed");
  if (!spec.source.empty()) {
    entry->second = spec.source;
    if (!localCopy) {
      // The storage folder is named without a share's user and password.
      std::string destination = KUtilities::WithoutUrlUserInfo(spec.source, KUtilities::UrlExtent::kValue);
      const size_t colon = destination.find(':');
      if (colon != std::string::npos) destination.erase(colon, 1);
      AddValue(taskNode, "dst_path", destination);
    }
  } else {
    entry->second = spec.target;
  }
  if (!spec.target.empty()) AddValue(taskNode, localCopy ? "local_copy_mount" : "mount_target", spec.target);
  if (!spec.type.empty()) AddValue(taskNode, "fs", spec.type);
  return true;
}

void KTaskDefinition::MountNetworkPath(std::string path, std::string mountName, const StringList& parameters,
                                       const KNode* job, const KNode* taskNode, KTaskDefinition& task,
                                       TaskDefinitions& list) {
  KUtilities::StripTrailingPathChars(path);
  if (mountName.empty())
    mountName = path;
  else
    KUtilities::StripTrailingPathChars(mountName);
  std::string digest;
  KUtilities::ToMD5(path, digest);
  const std::string taskId = taskNode ? taskNode->mId : std::string();

  bool hasParent = false, hasGroup = false, hasDependency = false;
  auto parent = task.mUi.find("parent");
  hasParent = parent != task.mUi.end();
  const std::string exeGroup = FirstAttribute(task, "exe_group", hasGroup);
  const std::string dependency = FirstAttribute(task, "tdependency", hasDependency);

  KTaskDefinition* group = BaseGroupTask(taskId + "_group_map_" + digest, "Network Drive Sync " + ktaskdef::ShownName(mountName));
  if (hasParent) group->mUi["parent"] = parent->second;
  if (hasGroup) group->mAttributes.emplace("exe_group", exeGroup);
  list.InsertTaskAtEnd(group);

  KTaskDefinition* map = DriveTask("map", digest, taskId, mountName, taskNode, group->mHashId);
  // Mounted on the mount point it names: no source to give.
  auto target = map->mParameters.find("target");
  if (target != map->mParameters.end() && target->second == mountName) map->mParameters["host"].clear();
  std::string fs;
  if (ktaskdef::Get(taskNode, "fs", fs)) map->mParameters["fs"] = fs;
  if (hasDependency) map->mAttributes.emplace("tdependency", dependency);
  if (hasGroup) map->mAttributes.emplace("exe_group", exeGroup);

  std::string unmapSetting;
  const bool unmapSet = ktaskdef::GetZadazavArgValue("unmap", job, taskNode, "", unmapSetting);
  const bool unmap = !unmapSet || unmapSetting == "true";

  map->mCacheInfo["task_desc"] = "mount";
  TmpAddPrettyDefinitions(job, map, false);
  list.InsertTaskAtEnd(map);
  list.InsertTaskAtEnd(&task);

  if (unmap) {
    KTaskDefinition* release = DriveTask("unmap", digest, taskId, mountName, taskNode, group->mHashId);
    release->mAttributes.emplace("tdependency", map->mHashId);
    release->mAttributes.emplace("error_state", "1");
    release->mCacheInfo["task_desc"] = "umount";
    TmpAddPrettyDefinitions(job, release, false);
    list.InsertTaskAtEnd(release);
  }

  task.mUi["parent"] = group->mHashId;
  for (const std::string& name : parameters) task.mAttributes.emplace("subj_map", name);
  auto existing = task.mAttributes.find("tdependency");
  if (existing != task.mAttributes.end())
    existing->second = map->mHashId;
  else
    task.mAttributes.emplace("tdependency", map->mHashId);
}
