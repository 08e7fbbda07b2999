#include "ZarazOvevOridari/jobmanager/KTask.h"

#include <map>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "platform/text/KTextUtilities.h"

namespace {

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

std::string First(const KNode& node, const std::string& key, bool& found) {
  auto it = node.mScalarValues.find(key);
  found = it != node.mScalarValues.end();
  return found ? it->second : std::string();
}

void ReadText(const KNode& node, const char* key, std::string& field) {
  bool found = false;
  std::string value = First(node, key, found);
  if (found) field = value;
}

template <class Number>
void ReadNumber(const KNode& node, const char* key, Number& field) {
  bool found = false;
  std::string value = First(node, key, found);
  if (found) field = static_cast<Number>(KUtilities::KStringToLL(value));
}

KNode* MapNode(const std::string& name, const KTask::StringMap& values) {
  KNode* child = new KNode(name);
  child->mType = name;
  for (const auto& entry : values) child->mScalarValues.emplace(entry.first, entry.second);
  return child;
}

const KNode* Child(const KNode& node, const char* name) {
  auto it = node.mChildren.find(name);
  return it == node.mChildren.end() ? nullptr : it->second;
}

// Inserts the child's values; keys already held keep their values.
void MergeMap(const KNode& node, const char* name, KTask::StringMap& into) {
  if (const KNode* child = Child(node, name))
    for (const auto& entry : child->mScalarValues) into.insert(entry);
}

}  // namespace

KTask::KTask(const std::string& id) : mId(id) { mCommand.SetPrefixes("-", "--"); }

KTask::KTask(const std::string& id, const std::string& type, const std::string& hashId)
    : mId(id), mHashId(hashId), mType(type) {
  mCommand.SetPrefixes("-", "--");
}

KTask::~KTask() {
  if (mKeepRecord || mHashId.empty()) return;
  // Only a record that was stored has a group file to rewrite: a configuration
  // change drops thousands of records that never ran.
  std::string type;
  if (KConfigManager::_GetNodeType({GetId()}, type))
    KConfigManager::_EraseNodeOfType(GetId(), RecordType(), kStatsGroup);
}

std::string KTask::GetId() { return mHashId.empty() ? mId : kIdPrefix + mHashId; }

void KTask::Init(const KTaskDefinition* definition) {
  mId = definition->mId;
  mHashId = definition->mHashId;
  mDataId = definition->mDataId;
  mName = definition->mName;
  mType = definition->mType;
  mDefinitions = definition->mDefinitions;
  mAttributes = definition->mAttributes;
  mUi = definition->mUi;
  mTev = definition->mTev;
  mParameters = definition->mParameters;
  mCommand = definition->mCommand;
  mCacheInfo = definition->mCacheInfo;
  if (!definition->mActive) mStatus.mState = 6;
}

bool KTask::IsVisibleToUi() const {
  auto it = mUi.find("visible");
  return it == mUi.end() || it->second != "false";
}

bool KTask::IsSyncToTovriTask() const {
  auto type = mCacheInfo.find("type");
  auto desc = mCacheInfo.find("task_desc");
  return type != mCacheInfo.end() && type->second == "tasks" && desc != mCacheInfo.end() &&
         desc->second == "sync tovri";
}

bool KTask::GeneratePrettyName(const std::string& key, std::string& out) const {
  auto it = mDefinitions.find(key);
  if (it == mDefinitions.end()) return false;
  out = it->second;
  ReplaceAll(out, "%name", mName);
  auto state = mDefinitions.find("e" + KUtilities::KIntToString(mStatus.mErrorState));
  ReplaceAll(out, "%state", state == mDefinitions.end() ? std::string() : state->second);
  return true;
}

bool KTask::Serialize(KNode& node) {
  if (mHashId.empty()) return false;
  node.mType = RecordType();
  auto add = [&node](const char* key, const std::string& value) { node.mScalarValues.emplace(key, value); };
  add("session_id", mStatus.mSessionId);
  add("start_ts", KUtilities::KLLToString(mStatus.mStartTs));
  add("end_ts", KUtilities::KLLToString(mStatus.mEndTs));
  add("state", KUtilities::KIntToString(mStatus.mState));
  add("prev_relative_progress", KUtilities::KLLToString(mStatus.mPrevRelativeProgress));
  add("error", KUtilities::KIntToString(mStatus.mErrorState));
  add("error_msg", mStatus.mErrorMsg);
  add("warning_msg", mStatus.mWarningMsg);
  add("info_msg", mStatus.mInfoMsg);

  KNode* stats = new KNode("stats");
  stats->mType = "stats";
  KTaskUtils::PackTaskStats(mStatus.mStats, stats->mScalarValues);
  KNode* kstats = MapNode("kstats", mStatus.mKStats);

  add("id", mId);
  add("hash_id", mHashId);
  add("type", mType);
  add("name", mName);

  KNode* children = new KNode("children");
  children->mType = "children";
  int position = 0;
  for (const auto& child : mChildren)
    children->mScalarValues.emplace(child->GetId(), KUtilities::KIntToString(position++));

  node.AddChild("stats", stats);
  node.AddChild("kstats", kstats);
  node.AddChild("ui", MapNode("ui", mUi));
  node.AddChild("tev", MapNode("tev", mTev));
  node.AddChild("definitions", MapNode("definitions", mDefinitions));
  node.AddChild("children", children);
  node.AddChild("cacheInfo", MapNode("cacheInfo", mCacheInfo));
  return true;
}

bool KTask::Deserialize(const KNode& node) {
  if (mType == kJobType && node.mType != kJobStatusType) return false;
  if (mType == "exe" && node.mType != kTaskStatusType) return false;
  ReadText(node, "session_id", mStatus.mSessionId);
  ReadNumber(node, "start_ts", mStatus.mStartTs);
  ReadNumber(node, "end_ts", mStatus.mEndTs);
  ReadNumber(node, "state", mStatus.mState);
  ReadNumber(node, "error", mStatus.mErrorState);
  mStatus.mStatsErrorFlag = false;
  ReadNumber(node, "prev_relative_progress", mStatus.mPrevRelativeProgress);
  ReadText(node, "error_msg", mStatus.mErrorMsg);
  ReadText(node, "warning_msg", mStatus.mWarningMsg);
  ReadText(node, "info_msg", mStatus.mInfoMsg);
  if (const KNode* stats = Child(node, "stats")) KTaskUtils::UnpackTaskStats(stats->mScalarValues, mStatus.mStats);
  MergeMap(node, "kstats", mStatus.mKStats);
  ReadText(node, "id", mId);
  ReadText(node, "hash_id", mHashId);
  ReadText(node, "type", mType);
  ReadText(node, "name", mName);
  MergeMap(node, "ui", mUi);
  MergeMap(node, "definitions", mDefinitions);
  MergeMap(node, "tev", mTev);
  if (const KNode* children = Child(node, "children")) {
    std::map<int, std::shared_ptr<KTask>> byPosition;
    for (const auto& entry : children->mScalarValues)
      byPosition[KUtilities::KStringToInt(entry.second)] = std::make_shared<KTask>(entry.first);
    for (auto& entry : byPosition) mChildren.push_back(entry.second);
  }
  if (const KNode* cache = Child(node, "cacheInfo"))
    for (const auto& entry : cache->mScalarValues) mCacheInfo[entry.first] = entry.second;
  return true;
}
