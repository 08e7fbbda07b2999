#include "zadazav/item/KSyncSessionItem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "platform/kassert.h"
#include "zadazav/item/ObjectRecord.h"
#include "zadazav/utils/KSyncPassedReason.h"
#include "zadazav/utils/KZadAzavUtils.h"

typedef KSyncSessionTree Tree;

// ------------------------------------------------------------------ text names

namespace {

template <size_t N>
const char* Name(const char* const (&names)[N], int value) {
  if (value < 0 || value >= static_cast<int>(N)) kassert(0);
  return names[value];
}

const char* const kStateNames[] = {
    "initial",
    "wait_read_manifest",
    "wait_get_attributes",
    "get_attributes_thread",
    "with_meta",
    "process_before_children_thread",
    "wait_children_and_self_discovery",
    "children_and_self_discovered",
    "children_complete",
    "process_after_children_thread",
    "process_after_children_parallel",
    "wait_write_manifest",
    "write_manifest_thread",
    "complete",
    "invalid",
};
const char* const kActionNames[] = {
    "invalid", "sync", "delete", "delete_exclude", "skip", "skip_error", "skip_move_from", "skip_move_to",
};
const char* const kCopyStateNames[] = {
    "initial", "not_yet_known", "does_not_exist", "exists", "not_known", "not_known_error", "with_properties",
    "deleted",
};
const char* const kChildrenStateNames[] = {"initial", "manifest_read", "not_known", "determining", "known"};

// An unchanged item's notes take about 170 bytes, a copied one's about
// 270: the first buffer holds the former, one growth the latter.
const size_t kNoteFirstCapacity = 192;

}  // namespace

std::string Tree::ToString(ItemState state) { return Name(kStateNames, state); }
std::string Tree::ToString(ItemAction action) { return Name(kActionNames, action); }
std::string Tree::ToString(ItemCopyState state) { return Name(kCopyStateNames, state); }
std::string Tree::ToString(ItemCopyChildrenState state) { return Name(kChildrenStateNames, state); }

bool Tree::KSyncItemPriorityQueueLess::operator()(const SyncItemPtr& a, const SyncItemPtr& b) const {
  return SyncItem::_PathOrderLess(b->GetPath(), a->GetPath());
}

// One run of a work queue: nodes in ascending order from mFront; the slots
// before it are empty.
struct Tree::KSyncItemQueue::Run {
  std::vector<SyncItemPtr> mItems;
  size_t mFront = 0;

  const SyncItemPtr& Front() const { return mItems[mFront]; }
  bool Empty() const { return mFront == mItems.size(); }
};

namespace {

// The heap order of runs: the run whose first node comes first is on top.
template <class RunPtr>
bool RunAfter(const RunPtr& a, const RunPtr& b) {
  return KSyncSessionTree::SyncItem::_PathOrderLess(b->Front()->GetPath(), a->Front()->GetPath());
}

// The memory of the node that is now on top (its reference counts and first
// lines) is fetched ahead: the next step most often begins with that node,
// which was queued long enough ago to have left the cache, while the caller
// still works on the node that left.
void FetchAhead(const KSyncSessionTree::SyncItemPtr& node) {
  const char* at = reinterpret_cast<const char*>(node.get());
  // a node is made with its counts just before it (_Create)
  for (int line = -1; line < 4; ++line) __builtin_prefetch(at + 64 * line);
}

// A node's sides' information (stage 2: the objects and their counts, and
// the path the queue compares) or their properties (stage 1, read from the
// objects fetched before).
void FetchSides(KSyncSessionTree::SyncItem& node, int stage) {
  if (stage == 2) __builtin_prefetch(node.GetPath().data());
  for (const SyncObjectInfo::Ptr* info : {&node.GetMasterInfo(), &node.GetSlaveInfo()}) {
    if (!*info) continue;
    if (stage == 2) __builtin_prefetch(reinterpret_cast<const char*>(info->get()) - 16);
    SyncObjectRecord::_Prefetch(*info, stage);
  }
}

// What the steps of a run's next nodes read first, a stage per pop: the
// node two ahead, the sides' information of the node one ahead (fetched the
// pop before), the properties of the new first node.  A stage reads only
// what the stage before fetched, so no pop waits for memory of its own.
void FetchAheadInRun(const std::vector<KSyncSessionTree::SyncItemPtr>& items, size_t front) {
  if (front + 2 < items.size()) FetchAhead(items[front + 2]);
  if (front + 1 < items.size()) FetchSides(*items[front + 1], 2);
  FetchSides(*items[front], 1);
}

// Emptied runs kept for reuse, with the capacity they grew to: freeing a
// large block makes the allocator merge all recently freed small chunks.
const size_t kSpareRuns = 64;

}  // namespace

