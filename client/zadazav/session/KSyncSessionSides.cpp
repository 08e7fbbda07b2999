// What each side knows of an item: the master and slave setters, the
// children states with the resolution of one-sided children, the listing
// merges and the resolution of the item's type.
#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert.h"
#include "platform/text/KTextUtilities.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/utils/KSyncPassedReason.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;

namespace {

const char kListHashSource[] = "list";

int64_t LinkCount(const SyncObjectInfo::ConstPtr& info) {
  return info && info->GetProperties() ? static_cast<int64_t>(info->GetProperties()->GetLinkCount()) : 0;
}

SyncItemType TypeOf(const SyncObjectInfo::ConstPtr& info) { return info ? info->GetType() : SYNCITEM_TYPE_INVALID; }

}  // namespace

// The arguments of a KSyncPassedReason: the received reason and this trace entry.
#define PASSED(name) GetNotesOn(), reason, KSYNC_TRACE(name)

// --------------------------------------------------------------------- master

void Info::SetItemMasterInfoLocked(const SyncItemPtr& item, ItemCopyState state, const SyncObjectInfo::Ptr& infoArg,
                                   const kstring& reason) {
  const ItemCopyState old = item->GetMasterState();
  SyncItem* const parent = item->GetParentPointer();
  kassert(old == ZADAZAV_COPY_STATE_INITIAL || old == ZADAZAV_COPY_STATE_NOT_YET_KNOWN);
  kassert(item->GetMasterChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL);
  kassert(state == ZADAZAV_COPY_STATE_NOT_YET_KNOWN || state == ZADAZAV_COPY_STATE_DOES_NOT_EXIST ||
          state == ZADAZAV_COPY_STATE_WITH_PROPERTIES || state == ZADAZAV_COPY_STATE_NOT_KNOWN ||
          state == ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR);
  if (state == ZADAZAV_COPY_STATE_WITH_PROPERTIES)
    kassert(!parent || parent->GetMasterChildrenState() == ZADAZAV_COPY_CHILDREN_DETERMINING ||
            old == ZADAZAV_COPY_STATE_NOT_YET_KNOWN);
  if (state == ZADAZAV_COPY_STATE_DOES_NOT_EXIST)
    kassert(old == ZADAZAV_COPY_STATE_NOT_YET_KNOWN || (item->GetSlaveState() != ZADAZAV_COPY_STATE_INITIAL &&
                                                        item->GetSlaveState() != ZADAZAV_COPY_STATE_DOES_NOT_EXIST));
  const KSyncPassedReason passed(PASSED("SetItemMasterInfoLocked"));
  item->SetMasterInfo(state, infoArg, passed);  // null: an empty information for the item's path
  kassert(item->GetHasMasterInfo());
  if (state == ZADAZAV_COPY_STATE_WITH_PROPERTIES) {
    ++mWork.mStats.mMasterNodesInTree;
    const SyncObjectProperties* props = infoArg ? infoArg->GetProperties().get() : nullptr;
    if (props && props->GetMetaLeftOut().Any()) {
      const SyncMetaLeftOut& leftOut = props->GetMetaLeftOut();
      ++mWork.mMetaLeftOut.mItems;
      for (int kind = 0; kind < SyncMetaLeftOut::KIND_COUNT; ++kind)
        mWork.mMetaLeftOut.mAttributes[kind] += leftOut.Get(static_cast<SyncMetaLeftOut::Kind>(kind));
    }
    if (parent) {
      kassert(parent->GetMasterChildrenState() == ZADAZAV_COPY_CHILDREN_DETERMINING ||
              old == ZADAZAV_COPY_STATE_NOT_YET_KNOWN);
      const uint64_t count = parent->IncrementMasterChildrenCount();
      if (static_cast<uint64_t>(mWork.mStats.mMasterMaxDirSize) < count)
        mWork.mStats.mMasterMaxDirSize = static_cast<int64_t>(count);
    }
  }
  UpdateItemTypeActionStatsLocked(item, passed);
  if (item->GetSlaveState() == ZADAZAV_COPY_STATE_INITIAL && parent) {
    const ItemCopyChildrenState slaveChildren = parent->GetSlaveChildrenState();
    if (slaveChildren == ZADAZAV_COPY_CHILDREN_KNOWN)
      SetItemSlaveInfoLocked(item, ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, passed);
    else if (slaveChildren == ZADAZAV_COPY_CHILDREN_NOT_KNOWN)
      SetItemSlaveInfoLocked(item, ZADAZAV_COPY_STATE_NOT_YET_KNOWN, nullptr, passed);
  }
  if (state == ZADAZAV_COPY_STATE_NOT_KNOWN || state == ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR)
    SetMasterChildrenStateLocked(item, ZADAZAV_COPY_CHILDREN_NOT_KNOWN, passed);
  else if (state == ZADAZAV_COPY_STATE_DOES_NOT_EXIST)
    SetMasterChildrenStateLocked(item, ZADAZAV_COPY_CHILDREN_KNOWN, passed);
  UpdateItemStateLocked(item, passed);
}

