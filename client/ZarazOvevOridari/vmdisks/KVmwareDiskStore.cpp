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

}  // namespace kvmdisks
