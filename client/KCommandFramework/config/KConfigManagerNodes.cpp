// The configuration store's node operations: top-level KNode trees filed by
// type, addressed by paths of ids, persisted per type in node files.
#include "KCommandFramework/config/KConfigManager.h"

#include <algorithm>
#include <memory>
#include <set>

#include "KCommandFramework/config/KYaml.h"
#include "platform/filetree/KFileSet.h"

using Lock = std::lock_guard<std::recursive_mutex>;

// ---- addressing and reading ----

bool KConfigManager::_Find(const NodePath& path, KNode** node) {
  if (path.empty()) return false;
  for (const auto& entry : Instance().mNodes) {
    KNode* top = entry.second;
    if (!top || top->mId != path.front()) continue;
    // The first top-level node with the id decides, even when the descent fails.
    NodePath::const_iterator cur = path.begin();
    KNode* found = nullptr;
    if (!top->Find(path.end(), cur, &found)) return false;
    *node = found;
    return found->IsValid();
  }
  return false;
}

bool KConfigManager::_GetAllNodes(const std::string& type, StringList& ids) {
  Lock lock(InstanceMutex());
  auto range = Instance().mNodes.equal_range(type);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second) ids.push_back(it->second->mId);
  return true;
}

bool KConfigManager::_GetNodeType(const NodePath& path, std::string& type) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (!_Find(path, &node)) return false;
  type = node->mType;
  return true;
}

bool KConfigManager::_GetNodeChildren(const NodePath& path, StringList& names, const std::string& type) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (!_Find(path, &node)) return false;
  for (const auto& child : node->mChildren)
    if (type.empty() || (child.second && child.second->mType == type)) names.push_back(child.first);
  return true;
}

bool KConfigManager::_GetNodeChildren(const NodePath& path, StringList& names) {
  return _GetNodeChildren(path, names, std::string());
}

size_t KConfigManager::_GetNodeChildrenCount(const NodePath& path, const std::string& type) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (!_Find(path, &node)) return 0;
  if (type.empty()) return node->mChildren.size();
  size_t count = 0;
  for (const auto& child : node->mChildren)
    if (child.second && child.second->mType == type) ++count;
  return count;
}

size_t KConfigManager::_GetNodeChildrenCount(const NodePath& path) {
  return _GetNodeChildrenCount(path, std::string());
}

bool KConfigManager::_GetNodeScalarValues(const NodePath& path, Pairs& values) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (!_Find(path, &node)) return false;
  for (const auto& value : node->mScalarValues) values.emplace(value.first, value.second);
  return true;
}

bool KConfigManager::_GetNodeScalarValue(const NodePath& path, const std::string& key, std::string& value) {
  Pairs values;
  if (!_GetNodeScalarValues(path, values)) return false;
  auto found = values.find(key);
  if (found == values.end()) return false;
  value = found->second;
  return true;
}

bool KConfigManager::_GetNodeSequenceValues(const NodePath& path, KNode::SequenceValues& values) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (!_Find(path, &node)) return false;
  for (const auto& entry : node->mSequenceValues) values[entry.first] = entry.second;
  return true;
}

bool KConfigManager::_GetNodeMapValues(const NodePath& path, KNode::MapValues& values) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (!_Find(path, &node)) return false;
  for (const auto& entry : node->mMapValues) values[entry.first] = entry.second;
  return true;
}

KNode* KConfigManager::_GetNodeCopy(const NodePath& path) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (!_Find(path, &node)) return nullptr;
  return new KNode(*node);
}

bool KConfigManager::_GetNode(const std::string& type, KNodeHelper& object) {
  Lock lock(InstanceMutex());
  const NodePath path{object.GetId()};
  KNode* node = nullptr;
  if (!_Find(path, &node) || node->mType != type) return false;
  return object.Deserialize(*node);
}

// ---- changing nodes ----

void KConfigManager::ReplaceOrAdd(const std::string& type, KNode* node) {
  auto range = mNodes.equal_range(type);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second && it->second->mId == node->mId) {
      if (it->second != node) delete it->second;
      it->second = node;
      return;
    }
  }
  mNodes.emplace_hint(range.second, type, node);
}

bool KConfigManager::_AddNode(const std::string& type, KNodeHelper& object) {
  KNode* node = new KNode(object.GetId());
  node->mType = type;
  object.Serialize(*node);  // stored with whatever it filled in
  Lock lock(InstanceMutex());
  Instance().ReplaceOrAdd(type, node);
  return true;
}

bool KConfigManager::_AddNodes(const NodesByType& nodes) {
  Lock lock(InstanceMutex());
  KConfigManager& self = Instance();
  for (const auto& entry : nodes)
    if (entry.second) self.ReplaceOrAdd(entry.first, entry.second);
  return true;
}

bool KConfigManager::_AddNodeScalarValues(const NodePath& path, const Pairs& values) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (!_Find(path, &node)) return false;
  return node->Add(values);
}