Tree::KSyncItemQueue::KSyncItemQueue() {}

Tree::KSyncItemQueue::~KSyncItemQueue() {
  for (Run* run : mRuns) delete run;
  for (Run* run : mSpare) delete run;
}

const Tree::SyncItemPtr& Tree::KSyncItemQueue::RunTop() const { return mRuns.front()->Front(); }

void Tree::KSyncItemQueue::ChooseTop() {
  mTopLoose = !mLoose.empty() &&
              (mRuns.empty() || SyncItem::_PathOrderLess(mLoose.front()->GetPath(), RunTop()->GetPath()));
}

void Tree::KSyncItemQueue::push(SyncItemPtr item) {
  if (mFirst) {
    // the newcomer may take the slot; the one it displaces goes on as any arrival
    if (SyncItem::_PathOrderLess(item->GetPath(), mFirst->GetPath())) std::swap(item, mFirst);
    ++mSize;
    PushHeaps(std::move(item));
    return;
  }
  if (mSize != 0 && SyncItem::_PathOrderLess(item->GetPath(), top()->GetPath())) {
    mFirst = std::move(item);
    ++mSize;
    return;
  }
  ++mSize;
  PushHeaps(std::move(item));
}

void Tree::KSyncItemQueue::PushHeaps(SyncItemPtr item) {
  const kstring& key = item->GetPath();
  if (mLast && !SyncItem::_PathOrderLess(key, mLast->mItems.back()->GetPath())) {
    mLast->mItems.push_back(std::move(item));  // the run's first node stays: the heap is still in order
    mLastLoose = nullptr;
    if (mTopLoose) ChooseTop();
    return;
  }
  // a node in order after the loose node that just arrived starts a run
  const bool startRun = mLastLoose && !SyncItem::_PathOrderLess(key, mLastLoose->GetPath());
  if (!startRun) {
    mLastLoose = item.get();
    mLoose.push_back(std::move(item));
    std::push_heap(mLoose.begin(), mLoose.end(), KSyncItemPriorityQueueLess());
    mLast = nullptr;
    ChooseTop();
    return;
  }
  mLastLoose = nullptr;
  Run* run;
  if (mSpare.empty()) {
    run = new Run;
  } else {
    run = mSpare.back();
    mSpare.pop_back();
  }
  run->mItems.push_back(std::move(item));
  mRuns.push_back(run);
  std::push_heap(mRuns.begin(), mRuns.end(), RunAfter<Run*>);
  mLast = run;
  ChooseTop();
}

Tree::SyncItemPtr Tree::KSyncItemQueue::pop() {
  --mSize;
  SyncItemPtr gone;
  if (mFirst)
    gone = std::move(mFirst);
  else
    gone = PopHeaps();
  if (mSize != 0) FetchAhead(top());
  return gone;
}

Tree::SyncItemPtr Tree::KSyncItemQueue::PopHeaps() {
  SyncItemPtr gone;
  if (mTopLoose) {
    std::pop_heap(mLoose.begin(), mLoose.end(), KSyncItemPriorityQueueLess());
    gone = std::move(mLoose.back());
    mLoose.pop_back();
    mLastLoose = nullptr;  // it may have been the node that left
  } else {
    gone = PopRun();
  }
  ChooseTop();
  return gone;
}

Tree::SyncItemPtr Tree::KSyncItemQueue::PopRun() {
  Run* run = mRuns.front();
  SyncItemPtr gone = std::move(run->mItems[run->mFront++]);
  if (run->Empty()) {
    std::pop_heap(mRuns.begin(), mRuns.end(), RunAfter<Run*>);
    mRuns.pop_back();
    if (mLast == run) mLast = nullptr;
    run->mItems.clear();
    run->mFront = 0;
    if (mSpare.size() < kSpareRuns)
      mSpare.push_back(run);
    else
      delete run;
    return gone;
  }
  if (run->mFront >= 256 && run->mFront * 2 >= run->mItems.size()) {
    // the empty slots are the larger part: drop them
    run->mItems.erase(run->mItems.begin(), run->mItems.begin() + static_cast<std::ptrdiff_t>(run->mFront));
    run->mFront = 0;
  }
  FetchAheadInRun(run->mItems, run->mFront);
  // The run's next node may come after another run's first: sift the run down.
  size_t at = 0;
  const size_t count = mRuns.size();
  for (;;) {
    size_t first = at;
    const size_t left = 2 * at + 1, right = left + 1;
    if (left < count && RunAfter(mRuns[first], mRuns[left])) first = left;
    if (right < count && RunAfter(mRuns[first], mRuns[right])) first = right;
    if (first == at) break;
    std::swap(mRuns[at], mRuns[first]);
    at = first;
  }
  return gone;
}

