// Type changes.  A slave directory where the master holds a file or a link
// is renamed aside, in its own directory, to "NAME.krand.SECONDS.HEX"; the
// item's path is then free for the master's object, and the renamed
// directory becomes an item of its own that is skipped and reported as moved
// (its contents are objects the master no longer has, kept as such objects
// are).  The two report steps name the path each affected item had before or
// has after the move.
//
// What the run says of it is in the user's names: the item's own line says
// that it replaced a directory (and, where the directory is kept, under
// which name); the moved directory and whatever below it is kept or known
// under the old name give no line of their own and count as no item
// processed (KSyncReportItem::SetFolded), and with allow_delete each object
// removed below it is named, and counted as deleted, by the path it had.
//
// A slave file, link or special file (a named pipe, a socket, a device
// node) where the master holds another type is replaced, as a file of the
// same name is overwritten: removed at once by its name (never opened, no
// link followed), so that the master's object takes the path in the same
// step (a directory, with its children in this run) and nothing is left
// behind under another name.
#include "platform/kassert.h"
#include "platform/path/KPath.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncItemType.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/utils/KZadAzavUtils.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncReportItem Report;

namespace {

kstring Join(const kstring& parent, const kstring& name) {
  if (parent.empty()) return name;
  return parent + "/" + name;
}

kstring LastComponent(const kstring& path) {
  const size_t slash = path.rfind('/');
  return slash == kstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

int Info::ProcessSyncItemMoveBeforeChildrenRelock(KProcessWorkState& state, const SyncItemPtr& item) {
  kassert(item->GetAction() == ZADAZAV_ACTION_SYNC);
  kassert(item->GetState() == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD);
  const kstring reason = KSYNC_TRACE("ProcessSyncItemMoveBeforeChildrenRelock");
  const SyncItemPtr parent = item->GetParent();
  const SyncObjectInfo::Ptr slave = item->GetSlaveInfo();
  const kstring name = KZadAzavUtils::GetRandomName(LastComponent(item->GetPath()));
  const kstring temporary = Join(parent ? parent->GetPath() : kstring(), name);
  int status = -1;
  if (parent) {
    KProcessWorkUnlock unlock(state);
    status = RenameItem(*mSlaveFO, slave, temporary) == 0 ? 0 : -1;
  }
  SyncItemPtr to;
  if (status == 0) to = GetOrCreateChildRelativeLocked(parent, name, nullptr);
  const MovePtr move = std::make_shared<Move>(item, to, status);
  kassert(!mWork.mMove.mFrom.count(item->GetPath()));
  mWork.mMove.mFrom[item->GetPath()] = move;
  if (status == 0) {
    kassert(!mWork.mMove.mTo.count(to->GetPath()));
    mWork.mMove.mTo[to->GetPath()] = move;
    SetItemSlaveInfoLocked(to, ZADAZAV_COPY_STATE_NOT_YET_KNOWN,
                           SyncObjectInfo::_GetEmptyObjectInfo(slave->GetType(), slave->GetPathType(), to->GetPath()),
                           reason);
    if (to->GetMasterState() == ZADAZAV_COPY_STATE_INITIAL)
      SetItemMasterInfoLocked(to, ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, reason);
    const std::shared_ptr<Report>& moved = to->GetReportItem();
    moved->SetShownPath(item->GetPath());
    moved->SetFolded();
    const std::shared_ptr<Report>& report = item->GetReportItem();
    report->SetReplacedType(Report::REPORT_TYPE_DIRECTORY);
    if (mConfig->GetDontDeleteExtraFiles()) report->Set("kept as", to->GetPath());
  }
  return status;
}

int Info::ProcessSyncItemReplaceBeforeChildrenRelock(KProcessWorkState& state, const SyncItemPtr& item) {
  kassert(item->GetAction() == ZADAZAV_ACTION_SYNC);
  kassert(item->GetState() == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD);
  const kstring reason = KSYNC_TRACE("ProcessSyncItemReplaceBeforeChildrenRelock");
  const SyncObjectInfo::Ptr slave = item->GetSlaveInfo();
  // The root is never replaced: the run keeps what stands there.
  if (!item->GetParent()) return -1;
  int32_t status;
  {
    KProcessWorkUnlock unlock(state);
    status = RemoveInTheWayUnlocked(slave);
  }
  if (status != 0) return -1;
  SetItemSlaveDeletedLocked(item, reason);
  item->GetReportItem()->SetReplacedType(Report::_TypeOf(slave->GetType()));
  return 0;
}

int32_t Info::RemoveInTheWayUnlocked(const SyncObjectInfo::Ptr& slave) {
  const SyncItemType type = slave->GetType();
  const bool file = type == SYNCITEM_TYPE_FILE;
  const bool special = SyncItemTypeIsSpecial(type);
  kassert(file || special || type == SYNCITEM_TYPE_SYMLINK);
  const KSyncStats::Count size = static_cast<KSyncStats::Count>(
      file && slave->GetProperties() ? slave->GetProperties()->GetSize() : 0);
  const int32_t status = file || special ? RemoveFile(*mSlaveFO, slave) : RemoveLink(*mSlaveFO, slave);
  if (status == 0) {
    mSyncStats->UpdateDeletedStats(1, 0, size);
    mSyncStats->LogSyncEvent(slave->GetPath(),
                             file ? "Removing file." : special ? "Removing special file." : "Removing link.", "");
  }
  return status;
}

void Info::ProcessSkipItemMoveToLocked(const SyncItemPtr& item) {
  kassert(item->GetAction() == ZADAZAV_ACTION_SKIP_MOVE_TO);
  SyncItemPtr top = item;
  for (SyncItemPtr parent = top->GetParent(); parent && parent->GetAction() == ZADAZAV_ACTION_SKIP_MOVE_TO;
       parent = top->GetParent())
    top = parent;
  const auto found = mWork.mMove.mTo.find(top->GetPath());
  kassert(found != mWork.mMove.mTo.end());
  if (found == mWork.mMove.mTo.end()) return;
  const kstring below = KPath::_UniquePart(item->GetPath(), top->GetPath(), '/');
  const std::shared_ptr<Report>& report = item->GetReportItem();
  report->Set("move from", found->second->GetFrom()->GetPath() + "/" + below);
  report->TrySetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
}

void Info::ProcessSkipItemMoveFromLocked(const SyncItemPtr& item) {
  kassert(item->GetAction() == ZADAZAV_ACTION_SKIP_MOVE_FROM);
  SyncItemPtr from = item;
  while (from && from->GetAction() == ZADAZAV_ACTION_SKIP_MOVE_FROM) from = from->GetParent();
  kassert(from);
  if (!from) return;
  const auto found = mWork.mMove.mFrom.find(from->GetPath());
  kassert(found != mWork.mMove.mFrom.end() && found->second->GetTo());
  if (found == mWork.mMove.mFrom.end() || !found->second->GetTo()) return;
  const kstring below = KPath::_UniquePart(item->GetPath(), from->GetPath(), '/');
  const std::shared_ptr<Report>& report = item->GetReportItem();
  report->Set("move to", Join(found->second->GetTo()->GetPath(), below));
  report->TrySetItemResult(Report::REPORT_RESULT_SYNCED);
}
