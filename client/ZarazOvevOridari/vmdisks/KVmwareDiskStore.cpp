// The VMware disk records' save and reload, under one mutex.
#include "ZarazOvevOridari/vmdisks/KVmwareDiskStore.h"

#include <mutex>

#include "KCommandFramework/config/KConfigManager.h"

namespace kvmdisks {

namespace {

std::mutex& StoreMutex() {
  static std::mutex mutex;
  return mutex;
}

void ReloadLocked() {
  KConfigManager::_ResetNodes(kNodeType);
  // Without a group yet there is nothing to reload; a save then writes the
  // new nodes alone.
  KConfigManager::_RecallAllNodesOfType(kNodeType, kGroup);
}

}  // namespace

void ReloadDiskNodes() {
  std::lock_guard<std::mutex> lock(StoreMutex());
  ReloadLocked();
}

bool SaveDiskNodes(std::vector<std::unique_ptr<KNode>> nodes) {
  KConfigManager::NodesByType byType;
  for (std::unique_ptr<KNode>& node : nodes)
    if (node) byType.emplace(kNodeType, node.release());
  std::lock_guard<std::mutex> lock(StoreMutex());
  ReloadLocked();
  if (!KConfigManager::_AddNodes(byType)) return false;
  return KConfigManager::_RecordAllNodesOfType(kNodeType, kGroup);
}

ChangeIds StoredChangeIds(const std::string& key, const std::string& machine) {
  ChangeIds found;
  std::lock_guard<std::mutex> lock(StoreMutex());
  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes(kNodeType, ids);
  for (const std::string& id : ids) {
    KConfigManager::Pairs values;
    if (!KConfigManager::_GetNodeScalarValues({id}, values)) continue;
    auto first = [&values](const std::string& name) {
      const auto it = values.find(name);
      return it == values.end() ? std::string() : it->second;
    };
    if (first(key) != machine) continue;
    std::string diskKey = first("disk_key"), changeId = first("change_id");
    if (!diskKey.empty() && !changeId.empty()) found.emplace_back(std::move(diskKey), std::move(changeId));
  }
  return found;
}

}  // namespace kvmdisks