// ---------------------------------------------------------------------- slave

void Info::SetItemSlaveInfoLocked(const SyncItemPtr& item, ItemCopyState state, const SyncObjectInfo::Ptr& infoArg,
                                  const kstring& reason) {
  const ItemCopyState old = item->GetSlaveState();
  SyncItem* const parent = item->GetParentPointer();
  kassert(state >= old || state == ZADAZAV_COPY_STATE_DOES_NOT_EXIST);
  if (state == ZADAZAV_COPY_STATE_WITH_PROPERTIES) {
    const ItemCopyChildrenState parentChildren =
        parent ? parent->GetSlaveChildrenState() : ZADAZAV_COPY_CHILDREN_INITIAL;
    kassert(old == ZADAZAV_COPY_STATE_WITH_PROPERTIES || old == ZADAZAV_COPY_STATE_NOT_YET_KNOWN || !parent ||
            parentChildren == ZADAZAV_COPY_CHILDREN_MANIFEST_READ ||
            parentChildren == ZADAZAV_COPY_CHILDREN_DETERMINING ||
            item->GetState() == ZADAZAV_STATE_GET_ATTRIBUTES_THREAD ||
            item->GetMasterState() == ZADAZAV_COPY_STATE_WITH_PROPERTIES);
  }
  if (state == ZADAZAV_COPY_STATE_DOES_NOT_EXIST && old != ZADAZAV_COPY_STATE_DOES_NOT_EXIST &&
      old != ZADAZAV_COPY_STATE_NOT_YET_KNOWN && old != ZADAZAV_COPY_STATE_INITIAL) {
    kassert(parent);
    const ItemCopyState master = item->GetMasterState();
    bool allowed = master == ZADAZAV_COPY_STATE_DOES_NOT_EXIST;
    if (!allowed && (master == ZADAZAV_COPY_STATE_WITH_PROPERTIES ||
                     item->GetAction() == ZADAZAV_ACTION_DELETE_EXCLUDE) &&
        old == ZADAZAV_COPY_STATE_WITH_PROPERTIES) {
      SyncObjectInfo::ConstPtr masterInfo = item->GetMasterInfo();
      SyncObjectInfo::ConstPtr slaveInfo = item->GetSlaveInfo();
      allowed = TypeOf(masterInfo) != TypeOf(slaveInfo) || TypeOf(masterInfo) == SYNCITEM_TYPE_SYMLINK ||
                LinkCount(masterInfo) > 1 || LinkCount(slaveInfo) > 1 ||
                (item->GetAction() == ZADAZAV_ACTION_DELETE_EXCLUDE && mConfig->GetDeleteExcludedItems()) ||
                parent->GetAction() == ZADAZAV_ACTION_DELETE;
    }
    // a folder the manifest vouched for that the slave does not hold
    if (!allowed) allowed = mWork.mManifest.mGoneFolders.count(item->GetPath()) != 0;
    kassert_msg(allowed, "slave removed without a reason");
  }
  const KSyncPassedReason passed(PASSED("SetItemSlaveInfoLocked"));
  item->SetSlaveInfo(state, infoArg, passed);  // null: an empty information for the item's path
  const bool wasWith = old == ZADAZAV_COPY_STATE_WITH_PROPERTIES;
  const bool isWith = state == ZADAZAV_COPY_STATE_WITH_PROPERTIES;
  if (!wasWith && isWith) {
    ++mWork.mStats.mSlaveNodesInTree;
    if (parent) {
      const uint64_t count = parent->IncrementSlaveChildrenCount();
      if (static_cast<uint64_t>(mWork.mStats.mSlaveMaxDirSize) < count)
        mWork.mStats.mSlaveMaxDirSize = static_cast<int64_t>(count);
    }
  } else if (wasWith && !isWith) {
    kassert(mWork.mStats.mSlaveNodesInTree > 0);
    --mWork.mStats.mSlaveNodesInTree;
    if (parent) parent->DecrementSlaveChildrenCount();
  }
  if (item->GetMasterState() == ZADAZAV_COPY_STATE_INITIAL) {
    kassert(parent);
    const ItemCopyChildrenState masterChildren = parent->GetMasterChildrenState();
    if (masterChildren == ZADAZAV_COPY_CHILDREN_KNOWN)
      SetItemMasterInfoLocked(item, ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, passed);
    else if (masterChildren == ZADAZAV_COPY_CHILDREN_NOT_KNOWN)
      SetItemMasterInfoLocked(item, ZADAZAV_COPY_STATE_NOT_YET_KNOWN, nullptr, passed);
  }
  UpdateItemTypeActionStatsLocked(item, passed);
  if (!item->GetSlaveChildrenDetermined() && state != old) {
    if (state == ZADAZAV_COPY_STATE_DOES_NOT_EXIST ||
        (isWith && item->GetSlaveType() != SYNCITEM_TYPE_DIRECTORY))
      SetSlaveChildrenStateLocked(item, ZADAZAV_COPY_CHILDREN_KNOWN, passed);
  }
  UpdateItemStateLocked(item, passed);
}

