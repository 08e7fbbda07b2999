// KJobManager: restore-point requests to Tev after a job's sync tasks, and
// Tev's answers handed to the running job.
#include <boost/property_tree/ptree.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/json/KJson.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "platform/text/KTextUtilities.h"
#include "platform/uri/KUriEscaping.h"
#include "platform/uri/KUrlDataPath.h"

using boost::property_tree::ptree;

namespace {

const char* const kNoData = "No data uploaded; restore point not created";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Value(const std::map<std::string, std::string>& map, const char* key, bool* found = nullptr) {
  auto it = map.find(key);
  if (found) *found = it != map.end();
  return it == map.end() ? std::string() : it->second;
}

std::string Field(const KCommandObject& command, const char* key, bool* found = nullptr) {
  auto it = command.mData.find(key);
  if (found) *found = it != command.mData.end();
  return it == command.mData.end() ? std::string() : it->second;
}

// One source entry of the request.
ptree SourceEntry(const KTask& task, const std::string& properties, const std::string& prefix) {
  ptree entry;
  std::string sourceType, description;
  size_t start = 0;
  while (start <= properties.size()) {
    size_t end = properties.find(',', start);
    if (end == std::string::npos) end = properties.size();
    const std::string element = properties.substr(start, end - start);
    start = end + 1;
    const size_t colon = element.find(':');
    if (element.empty() || colon == std::string::npos) continue;
    const std::string name = Trim(element.substr(0, colon)), value = Trim(element.substr(colon + 1));
    if (name == "data_description") {
      description = value;
      continue;
    }
    if (name == "data_id") continue;
    if (name == "task_type_id") sourceType = KTaskDefinition::GetTaskTypeFromId(value);
    entry.put(ptree::path_type(name, '\0'), value);
  }
  entry.put(ptree::path_type("data_id", '\0'), task.mDataId);

  bool hasLocation = false;
  std::string location = Value(task.mCacheInfo, "data_location", &hasLocation);
  if (!hasLocation) KUtilities::UrlDataPath(Value(task.mParameters, "slave"), location);
  const size_t at = location.find(prefix);
  if (at != std::string::npos) {
    location = location.substr(at);
    bool hasKind = false;
    const std::string kind = Value(task.mCacheInfo, "dst_fsobj_type", &hasKind);
    if (hasKind) {
      if (kind != "file" && !location.empty() && location.back() != '/') location += '/';
      if (kind == "file" && !location.empty() && location.back() == '/') location.pop_back();
    }
    entry.put(ptree::path_type("data_location", '\0'), location);
  }

  bool has = false;
  if (sourceType == "sqlserver") {
    const std::string instance = Value(task.mCacheInfo, "sql_instance", &has);
    if (has) description += " " + instance;
  } else if (sourceType == "hyperv" || sourceType == "netapp" || sourceType == "datavolume") {
    const std::string path = Value(task.mCacheInfo, "path", &has);
    if (has) description = path;
    if (sourceType == "datavolume" && !description.empty() && description.back() == ':') description.pop_back();
  } else if ((sourceType == "hyperv_sync" || sourceType == "vmware_sync") && description.empty()) {
    description = location;
  }
  std::string utf8, escaped, back;
  KUtilities::KstringToUtf8(description, utf8);
  KUtilities::PathEscape(utf8, escaped);
  KUtilities::Utf8ToKstring(escaped, back);
  entry.put(ptree::path_type("data_description", '\0'), back);
  const int32_t error = task.mStatus.mErrorState;
  entry.put("severity", error == 2 ? "ERROR" : error == 1 ? "WARNING" : "SUCCESS");
  const std::string bucket = Value(task.mCacheInfo, "task_stats_bucket_id");
  if (!bucket.empty()) entry.put("task_stats_bucket_id", bucket);
  return entry;
}

}  // namespace

