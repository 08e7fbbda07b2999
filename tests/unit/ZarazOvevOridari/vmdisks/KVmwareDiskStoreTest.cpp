// The VMware disk records' save and reload: a save keeps what the group
// held and replaces nodes of the same id (the later of two in one save), a
// reload forgets nodes never written, and saves and reloads of many threads
// at once lose no node.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/vmdisks/KVmwareDiskStore.h"
#include "platform/dirs/KDirectories.h"
#include "support/ScratchDir.h"

namespace {

std::unique_ptr<KNode> Disk(const std::string& id, const std::string& changeId) {
  auto node = std::make_unique<KNode>(id);
  node->mType = kvmdisks::kNodeType;
  node->mScalarValues.emplace("change_id", changeId);
  return node;
}

class DiskStore : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    KConfigManager::_ResetNodes(kvmdisks::kNodeType);
  }
  void TearDown() override { KConfigManager::_ResetNodes(kvmdisks::kNodeType); }

  // "id=change_id" of the group's nodes, as a reload finds them.
  static std::set<std::string> Stored() {
    kvmdisks::ReloadDiskNodes();
    KConfigManager::StringList ids;
    KConfigManager::_GetAllNodes(kvmdisks::kNodeType, ids);
    std::set<std::string> out;
    for (const std::string& id : ids) {
      std::string change;
      KConfigManager::_GetNodeScalarValue({id}, "change_id", change);
      out.insert(id + "=" + change);
    }
    return out;
  }

  testsupport::ScratchDir mHome{"vmware_disks"};
};

TEST_F(DiskStore, ASaveKeepsWhatTheGroupHeld) {
  std::vector<std::unique_ptr<KNode>> first;
  first.push_back(Disk("a", "1"));
  first.push_back(Disk("b", "1"));
  ASSERT_TRUE(kvmdisks::SaveDiskNodes(std::move(first)));
  std::vector<std::unique_ptr<KNode>> second;
  second.push_back(Disk("b", "2"));
  second.push_back(Disk("c", "1"));
  second.push_back(Disk("c", "2"));
  ASSERT_TRUE(kvmdisks::SaveDiskNodes(std::move(second)));
  EXPECT_EQ(Stored(), (std::set<std::string>{"a=1", "b=2", "c=2"}));
}

TEST_F(DiskStore, AReloadForgetsNodesNeverWritten) {
  std::vector<std::unique_ptr<KNode>> nodes;
  nodes.push_back(Disk("a", "1"));
  ASSERT_TRUE(kvmdisks::SaveDiskNodes(std::move(nodes)));
  KConfigManager::_AddNodes({{kvmdisks::kNodeType, Disk("memory", "1").release()}});
  EXPECT_EQ(Stored(), std::set<std::string>{"a=1"});
}

TEST_F(DiskStore, SavesAndReloadsOfManyThreadsLoseNoNode) {
  constexpr int kSavers = 8, kSaves = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kSavers; ++t)
    threads.emplace_back([t] {
      for (int s = 0; s < kSaves; ++s) {
        std::vector<std::unique_ptr<KNode>> nodes;
        nodes.push_back(Disk("d" + std::to_string(t) + "_" + std::to_string(s), "c"));
        EXPECT_TRUE(kvmdisks::SaveDiskNodes(std::move(nodes)));
      }
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([] {
      for (int r = 0; r < 50; ++r) kvmdisks::ReloadDiskNodes();
    });
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> expected;
  for (int t = 0; t < kSavers; ++t)
    for (int s = 0; s < kSaves; ++s) expected.insert("d" + std::to_string(t) + "_" + std::to_string(s) + "=c");
  EXPECT_EQ(Stored(), expected);
}

}  // namespace