void Info::SetItemSlaveInfoUnlocked(const SyncItemPtr& item, ItemCopyState state, const SyncObjectInfo::Ptr& info,
                                    const kstring& reason) {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  SetItemSlaveInfoLocked(item, state, info, reason);
}

void Info::SetItemSlaveDeletedLocked(const SyncItemPtr& item, const kstring& reason) {
  SetItemSlaveInfoLocked(item, ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr,
                         KSyncPassedReason(PASSED("SetItemSlaveDeletedLocked")));
}

void Info::SetItemSlaveDeletedUnlocked(const SyncItemPtr& item, const kstring& reason) {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  SetItemSlaveDeletedLocked(item, reason);
}

void Info::SetItemSlaveInfoFromMasterLocked(const SyncItemPtr& item, SyncItemState dataState, const kstring& reason) {
  kassert(item->GetMasterState() == ZADAZAV_COPY_STATE_WITH_PROPERTIES);
  const SyncObjectInfo::Ptr& master = item->GetMasterInfo();
  kassert(master && master->GetProperties());
  SyncObjectInfo::Ptr fresh = std::make_shared<SyncObjectInfo>(*master);
  const SyncObjectProperties::Ptr& props = fresh->GetProperties();
  if (dataState != SYNCITEM_STATE_INVALID) props->SetDataState(dataState);
  const bool storesChildren = mSlaveFO && (mSlaveFO->GetSysInfo()->GetSupportedProps() & SYNCPROP_CHILDREN);
  props->SetChildren(fresh->GetType() == SYNCITEM_TYPE_DIRECTORY && storesChildren
                         ? static_cast<int64_t>(item->GetSlaveChildrenCount())
                         : -1);
  SyncObjectInfo::ConstPtr oldSlave = item->GetSlaveInfo();
  SyncObjectProperties::ConstPtr oldProps = oldSlave ? oldSlave->GetProperties() : nullptr;
  props->SetUsed(oldProps ? oldProps->GetUsed() : -1);
  SetNewSlaveInfoChanges(*item, oldProps, NEW_SLAVE_ACTION_RECORD, *fresh);
  SetNewSlaveInfoClientUsed(*item, oldProps, NEW_SLAVE_ACTION_RECORD, boost::none, *fresh);
  props->SetBytesChanged(-1);
  if (mMasterFO && mSlaveFO) fresh = FilterPutOrDeleteSlaveInfo(item, fresh, KFileOps::FILTER_ACTION_WRITE_FINAL);
  ForgetOwnerNotCarried(*fresh);
  SetItemSlaveInfoLocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, fresh, reason);
  if (item->GetType() == SYNCITEM_TYPE_SYMLINK) {
    kdesire(!fresh->GetProperties() || !fresh->GetProperties()->GetLinkTarget().empty());
    kdesire(!master->GetProperties()->GetLinkTarget().empty());
    SyncObjectInfo::ConstPtr slave = item->GetSlaveInfo();
    kdesire(slave && slave->GetProperties() && !slave->GetProperties()->GetLinkTarget().empty());
  }
}