bool KJobManager::HandleTevSnapshot(const KCommandObject& command) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  auto job = mTaskTable.find(Field(command, "job_hashid"));
  if (!command.mData.count("job_hashid") || job == mTaskTable.end()) {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), "TEV Snapshot has no reference to the job");
    return false;
  }
  auto snap = mTaskTable.find(Field(command, "task_hashid"));
  if (!command.mData.count("task_hashid") || snap == mTaskTable.end()) {
    KDEBUG_LOG(KDEBUG_V_Level, _Component(), "TEV Snapshot has no reference to the snapshot task");
    return false;
  }
  bool hasRetry = false;
  const std::string retry = Field(command, "retry_attempt", &hasRetry);
  const KTask& task = *snap->second;
  bool hasPrefix = false;
  const std::string prefix = Value(task.mCacheInfo, "dst_prefix", &hasPrefix);
  if (!hasPrefix) return false;

  std::map<std::string, ptree> byKind;
  for (const auto& source : task.mAttributes) {
    std::list<TaskPointer> matching;
    for (const TaskPointer& child : job->second->mChildren)
      if (child->mId == source.second) matching.push_back(child);
    if (matching.empty()) continue;
    const std::string properties = Value(task.mParameters, source.second.c_str());
    for (const TaskPointer& child : matching) {
      if (Value(child->mCacheInfo, "type") != "tasks" || child->mDataId.empty() || !child->mParameters.count("slave"))
        continue;
      KTaskStatus status;
      if (!_GetTaskStatus(child->mHashId, status) || status.mState != KTASK_COMPLETED) continue;
      if (status.mErrorState == 2 && BytesUploadedByStats(status.mStats) == 0) continue;
      byKind[source.first].push_back(std::make_pair("", SourceEntry(*child, properties, prefix)));
    }
  }
  const std::string jobHashId = job->second->mHashId;
  ptree body;
  body.put("job_id", jobHashId.substr(0, 36));
  body.put("job_hashid", jobHashId);
  body.put("task_hashid", task.mHashId);
  body.put("retry_attempt", hasRetry && retry != "0" ? "true" : "false");
  ptree volumes;
  for (auto& kind : byKind) volumes.add_child(ptree::path_type(kind.first, '\0'), kind.second);
  body.add_child("postsync_snapshot_volumes", volumes);
  std::string json;
  if (byKind.empty() || !KJson::_Serialize(body, json)) {
    Kcheduler::_HandleTevSnapshotResult(jobHashId, task.mHashId, KErrorState::KERROR_WARNINGS, "", kNoData);
    return true;
  }
  KDEBUG_LOG(KDEBUG_V_Level, _Component(), "JSON to TEV Snapshot: " + json);
  KCommandObject network("snap_tev_tasks_network");
  network.mData.emplace("job_id", jobHashId.substr(0, 36));
  network.mData.emplace("job_hashid", jobHashId);
  network.mData.emplace("task_hashid", task.mHashId);
  network.mData.emplace("postsync_snapshot_volumes", json);
  bool hasTimeout = false;
  const std::string timeout = Field(command, "timeout_sec", &hasTimeout);
  if (hasTimeout) network.mData.emplace("timeout_sec", timeout);
  KCommandProcessor::_Process(network);
  return true;
}

bool KJobManager::HandleTevSnapshotResponse(const KCommandObject& command) {
  bool has = false;
  std::string status = Field(command, "status", &has);
  if (!has) status = "FAILURE";
  std::string code = Field(command, "code"), message = Field(command, "message");
  if (code == "null") code.clear();
  if (message == "null") message.clear();
  KErrorState error = KErrorState::KERROR_ERRORS;
  if (status == "SUCCESS" && (code.empty() || code == "0"))
    error = message.empty() ? KErrorState::KERROR_NONE : KErrorState::KERROR_WARNINGS;
  Kcheduler::_HandleTevSnapshotResult(Field(command, "job_hashid"), Field(command, "task_hashid"), error, code,
                                      message);
  return true;
}