kstring Tree::SyncItem::_OrderKey(const kstring& path) {
  if (path.empty()) return kstring();
  kstring key(path);
  for (char& c : key)
    if (c == '/') c = '\0';
  key += '\x01';
  return key;
}

bool Tree::SyncItem::_OrderKeyLess(const kstring& a, const kstring& b) {
  if (b.empty()) return !a.empty();  // the root comes last
  if (a.empty()) return false;
  return a < b;
}

namespace {

// The first position below `n` where `a` and `b` differ; `n` when none
// does.  Eight bytes at a time: the work queues compare paths that share
// most of their bytes, under the work lock.
size_t FirstDifference(const char* a, const char* b, size_t n) {
  size_t at = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; at + sizeof(uint64_t) <= n; at += sizeof(uint64_t)) {
    uint64_t x, y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    if (x != y) return at + static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;  // the lowest differing byte
  }
#endif
  while (at < n && a[at] == b[at]) ++at;
  return at;
}

}  // namespace

bool Tree::SyncItem::_PathOrderLess(const kstring& a, const kstring& b) {
  if (b.empty()) return !a.empty();  // the root comes last
  if (a.empty()) return false;
  // The byte of the order key at a position both paths reach: '/' is NUL.
  auto key = [](char c) -> unsigned { return c == '/' ? 0u : static_cast<unsigned char>(c); };
  const size_t n = std::min(a.size(), b.size());
  const size_t at = FirstDifference(a.data(), b.data(), n);
  if (at < n) return key(a[at]) < key(b[at]);
  // One path is a prefix of the other: the shorter one's key goes on with
  // 0x01, which comes before every byte of a name and after a separator.
  if (a.size() == b.size()) return false;
  if (a.size() < b.size()) return key(b[n]) != 0;
  return key(a[n]) == 0;
}

// ---------------------------------------------------------------- ItemCopyInfo

Tree::ItemCopyInfo::ItemCopyInfo()
    : mChildrenCount(0), mSelfState(ZADAZAV_COPY_STATE_INITIAL), mChildrenState(ZADAZAV_COPY_CHILDREN_INITIAL) {}

Tree::ItemCopyInfo::~ItemCopyInfo() {}

bool Tree::ItemCopyInfo::GetChildrenDetermined() const {
  switch (GetChildrenState()) {
    case ZADAZAV_COPY_CHILDREN_NOT_KNOWN:
    case ZADAZAV_COPY_CHILDREN_KNOWN:
      return true;
    case ZADAZAV_COPY_CHILDREN_INITIAL:
    case ZADAZAV_COPY_CHILDREN_MANIFEST_READ:
    case ZADAZAV_COPY_CHILDREN_DETERMINING:
      return false;
  }
  kassert(0);
}

SyncItemState Tree::ItemCopyInfo::GetDataState() const {
  if (!mSelfInfo || !mSelfInfo->GetProperties()) return SYNCITEM_STATE_INVALID;
  return mSelfInfo->GetProperties()->GetDataState();
}

SyncItemState Tree::ItemCopyInfo::GetMetaState() const {
  if (!mSelfInfo || !mSelfInfo->GetProperties()) return SYNCITEM_STATE_INVALID;
  return mSelfInfo->GetProperties()->GetMetaState();
}

void Tree::ItemCopyInfo::SetState(ItemCopyState state, const kstring& path, const SyncObjectInfo::Ptr& info) {
  kassert(state >= mSelfState || state == ZADAZAV_COPY_STATE_DOES_NOT_EXIST);
  mSelfState = static_cast<uint8_t>(state);
  mFromRecord = 0;
  mSelfInfo = info ? info
                   : SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_RELATIVE, path);
}

void Tree::ItemCopyInfo::SetState(ItemCopyState state, const SyncObjectInfo& info) {
  SyncObjectInfo::Ptr copy = std::make_shared<SyncObjectInfo>(info);
  SetState(state, copy->GetPath(), copy);
}