void Info::SetItemSlaveInfoFromMasterUnlocked(const SyncItemPtr& item, SyncItemState dataState,
                                              const kstring& reason) {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  SetItemSlaveInfoFromMasterLocked(item, dataState, reason);
}

// ------------------------------------------------------------ children states

void Info::SetMasterChildrenStateLocked(const SyncItemPtr& item, ItemCopyChildrenState state, const kstring& reason) {
  const ItemCopyChildrenState old = item->GetMasterChildrenState();
  kassert(state >= old);
  kassert(!(state == ZADAZAV_COPY_CHILDREN_NOT_KNOWN && old == ZADAZAV_COPY_CHILDREN_KNOWN));
  const KSyncPassedReason passed(PASSED("SetMasterChildrenStateLocked"));
  const ItemCopyChildrenState slaveChildren = item->GetSlaveChildrenState();
  if (state == ZADAZAV_COPY_CHILDREN_KNOWN && old != ZADAZAV_COPY_CHILDREN_KNOWN &&
      (slaveChildren == ZADAZAV_COPY_CHILDREN_KNOWN ||
       (mWork.mManifest.mSlaveRead && slaveChildren == ZADAZAV_COPY_CHILDREN_MANIFEST_READ &&
        item->GetSlaveDataState() != SYNCITEM_STATE_INCONSISTENT)))
    SetNonexistingChildrenStateLocked(item, ZADAZAV_COPY_CHILDREN_KNOWN, slaveChildren, passed);
  if (state == ZADAZAV_COPY_CHILDREN_NOT_KNOWN && old != ZADAZAV_COPY_CHILDREN_NOT_KNOWN) {
    for (auto it = item->GetChildrenBegin(); it != item->GetChildrenEnd(); ++it) {
      const SyncItemPtr& child = it->second;  // a merge step never unlinks a child
      const ItemCopyState master = child->GetMasterState();
      kassert(master == ZADAZAV_COPY_STATE_INITIAL || master == ZADAZAV_COPY_STATE_NOT_YET_KNOWN ||
              master == ZADAZAV_COPY_STATE_NOT_KNOWN || master == ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR);
      if (master == ZADAZAV_COPY_STATE_INITIAL)
        SetItemMasterInfoLocked(child, ZADAZAV_COPY_STATE_NOT_YET_KNOWN, nullptr, passed);
    }
  }
  item->SetMasterChildrenState(state, passed);
}

void Info::SetSlaveChildrenStateLocked(const SyncItemPtr& item, ItemCopyChildrenState state, const kstring& reason) {
  const ItemCopyChildrenState old = item->GetSlaveChildrenState();
  kassert(state >= old);
  const KSyncPassedReason passed(PASSED("SetSlaveChildrenStateLocked"));
  if (state == ZADAZAV_COPY_CHILDREN_KNOWN && old != ZADAZAV_COPY_CHILDREN_KNOWN &&
      item->GetMasterChildrenState() == ZADAZAV_COPY_CHILDREN_KNOWN)
    SetNonexistingChildrenStateLocked(item, ZADAZAV_COPY_CHILDREN_KNOWN, ZADAZAV_COPY_CHILDREN_KNOWN, passed);
  if (state == ZADAZAV_COPY_CHILDREN_NOT_KNOWN && old != ZADAZAV_COPY_CHILDREN_NOT_KNOWN) {
    item->SetSlaveDataInconsistent(passed);
    for (auto it = item->GetChildrenBegin(); it != item->GetChildrenEnd(); ++it) {
      const SyncItemPtr& child = it->second;  // a merge step never unlinks a child
      if (child->GetSlaveState() == ZADAZAV_COPY_STATE_INITIAL)
        SetItemSlaveInfoLocked(child, ZADAZAV_COPY_STATE_NOT_YET_KNOWN, nullptr, passed);
    }
  }
  item->SetSlaveChildrenState(state, passed);
  UpdateItemStateLocked(item, passed);
}