bool KConfigManager::_AddNodeSequenceValues(const NodePath& path, const KNode::SequenceValues& values) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (!_Find(path, &node)) return false;
  return node->Add(values);
}

bool KConfigManager::_AddNodeMapValues(const NodePath& path, const KNode::MapValues& values) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (!_Find(path, &node)) return false;
  node->Add(values);
  return true;
}

bool KConfigManager::_TakeNodeChildren(const NodePath& path, std::map<std::string, KNode*>& nodes) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (_Find(path, &node)) {
    node->TakeChildren(nodes);
  } else {
    for (auto& entry : nodes) delete entry.second;
    nodes.clear();
  }
  return true;
}

bool KConfigManager::_ResetNode(const NodePath& path) {
  Lock lock(InstanceMutex());
  KNode* node = nullptr;
  if (!_Find(path, &node)) return false;
  return node->Reset();
}

bool KConfigManager::_ResetAllNodes() {
  Lock lock(InstanceMutex());
  for (auto& entry : Instance().mNodes)
    if (entry.second) entry.second->Reset();
  return true;
}

size_t KConfigManager::_ResetNodes(const std::string& type) {
  Lock lock(InstanceMutex());
  NodesByType& nodes = Instance().mNodes;
  auto range = nodes.equal_range(type);
  size_t count = 0;
  for (auto it = range.first; it != range.second; ++it) {
    delete it->second;
    ++count;
  }
  nodes.erase(range.first, range.second);
  return count;
}

bool KConfigManager::_DeleteNode(const std::string& id, const std::string& type) {
  Lock lock(InstanceMutex());
  NodesByType& nodes = Instance().mNodes;
  auto range = nodes.equal_range(type);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second && it->second->mId == id) {
      delete it->second;
      nodes.erase(it);
      return true;
    }
  }
  return false;
}

// ---- persisting a type ----

bool KConfigManager::_RecallAllNodesOfType(const std::string& type, const std::string& group) {
  Lock lock(InstanceMutex());
  return KYaml::_Recall(Instance().mNodes, type, group);
}

bool KConfigManager::_RecordAllNodesOfType(const std::string& type, const std::string& group) {
  Lock lock(InstanceMutex());
  return KYaml::_Record(Instance().mNodes, type, group);
}

void KConfigManager::_EraseNodeOfType(const std::string& id, const std::string& type, const std::string& group) {
  Lock lock(InstanceMutex());
  StringList remaining;
  size_t matches = 0;
  {
    auto range = Instance().mNodes.equal_range(type);
    for (auto it = range.first; it != range.second; ++it) {
      if (!it->second) continue;
      if (it->second->mId == id)
        ++matches;
      else
        remaining.push_back(it->second->mId);
    }
  }
  for (size_t i = 0; i < matches; ++i) _DeleteNode(id, type);
  // The node file always holds exactly the type's remaining nodes, so an
  // erased node never comes back on the next recall.
  _RecordAllNodesOfType(type, group);
  if (remaining.empty())
    _Erase(type, group);
  else
    _Record(type, remaining, group);
}

void KConfigManager::_EraseAllNodesOfType(const std::string& type, const std::string& group) {
  Lock lock(InstanceMutex());
  _ResetNodes(type);
  _RecordAllNodesOfType(type, group);
  _Erase(type, group);
}

// ---- one change of keys and nodes ----

bool KConfigManager::_RecordChange(const Pairs& map, const std::string& group, const NodesByType& nodes,
                                   const StringList& types, const GiveUp& giveUp, int* writeError) {
  Lock lock(InstanceMutex());
  KConfigManager& self = Instance();
  std::unique_ptr<KUtilities::KFileSet> set = KYaml::_FileSet(group);
  if (writeError) *writeError = 0;
  auto failed = [&] {
    if (writeError) *writeError = set->Error();
    set->Abandon();
    // The cached group may hold keys that were never stored.
    KYaml::_DropGroup(group);
    std::set<KNode*> owned;
    for (const auto& entry : nodes) owned.insert(entry.second);
    for (KNode* node : owned) delete node;
    return false;
  };
  KeyRecord keys;
  if (!self.StageKeys(map, group, giveUp, set.get(), keys)) return failed();
  // The replaced types' nodes as memory will hold them once they are added
  // (a later node of a type and id in the place of the earlier one).
  NodesByType next;
  for (const auto& entry : nodes) {
    if (!entry.second || std::find(types.begin(), types.end(), entry.first) == types.end()) continue;
    auto range = next.equal_range(entry.first);
    auto same = std::find_if(range.first, range.second,
                             [&](const NodesByType::value_type& held) { return held.second->mId == entry.second->mId; });
    if (same != range.second)
      same->second = entry.second;
    else
      next.emplace_hint(range.second, entry.first, entry.second);
  }
  for (const std::string& type : types)
    if (!KYaml::_Record(next, type, group, set.get())) return failed();
  if (set->Commit() != 0) return failed();

  self.ApplyKeys(keys);
  for (const std::string& type : types) _ResetNodes(type);
  _AddNodes(nodes);
  return true;
}
