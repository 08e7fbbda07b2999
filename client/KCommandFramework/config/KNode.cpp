#include "KCommandFramework/config/KNode.h"

#include <atomic>
#include <utility>

const std::string KNode::_mInvalidId;

namespace {
std::atomic<long> gLiveNodes{0};
}  // namespace

long KNode::_LiveCount() { return gLiveNodes.load(); }

KNode::KNode() : mId(_mInvalidId), mType(_mInvalidId) { ++gLiveNodes; }

KNode::KNode(const std::string& id) : mId(id), mType(_mInvalidId) { ++gLiveNodes; }

KNode::KNode(const KNode& other)
    : mScalarValues(other.mScalarValues),
      mSequenceValues(other.mSequenceValues),
      mMapValues(other.mMapValues),
      mId(other.mId),
      mType(other.mType) {
  ++gLiveNodes;
  CopyChildrenFrom(other);
}

KNode& KNode::operator=(const KNode& other) {
  if (this == &other) return *this;
  mScalarValues = other.mScalarValues;
  mSequenceValues = other.mSequenceValues;
  mMapValues = other.mMapValues;
  mId = other.mId;
  mType = other.mType;
  DeleteChildren();
  CopyChildrenFrom(other);
  return *this;
}

KNode::KNode(KNode&& other) noexcept
    : mScalarValues(std::move(other.mScalarValues)),
      mSequenceValues(std::move(other.mSequenceValues)),
      mMapValues(std::move(other.mMapValues)),
      mId(std::move(other.mId)),
      mType(std::move(other.mType)) {
  ++gLiveNodes;
  mChildren.swap(other.mChildren);
}

KNode& KNode::operator=(KNode&& other) noexcept {
  if (this == &other) return *this;
  mScalarValues = std::move(other.mScalarValues);
  mSequenceValues = std::move(other.mSequenceValues);
  mMapValues = std::move(other.mMapValues);
  mId = std::move(other.mId);
  mType = std::move(other.mType);
  // The old children go last: `other` may be one of them.
  Children old;
  old.swap(mChildren);
  mChildren.swap(other.mChildren);
  for (auto& child : old) delete child.second;
  return *this;
}

KNode::~KNode() {
  DeleteChildren();
  --gLiveNodes;
}

void KNode::CopyChildrenFrom(const KNode& other) {
  for (const auto& child : other.mChildren)
    mChildren.emplace_hint(mChildren.end(), child.first, child.second ? new KNode(*child.second) : nullptr);
}

bool KNode::IsValid() const { return mId != _mInvalidId; }

bool KNode::Find(const Path::const_iterator& end, Path::const_iterator& cur, KNode** found) {
  KNode* node = this;
  for (;;) {
    if (cur == end || *cur != node->mId) return false;
    ++cur;
    if (cur == end) {
      *found = node;
      return true;
    }
    auto child = node->mChildren.find(*cur);
    if (child == node->mChildren.end() || !child->second) return false;
    node = child->second;
  }
}

void KNode::DeleteChildren() {
  // Detach first so that a destructor running below never sees a half-emptied map.
  Children children;
  children.swap(mChildren);
  for (auto& child : children) delete child.second;
}

bool KNode::Reset() {
  mScalarValues.clear();
  mSequenceValues.clear();
  mMapValues.clear();
  DeleteChildren();
  return true;
}

void KNode::AddChild(const std::string& name, KNode* child) {
  auto found = mChildren.find(name);
  if (found == mChildren.end()) {
    mChildren.emplace(name, child);
    return;
  }
  if (found->second != child) delete found->second;
  found->second = child;
}

bool KNode::TakeChildren(std::map<std::string, KNode*>& nodes) {
  for (auto& entry : nodes) {
    AddChild(entry.first, entry.second);
    entry.second = nullptr;
  }
  nodes.clear();
  return true;
}

bool KNode::Add(const ScalarValues& values) {
  if (&values != &mScalarValues) mScalarValues = values;
  return true;
}

bool KNode::Add(const SequenceValues& sequences) {
  if (&sequences != &mSequenceValues) mSequenceValues = sequences;
  return true;
}

bool KNode::Add(const MapValues& maps) {
  if (&maps != &mMapValues) mMapValues = maps;
  return true;
}