void Info::SetNonexistingChildrenStateLocked(const SyncItemPtr& item, ItemCopyChildrenState newMaster,
                                             ItemCopyChildrenState newSlave, const kstring& reason) {
  kassert(newMaster == ZADAZAV_COPY_CHILDREN_KNOWN);
  kassert(newSlave == ZADAZAV_COPY_CHILDREN_KNOWN ||
          (newSlave == ZADAZAV_COPY_CHILDREN_MANIFEST_READ && mWork.mManifest.mSlaveRead));
  const ItemCopyState slave = item->GetSlaveState();
  kassert(slave != ZADAZAV_COPY_STATE_NOT_YET_KNOWN && slave != ZADAZAV_COPY_STATE_NOT_KNOWN &&
          slave != ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR);
  kassert(item->GetSlaveDataState() != SYNCITEM_STATE_INCONSISTENT ||
          (item->GetHasSlaveInfo() && item->GetSlaveType() != SYNCITEM_TYPE_DIRECTORY));
  const ItemCopyChildrenState masterChildren = item->GetMasterChildrenState();
  const ItemCopyChildrenState slaveChildren = item->GetSlaveChildrenState();
  const SyncObjectInfo* const masterInfo = item->GetHasMasterInfo() ? item->GetMasterInfo().get() : nullptr;
  kassert((masterInfo && masterInfo->GetType() != SYNCITEM_TYPE_DIRECTORY) ||
          (item->GetHasSlaveInfo() && item->GetSlaveType() != SYNCITEM_TYPE_DIRECTORY) ||
          masterChildren == ZADAZAV_COPY_CHILDREN_INITIAL || masterChildren == ZADAZAV_COPY_CHILDREN_DETERMINING ||
          slaveChildren == ZADAZAV_COPY_CHILDREN_INITIAL || slaveChildren == ZADAZAV_COPY_CHILDREN_MANIFEST_READ ||
          slaveChildren == ZADAZAV_COPY_CHILDREN_DETERMINING);
  const KSyncPassedReason passed(PASSED("SetNonexistingChildrenStateLocked"));
  const bool readerPassedSome = mWork.mManifest.mSlaveRead && mWork.mManifest.mLastSlaveReadType != SYNCITEM_TYPE_INVALID;
  for (auto it = item->GetChildrenBegin(); it != item->GetChildrenEnd(); ++it) {
    const SyncItemPtr child = it->second;
    const ItemCopyState childMaster = child->GetMasterState();
    const ItemCopyState childSlave = child->GetSlaveState();
    kassert(!(childMaster == ZADAZAV_COPY_STATE_INITIAL && childSlave == ZADAZAV_COPY_STATE_INITIAL));
    if (childMaster == ZADAZAV_COPY_STATE_INITIAL) {
      SetItemMasterInfoLocked(child, ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, passed);
    } else if (childSlave == ZADAZAV_COPY_STATE_INITIAL &&
               (newSlave == ZADAZAV_COPY_CHILDREN_KNOWN ||
                (readerPassedSome && mManifest.mLess(child->GetPath(), mWork.mManifest.mLastSlaveReadPath)))) {
      SetItemSlaveInfoLocked(child, ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, passed);
    }
  }
  UpdateItemStateLocked(item, passed);
}

// ------------------------------------------------------------- listing merges

