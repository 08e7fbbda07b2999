// The item state machine (moving items between states and wait queues, the
// automatic rules, completion) and the building of the tree.
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/utils/KSyncPassedReason.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;

namespace {

bool IsSkipAction(Session::ItemAction action) {
  return action == Session::ZADAZAV_ACTION_SKIP || action == Session::ZADAZAV_ACTION_SKIP_ERROR ||
         action == Session::ZADAZAV_ACTION_SKIP_MOVE_FROM || action == Session::ZADAZAV_ACTION_SKIP_MOVE_TO;
}

bool SideFinal(Session::ItemCopyState state) {
  return state == Session::ZADAZAV_COPY_STATE_WITH_PROPERTIES || state == Session::ZADAZAV_COPY_STATE_DOES_NOT_EXIST ||
         state == Session::ZADAZAV_COPY_STATE_NOT_KNOWN || state == Session::ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR;
}

}  // namespace

bool Info::GetNotesOn() const { return mConfig->GetTemporalAssertLogEnabled(); }

bool Info::WaitsWithDirectories(const SyncItem& item) {
  // A skipped item whose slave is a directory counts as one; otherwise the
  // item's own type decides.
  return (IsSkipAction(item.GetAction()) && item.GetSlaveType() == SYNCITEM_TYPE_DIRECTORY) ||
         item.GetType() == SYNCITEM_TYPE_DIRECTORY;
}

KSyncSession::KSyncItemQueue& Info::WorkQueueOf(const SyncItem& item) {
  return WaitsWithDirectories(item) ? mWork.mWaitDirectoryRead : mWork.mWaitWork;
}

// ---------------------------------------------------------------- transitions

void Info::SetItemStateLocked(const SyncItemPtr& item, ItemState state, const kstring& reason) {
  if (item->GetState() == state) return;
  LeaveItemStateLocked(item);
  item->SetState(state, reason);
  EnterItemStateLocked(item, reason);
}

void Info::LeaveItemStateLocked(const SyncItemPtr& item) {
  switch (item->GetState()) {
    case ZADAZAV_STATE_WAIT_READ_MANIFEST:
      kassert(mWork.mManifest.mSlaveRead);
      kassert(item->GetQueue() == &mWork.mWaitManifestRead);
      kassert(item->GetSlaveState() != ZADAZAV_COPY_STATE_INITIAL);
      item->Dequeue();
      break;
    case ZADAZAV_STATE_WAIT_GET_ATTRIBUTES:
    case ZADAZAV_STATE_WITH_META:
      kassert(item->GetQueue() == &WorkQueueOf(*item));
      item->Dequeue();
      break;
    case ZADAZAV_STATE_CHILDREN_COMPLETE:
      kassert(item->GetQueue() == &mWork.mWaitWork);
      item->Dequeue();
      break;
    case ZADAZAV_STATE_WAIT_WRITE_MANIFEST:
      kassert(item->GetQueue() == &mWork.mWaitManifestWrite);
      item->Dequeue();
      break;
    case ZADAZAV_STATE_INVALID:
      kassert(0);
      break;
    default:
      break;
  }
}