void Tree::ItemCopyInfo::SetChildrenState(ItemCopyChildrenState state) {
  kassert(state >= mChildrenState);
  kassert(state != ZADAZAV_COPY_CHILDREN_NOT_KNOWN || mChildrenState != ZADAZAV_COPY_CHILDREN_KNOWN);
  mChildrenState = static_cast<uint8_t>(state);
}

uint64_t Tree::ItemCopyInfo::IncrementChildrenCount() { return ++mChildrenCount; }

uint64_t Tree::ItemCopyInfo::DecrementChildrenCount() {
  kassert(mChildrenState != ZADAZAV_COPY_CHILDREN_INITIAL);
  kassert(mChildrenCount > 0);
  return --mChildrenCount;
}

void Tree::ItemCopyInfo::InsureProperties() {
  kassert(mSelfInfo);
  if (mSelfInfo->GetProperties()) return;
  struct stat st;
  memset(&st, 0, sizeof st);
  mSelfInfo->SetProperties(std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), kstring()));
}

void Tree::ItemCopyInfo::SetDataConsistent() {
  kassert(mSelfInfo);
  kassert(mSelfInfo->GetProperties());
  mSelfInfo->GetProperties()->SetDataState(SYNCITEM_STATE_NORMAL);
}

void Tree::ItemCopyInfo::SetDataInconsistent() {
  kassert(mSelfInfo);
  InsureProperties();
  mSelfInfo->GetProperties()->SetDataState(SYNCITEM_STATE_INCONSISTENT);
}

void Tree::ItemCopyInfo::SetMetaInconsistent() {
  kassert(mSelfInfo);
  InsureProperties();
  mSelfInfo->GetProperties()->SetMetaState(SYNCITEM_STATE_INCONSISTENT);
}

void Tree::ItemCopyInfo::SetHash(kstring hash) {
  kassert(mSelfInfo);
  const SyncObjectProperties::Ptr& props = mSelfInfo->GetProperties();
  kassert(props);
  props->SetHash(hash);
}

std::string Tree::ItemCopyInfo::ToKString(const std::string&, bool flag) const {
  std::string out = "{ self_state=" + ToString(GetState()) + ", ";
  if (mSelfInfo) out += "info=" + mSelfInfo->ToKString(std::string(), flag) + ", ";
  out += "children_state=" + ToString(GetChildrenState()) + ", children_count=" + std::to_string(mChildrenCount) +
         " }";
  return out;
}

// -------------------------------------------------------------------- SyncItem

Tree::SyncItemPtr Tree::SyncItem::_Create(const kstring& path, ItemNoteMode noteMode) {
  return std::make_shared<SyncItem>(SYNCITEM_TYPE_INVALID, path, ZADAZAV_ACTION_INVALID, noteMode);
}

Tree::SyncItem::SyncItem(SyncItemType type, const kstring& path, ItemAction action, ItemNoteMode noteMode)
    : mPosition(),
      mQueue(nullptr),
      mActive(0),
      mType(static_cast<uint8_t>(type)),
      mAction(static_cast<uint8_t>(action)),
      mState(ZADAZAV_STATE_INITIAL),
      mNoteMode(static_cast<uint8_t>(noteMode)) {
  kassert(type >= 0 && type <= UINT8_MAX && action >= 0 && action <= UINT8_MAX);
  bool canonical = KManifest::GetCanonicalPath(path, &mPath);
  kdesire(canonical);
  // Every node takes notes as soon as it joins the tree, under the work
  // lock: their first buffer is made with the node, which may be made ahead
  // without the lock.
  if (Noting()) {
    mNotes.reset(new char[kNoteFirstCapacity]);
    mNotesCapacity = kNoteFirstCapacity;
  }
}

Tree::SyncItem::~SyncItem() {
  // Children that outlive this node (held elsewhere) are no longer linked.
  for (Children::value_type& child : mChildren)
    if (child.second && child.second->mParentPointer == this) child.second->mParentPointer = nullptr;
}

