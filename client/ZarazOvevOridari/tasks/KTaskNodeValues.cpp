#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"

#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KNodeSecrets.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/masking/KUrlMasking.h"

namespace ktaskdef {

const char* const kComponent = "KJobManager";

namespace {
// The source name the notices show.
const char* const kSourceFile = "KJobManager";

// The engine-argument lookup: the key's first value unless it is "-1".
const char* const kUnset = "-1";

bool SetValue(const KNode* node, const std::string& key, std::string& out) {
  if (!node) return false;
  auto it = node->mScalarValues.find(key);
  if (it == node->mScalarValues.end() || it->second == kUnset) return false;
  out = it->second;
  return true;
}

bool HasItem(const std::string& text, char separator, const std::string& word) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end - start == word.size() && text.compare(start, end - start, word) == 0) return true;
    start = end + 1;
  }
  return false;
}
}  // namespace

bool Has(const KNode* node, const std::string& key) { return node && node->mScalarValues.count(key) != 0; }

bool Get(const KNode* node, const std::string& key, std::string& out) {
  if (!node) return false;
  auto it = node->mScalarValues.find(key);
  if (it == node->mScalarValues.end()) return false;
  out = knodesecrets::Clear(key, it->second);
  return true;
}

std::string Text(const KNode* node, const std::string& key) {
  std::string value;
  Get(node, key, value);
  return value;
}

std::string ShownName(const std::string& name) {
  return KUtilities::WithUrlPasswordsMasked(name, KUtilities::UrlExtent::kValue, "XXX");
}

bool GetZadazavArgValue(const std::string& setting, const KNode* job, const KNode* task,
                        const std::string& separator, std::string& value) {
  value.clear();
  bool found = SetValue(task, setting, value);
  std::string jobValue;
  if ((!separator.empty() || !found) && SetValue(job, setting, jobValue)) {
    if (!value.empty() && !separator.empty()) value.insert(value.begin(), separator[0]);
    value.insert(0, jobValue);
    found = true;
  }
  if (separator.size() > 1) return !value.empty() && HasItem(value, separator[0], separator.substr(1));
  return found;
}

std::unique_ptr<KNode> MachineSyncNode(const KNode& source, const std::string& rawMaster, const std::string& vmHost) {
  auto copy = std::make_unique<KNode>(source);
  copy->mType = "tasks";
  copy->mScalarValues.emplace("vss_snap", "0");
  copy->mScalarValues.emplace("path", rawMaster);
  copy->mScalarValues.emplace("dst_path", rawMaster);
  if (!vmHost.empty()) {
    copy->mScalarValues.erase("host");
    copy->mScalarValues.emplace("host", vmHost);
  }
  return copy;
}

bool RestorePointDataId(const KNode* job, const std::string& vmId, std::string& dataId) {
  if (!job) return false;
  for (const auto& child : job->mChildren) {
    const KNode* volumes = child.second;
    if (!volumes || volumes->mType != "postsync_snapshot_volumes") continue;
    for (const auto& entry : volumes->mChildren) {
      if (!entry.second) continue;
      std::string candidate;
      bool match = false;
      for (const auto& pair : entry.second->mScalarValues) {
        if (pair.first == "data_id") {
          candidate = pair.second;
        } else if (pair.first == "task_id") {
          if (pair.second == vmId)
            match = true;
          else
            candidate.clear();
        }
      }
      if (match) {
        dataId = candidate;
        return true;
      }
    }
    return false;
  }
  return false;
}

short ComponentId() {
  static const short id = KEventPublisher::_FindOrCreateComponent(kComponent);
  return id;
}

namespace {
thread_local int tQuietDepth = 0;
}  // namespace

QuietNotices::QuietNotices() { ++tQuietDepth; }
QuietNotices::~QuietNotices() { --tQuietDepth; }
bool QuietNoticesActive() { return tQuietDepth > 0; }

void NoticeTaskNotPlanned(const std::string& jobId, const std::string& taskId, const std::string& why, int line) {
  if (QuietNoticesActive()) return;
  KNotice::_Fire(kTaskNotPlannedNotice, KNoticeOrigin(ComponentId(), kSourceFile, line), {jobId, taskId, why});
}

bool PlaceSync(const KNode* job, const std::string& suffix, const KNode& node, KTaskDefinition*& task,
               KTaskDefinition::TaskDefinitions& list) {
  KTaskDefinition::TmpPopulateTaskDefinition(job, suffix, &node, *task, list, false);
  if (list.Contains(task)) return true;
  delete task;
  task = nullptr;
  return false;
}

KTaskDefinition* PlaceMachineSync(const KNode* job, const std::string& suffix, const KNode& node,
                                  const MachineSync& names, KTaskDefinition::TaskDefinitions& list) {
  auto* sync = new KTaskDefinition;
  sync->mName = sync->mId = sync->mHashId = names.mName;
  sync->mType = "exe";
  sync->mUi["parent"] = names.mGroupId;
  sync->mAttributes.emplace("tdependency", names.mAfter);
  sync->mCacheInfo["cache_id_add"] = names.mVmId;
  if (!PlaceSync(job, suffix, node, sync, list)) return nullptr;
  sync->mCacheInfo.erase("cache_id_add");
  sync->mId = names.mVmId;
  std::string dataId;
  if (RestorePointDataId(job, names.mVmId, dataId)) sync->mDataId = dataId;
  if (sync->mDataId.empty()) sync->mDataId = KTaskDefinition::GenerateDataId(names.mDataIdKind, names.mVmId);
  return sync;
}

}  // namespace ktaskdef
