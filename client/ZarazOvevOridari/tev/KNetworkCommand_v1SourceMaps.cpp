// Job nodes from the flat keys of a configuration answer (JSON or key=value
// answers carry at most one sync job and one restore job this way): a "job"
// node per job, a "schedule" child "1" for the sync job, and one "tasks"
// child per source path, named by the path's digest, its "order" the path's
// position in the answer.
#include "KCommandFramework/config/KNode.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/crypto/KHashes.h"

namespace {

using Data = KCommandObject::DataMap;

struct Copy {
  const char* node;    // the node's key
  const char* answer;  // the answer's key
};

const Copy kSyncValues[] = {
    {"host", "sync_dst_host"}, {"dst_prefix", "sync_dst_prefix"}, {"pass", "sync_pass"}, {"user", "sync_user"}};
const Copy kRestoreValues[] = {
    {"host", "restore_src_host"}, {"path", "restore_dst_path"}, {"pass", "restore_pass"}, {"user", "restore_user"}};
// Shared by both jobs.
const Copy kJobValues[] = {{"ts", "ts_modified"},
                           {"bandwidth", "bandwidth"},
                           {"proxy_server", "proxy_server"},
                           {"proxy_authscheme", "proxy_authscheme"},
                           {"zadazav_args", "zadazav_args"}};
const char* const kScheduleKeys[] = {"scheduleversion", "urgency",    "starttime",  "interval",    "startminute",
                                     "daysofmonth",     "daysofweek", "hoursofday", "minutesofhour"};

// The first value of the answer's key onto the node (when present).
void CopyFirst(const Data& answer, const char* from, const char* to, KNode& node) {
  auto found = answer.find(from);
  if (found != answer.end()) node.mScalarValues.emplace(to, found->second);
}

template <size_t N>
void CopyAll(const Data& answer, const Copy (&table)[N], KNode& node) {
  for (const Copy& copy : table) CopyFirst(answer, copy.answer, copy.node, node);
}

KNode* NewNode(const std::string& id, const char* type) {
  auto* node = new KNode(id);
  node->mType = type;
  return node;
}

// One task per value of `pathKey`, in the answer's order; a path given twice
// keeps only its later task (the earlier is replaced, positions stay).
void AddTasks(const Data& answer, const char* pathKey, const std::string* prefix, KNode& job) {
  int order = 0;
  auto range = answer.equal_range(pathKey);
  for (auto it = range.first; it != range.second; ++it) {
    std::string hash;
    KUtilities::HashString(it->second, hash);
    KNode* task = NewNode(hash, "tasks");
    if (prefix) task->mScalarValues.emplace("prefix", *prefix);
    task->mScalarValues.emplace("path", it->second);
    task->mScalarValues.emplace("order", std::to_string(order++));
    job.AddChild(hash, task);
  }
}

}  // namespace

void KNetworkCommand_v1::CreateSourceMaps(KCommandObject& answer) {
  const Data& data = answer.mData;
  auto syncId = data.find("sync_schedule_id");
  if (syncId != data.end()) {
    KNode* job = NewNode(syncId->second, "job");
    CopyAll(data, kSyncValues, *job);
    KNode* schedule = NewNode("1", "schedule");
    job->AddChild(schedule->mId, schedule);
    for (const char* key : kScheduleKeys) CopyFirst(data, key, key, *schedule);
    CopyAll(data, kJobValues, *job);
    job->mScalarValues.emplace("type", "sync");
    AddTasks(data, "sync_src_path", nullptr, *job);
    answer.mNodes.emplace("job", job);
  }
  auto restoreId = data.find("restore_id");
  if (restoreId != data.end()) {
    KNode* job = NewNode(restoreId->second, "job");
    CopyAll(data, kRestoreValues, *job);
    CopyAll(data, kJobValues, *job);
    job->mScalarValues.emplace("type", "restore");
    auto prefix = data.find("restore_src_prefix");
    AddTasks(data, "restore_src_path", prefix != data.end() ? &prefix->second : nullptr, *job);
    answer.mNodes.emplace("job", job);
  }
}