Tree::SyncItem::ChildSlot Tree::SyncItem::GetOrAddChildRelative(const kstring& nameArg, const SyncItemPtr& prev) {
  kassert(nameArg.length());
  kassert(!prev || !prev->mParentPointer || prev->mParentPointer == this);
  kstring canonical;
  const bool trailingSlash = nameArg[nameArg.length() - 1] == '/';
  if (trailingSlash) {
    kdesire(nameArg[nameArg.length() - 1] != '/');
    KManifest::GetCanonicalPath(nameArg, &canonical);
  }
  const kstring& name = trailingSlash ? canonical : nameArg;
  kassert(name.find('/') == kstring::npos);
  // An entry already there (the second listing's names, mostly) is found
  // without making a node; a new one is made once.
  if (prev && prev->mParentPointer) {
    // A sorted listing's next name comes right after the previous sibling:
    // found or added there in constant time.
    const Children::iterator next = std::next(prev->mPosition);
    if (next != mChildren.end() && next->first == name) return ChildSlot(next, !next->second);
    Children::iterator it = mChildren.try_emplace(next, name);
    return ChildSlot(it, !it->second);
  }
  return mChildren.try_emplace(name);
}

void Tree::SyncItem::GetOrAddChildAdd(const ChildSlot& result, const SyncItemPtr& child) {
  kassert(result.second);
  kassert(!result.first->second);
  kassert(!child->mParentPointer);
  result.first->second = child;
  child->mParentPointer = this;
  child->mPosition = result.first;
}

void Tree::SyncItem::RemoveChild(const SyncItemPtr& childArg) {
  const SyncItemPtr child = childArg;  // the map may hold the last other reference
  kassert(child->mParentPointer == this);
  kassert(!child->mQueue);
  child->mParentPointer = nullptr;
  mChildren.erase(child->mPosition);
  child->mPosition = mChildren.end();
}

Tree::SyncItemPtr Tree::SyncItem::GetParent() {
  return mParentPointer ? mParentPointer->shared_from_this() : SyncItemPtr();
}

Tree::SyncItemConstPtr Tree::SyncItem::GetParent() const {
  return mParentPointer ? mParentPointer->shared_from_this() : SyncItemConstPtr();
}

kstring Tree::SyncItem::GetRelativePath() const { return KZadAzavUtils::_BaseName(mPath, '/'); }

Tree::SyncItemPtr Tree::SyncItem::GetLeftmostDescendant() {
  SyncItemPtr node = shared_from_this();
  while (!node->mChildren.empty()) node = node->mChildren.begin()->second;
  return node;
}

int Tree::SyncItem::GetBranch() const {
  int ret = ZADAZAV_BRANCH_LEFTMOST | ZADAZAV_BRANCH_RIGHTMOST;
  const SyncItem* current = this;
  while (current && ret) {
    const SyncItem* parent = current->mParentPointer;
    kassert(!parent || !parent->mChildren.empty());
    if ((ret & ZADAZAV_BRANCH_LEFTMOST) && parent) {
      if (!(parent->GetMasterChildrenDetermined() && parent->GetSlaveState() != ZADAZAV_COPY_STATE_INITIAL &&
            parent->mChildren.begin()->second.get() == current))
        ret &= ~ZADAZAV_BRANCH_LEFTMOST;
    }
    if ((ret & ZADAZAV_BRANCH_RIGHTMOST) && parent) {
      if (parent->mChildren.rbegin()->second.get() != current) ret &= ~ZADAZAV_BRANCH_RIGHTMOST;
    }
    current = parent;
  }
  kassert(!((ret & ZADAZAV_BRANCH_LEFTMOST) && (ret & ZADAZAV_BRANCH_RIGHTMOST)) || !mParentPointer ||
          mParentPointer->mChildren.size() == 1);
  return ret;
}

bool Tree::SyncItem::GetSlaveAncestorNotKnown() const {
  bool answer = false;
  const SyncItem* current = this;
  while (current && !answer) {
    const SyncItem* parent = current->mParentPointer;
    kassert(!parent || !parent->mChildren.empty());
    answer = current->GetSlaveState() == ZADAZAV_COPY_STATE_NOT_KNOWN ||
             (parent && parent->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_NOT_KNOWN);
    current = parent;
  }
  return answer;
}

bool Tree::SyncItem::GetChildrenComplete() const {
  if (mState == ZADAZAV_STATE_INVALID) kassert(0);
  return mChildren.empty() && mState >= ZADAZAV_STATE_CHILDREN_AND_SELF_DISCOVERED &&
         mState <= ZADAZAV_STATE_COMPLETE;
}

bool Tree::SyncItem::GetSubtreeComplete() const {
  return mState == ZADAZAV_STATE_COMPLETE && GetChildrenComplete();
}