void Info::EnterItemStateLocked(const SyncItemPtr& item, const kstring& reason) {
  const ItemCopyState master = item->GetMasterState();
  const ItemCopyState slave = item->GetSlaveState();
  switch (item->GetState()) {
    case ZADAZAV_STATE_WAIT_READ_MANIFEST:
      kassert(master != ZADAZAV_COPY_STATE_INITIAL);
      kassert(mWork.mManifest.mSlaveRead);
      kassert(!item->GetQueue());
      item->Enqueue(&mWork.mWaitManifestRead);
      break;
    case ZADAZAV_STATE_WAIT_GET_ATTRIBUTES:
      kassert(master != ZADAZAV_COPY_STATE_INITIAL);
      kassert(master == ZADAZAV_COPY_STATE_NOT_YET_KNOWN || slave == ZADAZAV_COPY_STATE_NOT_YET_KNOWN);
      kassert(!item->GetQueue());
      item->Enqueue(&WorkQueueOf(*item));
      mWork.mWorkCondition.notify_one();
      break;
    case ZADAZAV_STATE_GET_ATTRIBUTES_THREAD:
      kassert(master != ZADAZAV_COPY_STATE_INITIAL);
      kassert(master == ZADAZAV_COPY_STATE_NOT_YET_KNOWN || slave == ZADAZAV_COPY_STATE_NOT_YET_KNOWN);
      kassert(!item->GetQueue());
      break;
    case ZADAZAV_STATE_WITH_META: {
      kassert(master != ZADAZAV_COPY_STATE_INITIAL);
      kassert(slave != ZADAZAV_COPY_STATE_INITIAL);
      const ItemAction action = item->GetAction();
      kassert(action != ZADAZAV_ACTION_INVALID);
      kassert(action == ZADAZAV_ACTION_DELETE_EXCLUDE || action == ZADAZAV_ACTION_SKIP ||
              action == ZADAZAV_ACTION_SKIP_ERROR || master == ZADAZAV_COPY_STATE_DOES_NOT_EXIST ||
              (item->GetHasMasterInfo() && item->GetMasterInfo()->GetProperties()));
      kassert(!item->GetQueue());
      item->Enqueue(&WorkQueueOf(*item));
      mWork.mWorkCondition.notify_one();
      break;
    }
    case ZADAZAV_STATE_WAIT_CHILDREN_AND_SELF_DISCOVERY:
      kassert(item->GetMasterChildrenDetermined());
      kassert(item->GetSlaveChildrenDetermined() || mWork.mManifest.mSlaveRead);
      break;
    case ZADAZAV_STATE_CHILDREN_COMPLETE:
      kassert(item->GetChildrenComplete());
      kassert(!item->GetQueue());
      item->Enqueue(&mWork.mWaitWork);
      mWork.mWorkCondition.notify_one();
      break;
    case ZADAZAV_STATE_WAIT_WRITE_MANIFEST:
      kassert(!item->GetQueue());
      item->Enqueue(&mWork.mWaitManifestWrite);
      break;
    case ZADAZAV_STATE_COMPLETE:
      ItemCompleteLocked(item, KSyncPassedReason(GetNotesOn(), reason, KSYNC_TRACE("EnterItemStateLocked")));
      break;
    case ZADAZAV_STATE_INVALID:
      kassert(0);
      break;
    default:
      break;
  }
}

void Info::UpdateItemStateOneStepLocked(const SyncItemPtr& item, const kstring& reason) {
  const ItemCopyState master = item->GetMasterState();
  const ItemCopyState slave = item->GetSlaveState();
  switch (item->GetState()) {
    case ZADAZAV_STATE_INITIAL: {
      if (master == ZADAZAV_COPY_STATE_INITIAL) return;
      const KSyncPassedReason passed(GetNotesOn(), reason, KSYNC_TRACE("UpdateItemStateOneStepLocked"));
      if (slave == ZADAZAV_COPY_STATE_INITIAL) {
        if (mWork.mManifest.mSlaveRead) SetItemStateLocked(item, ZADAZAV_STATE_WAIT_READ_MANIFEST, passed);
        return;
      }
      if (master == ZADAZAV_COPY_STATE_NOT_YET_KNOWN || slave == ZADAZAV_COPY_STATE_NOT_YET_KNOWN)
        SetItemStateLocked(item, ZADAZAV_STATE_WAIT_GET_ATTRIBUTES, passed);
      else
        SetItemStateLocked(item, ZADAZAV_STATE_WITH_META, passed);
      return;
    }
    case ZADAZAV_STATE_WAIT_CHILDREN_AND_SELF_DISCOVERY:
      if (item->GetMasterChildrenDetermined() && item->GetSlaveChildrenDetermined() &&
          slave != ZADAZAV_COPY_STATE_INITIAL && slave != ZADAZAV_COPY_STATE_EXISTS)
        SetItemStateLocked(item, ZADAZAV_STATE_CHILDREN_AND_SELF_DISCOVERED,
                           KSyncPassedReason(GetNotesOn(), reason, KSYNC_TRACE("UpdateItemStateOneStepLocked")));
      return;
    case ZADAZAV_STATE_CHILDREN_AND_SELF_DISCOVERED:
      if (item->GetChildrenComplete())
        SetItemStateLocked(item, ZADAZAV_STATE_CHILDREN_COMPLETE,
                           KSyncPassedReason(GetNotesOn(), reason, KSYNC_TRACE("UpdateItemStateOneStepLocked")));
      return;
    case ZADAZAV_STATE_INVALID:
      kassert(0);
      return;
    default:
      return;
  }
}