bool Info::_IsAcceptableName(const kstring& name) {
  const size_t length = name.size();
  if (length == 0 || (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.')))) return false;
  for (const char c : name)
    if (c == '/' || c == '\0') return false;
  return true;
}

namespace {

// An entry left out for its name is one the run could not sync: the run
// ends with warnings.
void RefuseName(Info& session, const KSyncSession::SyncItem& dir, const kstring& name, int line) {
  KNotice::_Fire(ksyncsession::kRefusedNameNotice, ksyncsession::Origin(line),
                 {dir.GetPath(), KUtilities::EscapeStringForPrinting(name)});
  session.IncrementOtherWarnings();
}

}  // namespace

void Info::PopulateChildrenMasterInfoLocked(const SyncItemPtr& dir, const ListingPtr& listing, const kstring& reason,
                                            const MadeChildren* made, std::vector<ExcludeMatch>* verdicts) {
  const ItemCopyChildrenState start = dir->GetMasterChildrenState();
  kassert(start == ZADAZAV_COPY_CHILDREN_INITIAL || start == ZADAZAV_COPY_CHILDREN_NOT_KNOWN);
  kassert(!made || (made->mNodes.size() == listing->size() && made->mExcludes.size() == listing->size()));
  if (made || (verdicts && verdicts->empty())) verdicts = nullptr;
  kassert(!verdicts || verdicts->size() == listing->size());
  const KSyncPassedReason passed(PASSED("PopulateChildrenMasterInfoLocked"));
  SetMasterChildrenStateLocked(dir, ZADAZAV_COPY_CHILDREN_DETERMINING, passed);
  SyncItemPtr previous;
  size_t index = 0;
  for (const auto& entry : *listing) {
    const size_t at = index++;
    if (!_IsAcceptableName(entry.first)) {
      RefuseName(*this, *dir, entry.first, __LINE__);
      continue;
    }
    const SyncObjectInfo::Ptr& info = entry.second;
    kassert(info);
    kassert(info->GetType() != SYNCITEM_TYPE_INVALID);
    const SyncItemPtr child =
        GetOrCreateChildRelativeLocked(dir, entry.first, previous, made ? made->mNodes[at] : SyncItemPtr());
    const SyncObjectProperties::Ptr& props = info->GetProperties();
    if (made) {
      mWork.mExcludeHint = &made->mExcludes[at];  // counts only for its own node
    } else if (verdicts) {
      ExcludeMatch& verdict = (*verdicts)[at];
      verdict.mItem = child.get();
      mWork.mExcludeHint = &verdict;
    }
    SetItemMasterInfoLocked(child, props ? ZADAZAV_COPY_STATE_WITH_PROPERTIES : ZADAZAV_COPY_STATE_NOT_YET_KNOWN,
                            info, passed);
    mWork.mExcludeHint = nullptr;
    if (props && !props->GetHash().empty()) child->GetReportItem()->Set(_mHashSourceMaster, kListHashSource);
    previous = child;
  }
  SetMasterChildrenStateLocked(dir, ZADAZAV_COPY_CHILDREN_KNOWN, passed);
}

void Info::PopulateChildrenSlaveInfoLocked(const SyncItemPtr& dir, const ListingPtr& listing, const kstring& reason) {
  const SyncItemState startData = dir->GetSlaveDataState();
  kassert(dir->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL);
  const KSyncPassedReason passed(PASSED("PopulateChildrenSlaveInfoLocked"));
  SetSlaveChildrenStateLocked(dir, ZADAZAV_COPY_CHILDREN_DETERMINING, passed);
  SyncItemPtr previous;
  for (const auto& entry : *listing) {
    if (!_IsAcceptableName(entry.first)) {
      RefuseName(*this, *dir, entry.first, __LINE__);
      continue;
    }
    const SyncObjectInfo::Ptr& info = entry.second;
    kassert_msg(info, "info");
    kassert(info->GetType() != SYNCITEM_TYPE_INVALID);
    const SyncObjectProperties::Ptr& props = info->GetProperties();
    if (info->GetType() == SYNCITEM_TYPE_NOT_RECOGNIZED)
      ksyncsession::Debug(__LINE__,
                          "PopulateChildrenSlaveInfo: irregular file type on slave system. Path: " + entry.first);
    const SyncItemPtr child = GetOrCreateChildRelativeLocked(dir, entry.first, previous);
    if (props || child->GetSlaveState() != ZADAZAV_COPY_STATE_WITH_PROPERTIES) {
      SetItemSlaveInfoLocked(child, props ? ZADAZAV_COPY_STATE_WITH_PROPERTIES : ZADAZAV_COPY_STATE_NOT_YET_KNOWN,
                             info, passed);
      if (props && !props->GetHash().empty()) child->GetReportItem()->Set(_mHashSourceSlave, kListHashSource);
    }
    previous = child;
  }
  if (startData == SYNCITEM_STATE_INCONSISTENT) dir->SetSlaveDataConsistent(passed);
  SetSlaveChildrenStateLocked(dir, ZADAZAV_COPY_CHILDREN_KNOWN, passed);
}

// ------------------------------------------------------------ type resolution

void Info::UpdateItemTypeActionStatsLocked(const SyncItemPtr& item, const kstring& reason) {
  const bool wasKnown = item->GetType() != SYNCITEM_TYPE_INVALID && item->GetAction() != ZADAZAV_ACTION_INVALID;
  if (item->GetType() == SYNCITEM_TYPE_INVALID) UpdateItemTypeLocked(item, reason);
  if (item->GetAction() == ZADAZAV_ACTION_INVALID) UpdateItemActionLocked(item, reason);
  const SyncItem* const parent = item->GetParentPointer();
  const ItemCopyState master = item->GetMasterState();
  const ItemCopyState slave = item->GetSlaveState();
  kassert((item->GetType() != SYNCITEM_TYPE_INVALID && item->GetAction() != ZADAZAV_ACTION_INVALID) ||
          (parent && parent->GetAction() == ZADAZAV_ACTION_INVALID) || master == ZADAZAV_COPY_STATE_INITIAL ||
          master == ZADAZAV_COPY_STATE_NOT_YET_KNOWN || slave == ZADAZAV_COPY_STATE_INITIAL ||
          slave == ZADAZAV_COPY_STATE_NOT_YET_KNOWN);
  if (!wasKnown && item->GetType() != SYNCITEM_TYPE_INVALID && item->GetType() != SYNCITEM_TYPE_NOT_YET_KNOWN &&
      item->GetAction() != ZADAZAV_ACTION_INVALID)
    ItemTypeActionKnownLocked(item);
}

void Info::UpdateItemTypeLocked(const SyncItemPtr& item, const kstring& reason) {
  kassert(item->GetType() == SYNCITEM_TYPE_INVALID);
  SyncItemType type = SYNCITEM_TYPE_INVALID;
  switch (item->GetMasterState()) {
    case ZADAZAV_COPY_STATE_INITIAL:
    case ZADAZAV_COPY_STATE_NOT_YET_KNOWN:
      return;
    case ZADAZAV_COPY_STATE_EXISTS:
    case ZADAZAV_COPY_STATE_WITH_PROPERTIES:
      kassert(item->GetHasMasterInfo());
      type = item->GetMasterInfo()->GetType();
      break;
    default:
      switch (item->GetSlaveState()) {
        case ZADAZAV_COPY_STATE_INITIAL:
        case ZADAZAV_COPY_STATE_NOT_YET_KNOWN:
          return;
        case ZADAZAV_COPY_STATE_DOES_NOT_EXIST:
        case ZADAZAV_COPY_STATE_NOT_KNOWN:
        case ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR:
          type = item->GetHasMasterInfo() && item->GetMasterInfo()->GetType() != SYNCITEM_TYPE_INVALID
                     ? item->GetMasterInfo()->GetType()
                     : SYNCITEM_TYPE_NOT_KNOWN;
          break;
        case ZADAZAV_COPY_STATE_EXISTS:
        case ZADAZAV_COPY_STATE_WITH_PROPERTIES:
          kassert(item->GetHasSlaveInfo());
          type = item->GetSlaveType();
          break;
        case ZADAZAV_COPY_STATE_DELETED:
          type = SYNCITEM_TYPE_ERROR;
          break;
      }
      break;
  }
  if (type == SYNCITEM_TYPE_INVALID) return;
  item->SetType(type, KSyncPassedReason(PASSED("UpdateItemTypeLocked")));
}

void Info::ItemTypeActionKnownLocked(const SyncItemPtr& item) {
  const SyncItem* const parent = item->GetParentPointer();
  if (!parent) {
    kassert(!mWork.mRoot || mWork.mRoot == item);
    kassert(item->GetPath().empty());
    kassert(item->GetAction() != ZADAZAV_ACTION_DELETE && item->GetAction() != ZADAZAV_ACTION_DELETE_EXCLUDE);
  }
  item->GetReportItem()->SetItemType(item->GetType());
  const ItemAction action = item->GetAction();
  KSyncSessionStats& stats = mWork.mStats;
  switch (item->GetType()) {
    case SYNCITEM_TYPE_INVALID:
    case SYNCITEM_TYPE_NOT_YET_KNOWN:
      kassert(0);
      return;
    case SYNCITEM_TYPE_NOT_KNOWN:
      return;
    case SYNCITEM_TYPE_DIRECTORY:
      if (item->GetMasterState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST) mSyncStats->DirectoryMasterDoesNotExist();
      kassert(action != ZADAZAV_ACTION_INVALID);
      if (action == ZADAZAV_ACTION_SYNC) ++stats.mZadAzav;
      if (action == ZADAZAV_ACTION_DELETE || action == ZADAZAV_ACTION_DELETE_EXCLUDE) ++stats.mDirDelete;
      ++stats.mDirectoriesInTree;
      return;
    case SYNCITEM_TYPE_FILE:
      if (item->GetMasterState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST) mSyncStats->FileMasterDoesNotExist();
      break;
    default:
      break;
  }
  kassert(action != ZADAZAV_ACTION_INVALID);
  if (action == ZADAZAV_ACTION_SYNC) ++stats.mItemSync;
  if (action == ZADAZAV_ACTION_DELETE || action == ZADAZAV_ACTION_DELETE_EXCLUDE) ++stats.mItemDelete;
  ++stats.mLeavesInTree;
}