void Tree::SyncItem::Enqueue(KSyncItemQueue* queue) {
  kassert(!mQueue);
  queue->push(shared_from_this());
  mQueue = queue;
}

void Tree::SyncItem::Dequeue() {
  KSyncItemQueue* queue = mQueue;
  kassert(queue);
  kassert(queue->top().get() == this);
  mQueue = nullptr;
  const SyncItemPtr self = queue->pop();  // the queue may have held the last reference
}

void Tree::SyncItem::IncActive() {
  kassert(!mActive || mState >= ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_PARALLEL);
  ++mActive;
}

void Tree::SyncItem::DecActive() {
  kassert(mActive > 0);
  kassert(mActive == 1 || mState >= ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_PARALLEL);
  --mActive;
}

void Tree::SyncItem::SetType(SyncItemType type, const kstring& reason) {
  kassert(mType == SYNCITEM_TYPE_INVALID);
  if (Noting()) NoteName(reason, kNoteType, type);
  mType = static_cast<uint8_t>(type);
}

void Tree::SyncItem::SetAction(ItemAction action, const kstring& reason) {
  kassert(mAction == ZADAZAV_ACTION_INVALID);
  if (Noting()) NoteName(reason, kNoteAction, action);
  mAction = static_cast<uint8_t>(action);
}

bool Tree::SyncItem::GetActionIsSkip() const {
  switch (GetAction()) {
    case ZADAZAV_ACTION_SKIP:
    case ZADAZAV_ACTION_SKIP_ERROR:
    case ZADAZAV_ACTION_SKIP_MOVE_FROM:
    case ZADAZAV_ACTION_SKIP_MOVE_TO:
      return true;
    case ZADAZAV_ACTION_INVALID:
    case ZADAZAV_ACTION_SYNC:
    case ZADAZAV_ACTION_DELETE:
    case ZADAZAV_ACTION_DELETE_EXCLUDE:
      return false;
  }
  kassert(0);
}

void Tree::SyncItem::SetState(ItemState state, const kstring& reason) {
  kassert(state >= mState);
  if (Noting()) NoteName(reason, kNoteState, state);
  mState = static_cast<uint8_t>(state);
}

SyncItemType Tree::SyncItem::GetSlaveType() const {
  SyncObjectInfo::ConstPtr info = mSlave.GetInfo();
  return info ? info->GetType() : SYNCITEM_TYPE_INVALID;
}

void Tree::SyncItem::SetMasterInfo(ItemCopyState state, const SyncObjectInfo::Ptr& info, const kstring& reason) {
  kassert(state >= mMaster.GetState());
  kassert(state != ZADAZAV_COPY_STATE_DOES_NOT_EXIST || GetMasterState() == ZADAZAV_COPY_STATE_NOT_YET_KNOWN ||
          GetMasterState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST ||
          (GetSlaveState() != ZADAZAV_COPY_STATE_INITIAL && GetSlaveState() != ZADAZAV_COPY_STATE_DOES_NOT_EXIST &&
           GetSlaveState() != ZADAZAV_COPY_STATE_DELETED));
  if (Noting()) NoteName(reason, kNoteMasterState, state);
  mMaster.SetState(state, mPath, info);
}

void Tree::SyncItem::SetSlaveInfo(ItemCopyState state, const SyncObjectInfo::Ptr& info, const kstring& reason) {
  if (Noting()) NoteName(reason, kNoteSlaveState, state);
  mSlave.SetState(state, mPath, info);
}

void Tree::SyncItem::SetSlaveInfo(ItemCopyState state, const SyncObjectInfo& info, const kstring& reason) {
  if (Noting()) NoteName(reason, kNoteSlaveState, state);
  mSlave.SetState(state, info);
}

void Tree::SyncItem::SetMasterChildrenState(ItemCopyChildrenState state, const kstring& reason) {
  if (Noting()) NoteName(reason, kNoteMasterChildrenState, state);
  mMaster.SetChildrenState(state);
}

void Tree::SyncItem::SetSlaveChildrenState(ItemCopyChildrenState state, const kstring& reason) {
  if (Noting()) NoteName(reason, kNoteSlaveChildrenState, state);
  mSlave.SetChildrenState(state);
}

void Tree::SyncItem::ReopenSlaveChildren(const kstring& reason) {
  kassert(mChildren.empty());
  if (Noting()) NoteName(reason, kNoteSlaveChildrenState, ZADAZAV_COPY_CHILDREN_INITIAL);
  mSlave.ReopenChildren();
}