void Info::UpdateItemStateLocked(const SyncItemPtr& item, const kstring& reason) {
  ItemState before;
  do {
    before = item->GetState();
    UpdateItemStateOneStepLocked(item, reason);
  } while (item->GetState() != before);
}

// ------------------------------------------------------------------ completion

void Info::ItemCompleteLocked(const SyncItemPtr& item, const kstring& reason) {
  const ItemCopyState master = item->GetMasterState();
  const ItemCopyState slave = item->GetSlaveState();
  // The parent's own pointer rather than a new reference (see
  // GetParentEntry): the grandparent's entry, or the session's for the root.
  SyncItemPtr held;  // a parent neither linked nor the root: a reference after all
  const SyncItemPtr* parentEntry = item->GetParentEntry();
  if (!parentEntry && item->GetParentPointer()) {
    if (mWork.mRoot.get() == item->GetParentPointer()) {
      parentEntry = &mWork.mRoot;
    } else {
      held = item->GetParent();
      parentEntry = &held;
    }
  }
  const SyncItemPtr& parent = parentEntry ? *parentEntry : held;
  kassert(parent || item->GetPath().empty());
  const std::string& assertOn = mConfig->GetKAssertOnPath();
  if (!assertOn.empty() && item->GetPath().find(assertOn) != kstring::npos) kassert_msg(0, "kasserton");
  const std::string& desireOn = mConfig->GetKDesireOnPath();
  if (!desireOn.empty() && item->GetPath().find(desireOn) != kstring::npos) kdesire_msg(0, "kdesireon");
  kassert(item->GetState() == ZADAZAV_STATE_COMPLETE);
  kassert(SideFinal(master));
  kassert(SideFinal(slave));
  kassert(item->GetChildrenComplete());
  KSyncSessionStats& stats = mWork.mStats;
  kassert(stats.mNodesInTree > 0);
  --stats.mNodesInTree;
  if (master == ZADAZAV_COPY_STATE_WITH_PROPERTIES) {
    kassert(stats.mMasterNodesInTree > 0);
    --stats.mMasterNodesInTree;
  }
  if (slave == ZADAZAV_COPY_STATE_WITH_PROPERTIES) {
    kassert(stats.mSlaveNodesInTree > 0);
    --stats.mSlaveNodesInTree;
  }
  switch (item->GetType()) {
    case SYNCITEM_TYPE_INVALID:
    case SYNCITEM_TYPE_NOT_YET_KNOWN:
      kassert(0);
      break;
    case SYNCITEM_TYPE_NOT_KNOWN:
      kassert(IsSkipAction(item->GetAction()));
      break;
    case SYNCITEM_TYPE_DIRECTORY:
      kassert(stats.mDirectoriesInTree > 0);
      --stats.mDirectoriesInTree;
      ForgetMasterNamesLocked(item->GetPath());
      break;
    case SYNCITEM_TYPE_SYMLINK:
      // A link the step left as it was (unchanged, or its making failed) is
      // a skip too: the log lists the links a run made, changed or removed
      // (a compare-only run: those that differ).
      if (!IsSkipAction(item->GetAction()) && !GetSupressErrors(*item) &&
          item->GetReportItem()->GetItemAction() != KSyncReportItem::REPORT_ACTION_SKIPPING) {
        // The folder the symbolic-link log is written to.
        std::string logs;
        KSimpleLogger::_ChooseDirectory("Logs", logs);
        SyncObjectInfo::ConstPtr masterInfo = item->GetMasterInfo();
        const std::string target =
            masterInfo && masterInfo->GetProperties() ? masterInfo->GetProperties()->GetLinkTarget() : std::string();
        KNotice::_FireVariant(ksyncsession::kSymlinkLogBase, KTranslationNone, ksyncsession::kSymlinkLogNumber,
                              ksyncsession::Origin(__LINE__), {logs});
        KNotice::_Fire(ksyncsession::kSymlinkNotice, ksyncsession::Origin(__LINE__), {item->GetPath(), target});
      }
      kassert(stats.mLeavesInTree > 0);
      --stats.mLeavesInTree;
      break;
    default:
      kassert(stats.mLeavesInTree > 0);
      --stats.mLeavesInTree;
      break;
  }
  ItemCompleteMoveLocked(item);
  if (parent) {
    parent->RemoveChild(item);
    UpdateItemStateLocked(parent, KSyncPassedReason(GetNotesOn(), reason, KSYNC_TRACE("ItemCompleteLocked")));
  } else {
    mWork.mRoot.reset();
  }
  if (item->GetType() == SYNCITEM_TYPE_FILE) ++stats.mFilesCompleted;
  ++stats.mItemsCompleted;
  if (mWork.mShutdown == SHUTDOWN_NOT) {
    const uint64_t maxFiles = mConfig->GetMaxSyncFiles();
    const uint64_t maxObjects = mConfig->GetMaxProcessObjects();
    if ((maxFiles != 0 && static_cast<uint64_t>(stats.mFilesCompleted) >= maxFiles) ||
        (maxObjects != 0 && static_cast<uint64_t>(stats.mItemsCompleted) >= maxObjects))
      RequestShutdownAsyncLocked();
  }
}

