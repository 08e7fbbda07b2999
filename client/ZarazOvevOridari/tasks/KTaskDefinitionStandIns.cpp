// STAND-IN bodies of the builders of other task kinds (see
// KTaskBuildersStandIn.h).
#include <mutex>

#include "KCommandFramework/config/KNode.h"
#include "ZarazOvevOridari/tasks/KTaskBuildersStandIn.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "platform/dirs/KDirectories.h"

namespace taskbuilders_standin {

namespace {
std::mutex& CallMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::string>& CallLog() {
  static std::vector<std::string> calls;
  return calls;
}
}  // namespace

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(CallMutex());
  return CallLog();
}

void ClearCalls() {
  std::lock_guard<std::mutex> lock(CallMutex());
  CallLog().clear();
}

void RecordCall(const std::string& builder, const std::string& taskId) {
  std::lock_guard<std::mutex> lock(CallMutex());
  CallLog().push_back(builder + " " + taskId);
}

}  // namespace taskbuilders_standin

namespace {

const char* const kApplication = "TovriHarbor";

std::string IdOf(const KNode* node) { return node ? node->mId : std::string(); }

}  // namespace

using taskbuilders_standin::RecordCall;

bool KTaskDefinition::TmpPopulateCacheRemoval(const KNode* job, const KNode* taskNode, KTaskDefinition&,
                                              TaskDefinitions&) {
  RecordCall("TmpPopulateCacheRemoval", IdOf(taskNode));
  const std::string type = ktaskdef::Text(job, "type");
  return type == "RemoveCache" || type == "MoveCache";
}

void KTaskDefinition::TmpPopulateLocalCopy(const KNode*, const KNode* taskNode, KTaskDefinition&, TaskDefinitions&) {
  RecordCall("TmpPopulateLocalCopy", IdOf(taskNode));
}

void KTaskDefinition::AddSubfileManifestAndCacheLocation(const KNode& taskNode, KTaskDefinition& task) {
  RecordCall("AddSubfileManifestAndCacheLocation", taskNode.mId);
  auto& parameters = task.mParameters;
  const bool subfile = ktaskdef::Text(&taskNode, "subfile_enable") == "1";
  if (subfile) {
    std::string mode = "input_output";
    ktaskdef::Get(&taskNode, "subfile_mode", mode);
    parameters["subfile_mode"] = mode;
    std::string size;
    if (ktaskdef::Get(&taskNode, "subfile_min_size", size)) parameters.emplace("subfile_minsize", size);
    if (ktaskdef::Get(&taskNode, "subfile_max_size", size)) parameters.emplace("subfile_maxsize", size);
  } else {
    parameters["subfile_mode"] = "none";
  }
  std::string manifest = "input_output";
  ktaskdef::Get(&taskNode, "manifest", manifest);
  parameters["manifest_mode"] = manifest;

  std::string base;
  if (ktaskdef::Get(&taskNode, "obs_cache_location", base) && !base.empty()) {
    std::string obsolete;
    KUtilities::GetCacheDirectory(kApplication, base, obsolete);
    parameters.emplace("cache_path_obsolete", obsolete);
  }
  std::string cachePath;
  KUtilities::GetCacheDirectory(kApplication, ktaskdef::Text(&taskNode, "cache_location"), cachePath);
  parameters["cache_path"] = cachePath;
  std::string volume = ktaskdef::Text(&taskNode, "host");
  volume = volume.substr(0, volume.find('.'));
  if (!volume.empty()) parameters.emplace("cache_volume", volume);
}

void KTaskDefinition::AddCacheManagementTasks(CacheInfoMap) { RecordCall("AddCacheManagementTasks", mId); }

bool KTaskDefinition::TmpPopulateNetApp(const KNode*, const KNode* taskNode, TaskDefinitions&) {
  RecordCall("TmpPopulateNetApp", IdOf(taskNode));
  return false;
}

bool KTaskDefinition::TmpPopulateVmwareSync(const KNode*, const std::string&, const KNode* taskNode, int,
                                            TaskDefinitions&) {
  RecordCall("TmpPopulateVmwareSync", IdOf(taskNode));
  return false;
}

bool KTaskDefinition::TmpPopulateVmwareRestoreVmdkVcenter(const KNode*, const KNode* taskNode, int, TaskDefinitions&) {
  RecordCall("TmpPopulateVmwareRestoreVmdkVcenter", IdOf(taskNode));
  return false;
}

bool KTaskDefinition::TmpPopulateHypervServerInfo(const KNode*, const KNode* taskNode, TaskDefinitions&) {
  RecordCall("TmpPopulateHypervServerInfo", IdOf(taskNode));
  return true;
}

bool KTaskDefinition::TmpPopulateVmwareServerInfo(const KNode*, const KNode* taskNode, TaskDefinitions&) {
  RecordCall("TmpPopulateVmwareServerInfo", IdOf(taskNode));
  return true;
}