void Tree::SyncItem::SetMasterHash(const kstring& hash, const kstring& reason) {
  kassert(mMaster.GetHasInfo());
  if (Noting()) NoteText(reason, kNoteMasterHash, hash);
  mMaster.SetHash(hash);
}

void Tree::SyncItem::SetSlaveHash(const kstring& hash, const kstring& reason) {
  kassert(mSlave.GetHasInfo());
  if (Noting()) NoteText(reason, kNoteSlaveHash, hash);
  mSlave.SetHash(hash);
}

void Tree::SyncItem::SetSlaveDataConsistent(const kstring& reason) {
  if (Noting()) NoteText(reason, kNoteSlaveDataConsistent, kstring());
  mSlave.SetDataConsistent();
}

void Tree::SyncItem::SetSlaveDataInconsistent(const kstring& reason) {
  if (Noting()) NoteText(reason, kNoteSlaveDataInconsistent, kstring());
  mSlave.SetDataInconsistent();
}

void Tree::SyncItem::SetSlaveMetaInconsistent(const kstring& reason) {
  if (Noting()) NoteText(reason, kNoteSlaveMetaInconsistent, kstring());
  mSlave.SetMetaInconsistent();
}

const std::shared_ptr<KSyncReportItem>& Tree::SyncItem::GetReportItem() const {
  if (!mReportItem) mReportItem = std::make_shared<KSyncReportItem>();
  return mReportItem;
}

// The notes of an item are kept encoded in one buffer that grows as notes
// arrive: an item takes about a dozen notes on its way, most of them a fixed
// text and a value from a name table, so each note is a few bytes and the
// buffer is one allocation.  A note is
//   flags (1 byte), what (1 byte: kNoteWhat),
//   the reason: the address of an interned text (kNoteReasonInterned), or
//     a length (4 bytes) and the text (kNoteReasonText), or nothing;
//   the value: a name-table index (1 byte, kNoteValueName), or a length (4
//     bytes) and the text (kNoteValueText), or nothing.
// It reads back as reason + what + value, the text the change was noted with.
namespace {

const uint8_t kNoteReasonInterned = 0x01;
const uint8_t kNoteReasonText = 0x02;
const uint8_t kNoteValueName = 0x04;
const uint8_t kNoteValueText = 0x08;

// Indexed by the kNote... codes of SyncItem.
const char* const kNoteWhat[] = {
    "",
    "type = ",
    "action = ",
    "state = ",
    "master_state = ",
    "slave_state = ",
    "master_children_state = ",
    "slave_children_state = ",
    "master_hash = ",
    "slave_hash = ",
    "slave data consistent",
    "slave data inconsistent",
    "slave meta inconsistent",
};

// The name-table text of `value` in a note about `what`: a value outside
// its table is a broken invariant.  Null for a type, whose text ::ToString
// makes.
const char* NoteValueText(uint8_t what, int value) {
  switch (what) {
    case Tree::SyncItem::kNoteType:
      if (value < SYNCITEM_TYPE_INVALID || value > SYNCITEM_TYPE_ERROR) kassert(0);
      return nullptr;
    case Tree::SyncItem::kNoteAction:
      return Name(kActionNames, value);
    case Tree::SyncItem::kNoteState:
      return Name(kStateNames, value);
    case Tree::SyncItem::kNoteMasterState:
    case Tree::SyncItem::kNoteSlaveState:
      return Name(kCopyStateNames, value);
    case Tree::SyncItem::kNoteMasterChildrenState:
    case Tree::SyncItem::kNoteSlaveChildrenState:
      return Name(kChildrenStateNames, value);
    default:
      kassert(0);
  }
}

std::string NoteValueName(uint8_t what, uint8_t value) {
  const char* text = NoteValueText(what, value);
  return text ? std::string(text) : ::ToString(static_cast<SyncItemType>(value));
}

}  // namespace

void Tree::SyncItem::NoteName(const kstring& reason, NoteWhat what, int value) {
  NoteValueText(what, value);  // checks the value
  kassert(value >= 0 && value <= UINT8_MAX);
  const uint8_t index = static_cast<uint8_t>(value);
  NoteAdd(reason, what, kNoteValueName, reinterpret_cast<const char*>(&index), 1);
}

void Tree::SyncItem::NoteText(const kstring& reason, NoteWhat what, const kstring& value) {
  NoteAdd(reason, what, value.empty() ? 0 : kNoteValueText, value.data(), value.size());
}