void Info::ItemCompleteMoveLocked(const SyncItemPtr& item) {
  switch (item->GetAction()) {
    case ZADAZAV_ACTION_INVALID:
      kassert(0);
      break;
    case ZADAZAV_ACTION_SYNC:
      if (!mWork.mMove.mFrom.empty()) mWork.mMove.mFrom.erase(item->GetPath());
      break;
    case ZADAZAV_ACTION_SKIP_MOVE_TO:
      if (!mWork.mMove.mTo.empty()) mWork.mMove.mTo.erase(item->GetPath());
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- tree building

KSyncSession::SyncItemPtr Info::CreateItem(const kstring& path) const {
  return SyncItem::_Create(path, GetNotesOn() ? ZADAZAV_NOTES_ON : ZADAZAV_NOTES_OFF);
}

void Info::AddNodeLocked(const SyncItemPtr& dir, const SyncItemPtr& child, const SyncItem::ChildSlot* insert) {
  if (!dir) kassert(!mWork.mRoot);
  kassert(!child->GetParent());
  if (dir) kassert(insert && insert->second);
  KSyncSessionStats& stats = mWork.mStats;
  ++stats.mNodesInTree;
  if (stats.mNodesInTree > stats.mNodesInTreeMax) stats.mNodesInTreeMax = stats.mNodesInTree;
  if (dir)
    dir->GetOrAddChildAdd(*insert, child);
  else
    mWork.mRoot = child;
}

KSyncSession::SyncItemPtr Info::GetOrCreateChildRelativeLocked(const SyncItemPtr& dir, const kstring& name,
                                                              const SyncItemPtr& previous, const SyncItemPtr& made) {
  kassert(dir);
  const SyncItem::ChildSlot slot = dir->GetOrAddChildRelative(name, previous);
  if (!slot.second) return slot.first->second;
  SyncItemPtr child = made;
  if (child) {
    kassert(!child->GetParentPointer() && child->GetState() == ZADAZAV_STATE_INITIAL);
  } else {
    const kstring& parentPath = dir->GetPath();
    const kstring& childName = slot.first->first;
    child = CreateItem(parentPath.empty() ? childName : parentPath + "/" + childName);
  }
  AddNodeLocked(dir, child, &slot);
  return child;
}

Info::MadeChildren Info::PrepareChildrenUnlocked(const kstring& dirPath, const Listing& listing) const {
  MadeChildren made;
  // The lists are matched here only when that compares plain texts: a
  // regular expression match stays with the merge, as it always was.
  const bool matchAhead = GetExcludeListsPlain();
  made.mNodes.reserve(listing.size());
  made.mExcludes.resize(listing.size());
  kstring path;
  size_t at = 0;
  for (const auto& entry : listing) {
    ExcludeMatch& exclude = made.mExcludes[at++];
    if (!_IsAcceptableName(entry.first)) {
      made.mNodes.emplace_back();
      continue;
    }
    if (dirPath.empty()) {
      path = entry.first;
    } else {
      path.assign(dirPath).append(1, '/').append(entry.first);
    }
    made.mNodes.push_back(CreateItem(path));
    const SyncItem& node = *made.mNodes.back();
    node.GetReportItem();  // every node gets its report entry: made here, not under the lock
    if (matchAhead) MatchExcludeLists(node, &exclude);
  }
  return made;
}

void Info::AddRootUnlocked() {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  kassert(!mWork.mRoot);
  AddNodeLocked(SyncItemPtr(), CreateItem(kstring()), nullptr);
}
