// Small builders of configuration nodes for the task-definition tests, and
// a fixture that gives each test its own private directory and a
// configuration without the keys the planning reads.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "platform/crypto/KHashes.h"
#include "platform/dirs/KDirectories.h"
#include "support/ScratchDir.h"

namespace tasktest {

using Values = std::initializer_list<std::pair<const char*, const char*>>;

// A node with its id, type and scalar values (a key may repeat).
inline std::unique_ptr<KNode> MakeNode(const std::string& id, const std::string& type, Values values = {}) {
  auto node = std::make_unique<KNode>(id);
  node->mType = type;
  for (const auto& value : values) node->mScalarValues.emplace(value.first, value.second);
  return node;
}

// Adds a child under its id; returns it.
inline KNode* AddChild(KNode& parent, const std::string& id, const std::string& type, Values values = {}) {
  KNode* child = MakeNode(id, type, values).release();
  parent.AddChild(id, child);
  return child;
}

// The node's scalar values as "key=value;" in key order.
inline std::string ScalarText(const KNode& node) {
  std::string out;
  for (const auto& pair : node.mScalarValues) out += pair.first + "=" + pair.second + ";";
  return out;
}

inline std::string Value(const KTaskDefinition::StringMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? "<absent>" : it->second;
}

// The values of an attribute key, joined by "|".
inline std::string AttributeValues(const KTaskDefinition& task, const std::string& key) {
  std::string out;
  auto range = task.mAttributes.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) out += (out.empty() ? "" : "|") + it->second;
  return out;
}

// The pieces of a command line as "name=value" (quoted ones as name="value").
inline std::vector<std::string> Pieces(const Kchedule::PiecemealCommand& command) {
  std::vector<std::string> out;
  for (const auto& piece : command.AllPieces())
    out.push_back(piece.name + "=" + (piece.quote ? "\"" + piece.value + "\"" : piece.value));
  return out;
}

// The first task of the list with that name, or null.
inline const KTaskDefinition* Named(const KTaskDefinition::TaskDefinitions& list, const std::string& name) {
  for (const KTaskDefinition* task : list.mTasks)
    if (task->mName == name) return task;
  return nullptr;
}

// The names of the list's tasks, in order.
inline std::vector<std::string> Names(const KTaskDefinition::TaskDefinitions& list) {
  std::vector<std::string> out;
  for (const KTaskDefinition* task : list.mTasks) out.push_back(task->mName);
  return out;
}

// The 32 lower-case hex digits of the MD5 of the text, as the plan's ids
// carry them.
inline std::string Md5(const std::string& text) {
  std::string out;
  KUtilities::ToMD5(text, out);
  return out;
}

// A fresh job manager without records or cache table.
inline void ResetJobManager() {
  delete KJobManager::_GetInstance();
  KConfigManager::_ResetNodes(KTask::kJobStatusType);
}

// The last run of the sync job `jobId` was cancelled and has no finished
// "Post Sync" upload, so its next plan catches the logs up first.
inline void PreviousRunCancelled(const std::string& jobId) {
  auto run = std::make_shared<KTask>(jobId, "job", jobId + "_1");
  run->mStatus.mState = 3;
  run->mStatus.mStartTs = 1;
  run->mCacheInfo["job_type"] = "sync";
  KConfigManager::_AddNode(KTask::kJobStatusType, *run);
  KJobManager::_GetInstance()->Enter(run);
}

// Level v of the planning's component on (or off) while it lives.
class LevelV {
 public:
  explicit LevelV(bool on) {
    KEventPublisher::_ShouldLog(KDEBUG_V_Level, ktaskdef::ComponentId());  // applies the settings
    mWas = KEventPublisher::_GetInstance()->GetComponentLevel(ktaskdef::ComponentId(), KDEBUG_V_Level);
    Set(on);
  }
  ~LevelV() { Set(mWas); }

 private:
  static void Set(bool on) {
    const bool levels[KDebugLevelCount] = {on, false, false};
    KEventPublisher::_GetInstance()->SetComponentLevels(ktaskdef::ComponentId(), levels);
  }
  bool mWas = false;
};

class TaskTest : public ::testing::Test {
 protected:
  static constexpr const char* kKeys[] = {"mode", "sync_logs", "proxy_server", "volumewise_override"};

  void SetUp() override {
    KUtilities::SetPrivateDirectory("", mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    for (const char* key : kKeys) KConfigManager::_Remove(key);
    KConfigManager::_ResetNodes("src_exclude");
    ResetJobManager();
    KTaskDefinition::_SetLoadTime(1700000000);
  }
  void TearDown() override {
    for (const char* key : kKeys) KConfigManager::_Remove(key);
    KConfigManager::_ResetNodes("src_exclude");
    KTaskDefinition::_SetLoadTime(0);
    ResetJobManager();
  }

  testsupport::ScratchDir mHome{"tasks"};
};

}  // namespace tasktest