void Tree::SyncItem::Note(const kstring& text) {
  if (!Noting()) return;
  NoteAdd(kstring(), kNoteNone, text.empty() ? 0 : kNoteValueText, text.data(), text.size());
}

void Tree::SyncItem::NoteAdd(const kstring& reason, NoteWhat what, uint8_t valueFlag, const char* value,
                             size_t valueLength) {
  kassert(reason.size() <= UINT32_MAX && valueLength <= UINT32_MAX);
  uint8_t flags = valueFlag;
  const kstring* interned = reason.empty() ? nullptr : KSyncPassedReason::_Interned(reason);
  size_t needed = 2;
  if (interned) {
    flags |= kNoteReasonInterned;
    needed += sizeof interned;
  } else if (!reason.empty()) {
    flags |= kNoteReasonText;
    needed += sizeof(uint32_t) + reason.size();
  }
  if (valueFlag == kNoteValueText) needed += sizeof(uint32_t);
  needed += valueLength;

  char* at = NoteSpace(needed);
  *at++ = static_cast<char>(flags);
  *at++ = static_cast<char>(what);
  if (interned) {
    std::memcpy(at, &interned, sizeof interned);
    at += sizeof interned;
  } else if (flags & kNoteReasonText) {
    const uint32_t length = static_cast<uint32_t>(reason.size());
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, reason.data(), reason.size());
    at += sizeof length + reason.size();
  }
  if (valueFlag == kNoteValueText) {
    const uint32_t length = static_cast<uint32_t>(valueLength);
    std::memcpy(at, &length, sizeof length);
    at += sizeof length;
  }
  if (valueLength) std::memcpy(at, value, valueLength);
}

char* Tree::SyncItem::NoteSpace(size_t needed) {
  kassert(needed <= UINT32_MAX - mNotesSize);
  if (mNotesCapacity - mNotesSize < needed) {
    size_t capacity = mNotesCapacity ? (size_t(mNotesCapacity) * 3 / 2 + 15) & ~size_t(15) : kNoteFirstCapacity;
    if (capacity - mNotesSize < needed) capacity = mNotesSize + needed;
    kassert(capacity <= UINT32_MAX);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (mNotesSize) std::memcpy(grown.get(), mNotes.get(), mNotesSize);
    mNotes = std::move(grown);
    mNotesCapacity = static_cast<uint32_t>(capacity);
  }
  char* at = mNotes.get() + mNotesSize;
  mNotesSize += static_cast<uint32_t>(needed);
  return at;
}

std::string Tree::SyncItem::ToKString(const std::string&, bool flag) const {
  std::string out = "{ path=" + mPath + ", type=" + ::ToString(GetType()) + ", action=" + ToString(GetAction()) +
                    ", master=" + mMaster.ToKString(std::string(), flag) +
                    ", slave=" + mSlave.ToKString(std::string(), flag) + ", state=" + ToString(GetState()) +
                    ", notes={ ";
  bool first = true;
  for (uint32_t at = 0; at < mNotesSize;) {
    const char* note = mNotes.get() + at;
    const uint8_t flags = static_cast<uint8_t>(note[0]);
    const uint8_t what = static_cast<uint8_t>(note[1]);
    size_t used = 2;
    out.append(first ? "{ " : ", { ");
    first = false;
    if (flags & kNoteReasonInterned) {
      const kstring* reason;
      std::memcpy(&reason, note + used, sizeof reason);
      out.append(*reason);
      used += sizeof reason;
    } else if (flags & kNoteReasonText) {
      uint32_t length;
      std::memcpy(&length, note + used, sizeof length);
      out.append(note + used + sizeof length, length);
      used += sizeof length + length;
    }
    out.append(Name(kNoteWhat, what));
    if (flags & kNoteValueName) {
      out.append(NoteValueName(what, static_cast<uint8_t>(note[used])));
      used += 1;
    } else if (flags & kNoteValueText) {
      uint32_t length;
      std::memcpy(&length, note + used, sizeof length);
      out.append(note + used + sizeof length, length);
      used += sizeof length + length;
    }
    out.append(" }");
    at += static_cast<uint32_t>(used);
  }
  out += " }, active=" + std::to_string(mActive) + ", report_item=" +
         (mReportItem ? mReportItem->ToKString(std::string(), flag) : std::string("NULL")) + " }";
  return out;
}
