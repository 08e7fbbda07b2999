// The action choice: what the run does with the slave side of each item, and
// the recognition of items that a slave object moved aside concerns.
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;
typedef KSyncReportItem Report;

namespace {

const char kRefuseRootText[] = " Refusing to delete root ";
const char kMovedText[] = "Moved.";

// How a final skip reason is carried out.
struct Outcome {
  Session::ItemAction action;  // ZADAZAV_ACTION_INVALID: the not-skip action
  Report::Action reportAction;
  bool notice;   // a skipped-item notice
  bool syncLog;  // a sync-log line
};

Outcome OutcomeOf(Session::SkipReason reason) {
  switch (reason) {
    case Session::ZADAZAV_SKIP_REASON_NONE:
      return {Session::ZADAZAV_ACTION_INVALID, Report::REPORT_ACTION_UNINITIALIZED, false, false};
    case Session::ZADAZAV_SKIP_REASON_INCLUDED:
      return {Session::ZADAZAV_ACTION_INVALID, Report::REPORT_ACTION_UNINITIALIZED, false, true};
    case Session::ZADAZAV_SKIP_REASON_NOT_YET_KNOWN:
      return {Session::ZADAZAV_ACTION_INVALID, Report::REPORT_ACTION_UNINITIALIZED, false, false};
    case Session::ZADAZAV_SKIP_REASON_SKIP:
    case Session::ZADAZAV_SKIP_REASON_PARENT_EXCLUDED:
      return {Session::ZADAZAV_ACTION_SKIP, Report::REPORT_ACTION_SKIPPING, false, false};
    case Session::ZADAZAV_SKIP_REASON_UNSUPPORTED:
    case Session::ZADAZAV_SKIP_REASON_EXCLUDED:
      return {Session::ZADAZAV_ACTION_SKIP, Report::REPORT_ACTION_SKIPPING, true, true};
    case Session::ZADAZAV_SKIP_REASON_ERROR:
      return {Session::ZADAZAV_ACTION_SKIP_ERROR, Report::REPORT_ACTION_SKIPPING, true, true};
    case Session::ZADAZAV_SKIP_REASON_MOVE_FROM:
      return {Session::ZADAZAV_ACTION_SKIP_MOVE_FROM, Report::REPORT_ACTION_MOVE_FROM, false, true};
    case Session::ZADAZAV_SKIP_REASON_MOVE_TO:
      return {Session::ZADAZAV_ACTION_SKIP_MOVE_TO, Report::REPORT_ACTION_MOVE_TO, false, true};
    case Session::ZADAZAV_SKIP_REASON_DELETE_EXCLUDED:
      return {Session::ZADAZAV_ACTION_DELETE_EXCLUDE, Report::REPORT_ACTION_DELETING, false, false};
  }
  kassert(0);
  return {};
}

}  // namespace

void Info::UpdateItemActionLocked(const SyncItemPtr& item, const kstring& reasonText, kstring* streamOut) {
  kassert(item->GetAction() == ZADAZAV_ACTION_INVALID);
  SkipReason reason = ZADAZAV_SKIP_REASON_NONE;
  Report::Reason skipReport = Report::REPORT_REASON_UNINITIALIZED;
  ItemAction notSkip = ZADAZAV_ACTION_INVALID;
  Report::Action notSkipReportAction = Report::REPORT_ACTION_UNINITIALIZED;
  Report::Reason notSkipReportReason = Report::REPORT_REASON_UNINITIALIZED;
  kstring stream;
  const SyncItem* const parent = item->GetParentPointer();  // linked throughout: no reference taken
  const ItemAction parentAction = parent ? parent->GetAction() : ZADAZAV_ACTION_INVALID;

  // the resume point: items the interrupted run had finished
  if (mManifest.mResumeSkipActive && !mManifest.mLess(mManifest.mResumeSkipPath, item->GetPath())) {
    ++mWork.mStats.mResumeSkipCount;
    skipReport = Report::REPORT_REASON_ALREADY_SYNCED;
    reason = ZADAZAV_SKIP_REASON_SKIP;
  }
  if (reason == ZADAZAV_SKIP_REASON_NONE && parent && parentAction == ZADAZAV_ACTION_INVALID)
    reason = ZADAZAV_SKIP_REASON_NOT_YET_KNOWN;

  // slave objects moved aside
  if (reason == ZADAZAV_SKIP_REASON_NONE && parent) {
    MovePtr from;
    if (parentAction == ZADAZAV_ACTION_SYNC && !mWork.mMove.mFrom.empty()) {
      auto found = mWork.mMove.mFrom.find(parent->GetPath());
      if (found != mWork.mMove.mFrom.end()) from = found->second;
    }
    if (parentAction == ZADAZAV_ACTION_SKIP_MOVE_FROM || (from && from->GetRenameStatus() == 0)) {
      reason = ZADAZAV_SKIP_REASON_MOVE_FROM;
      skipReport = Report::REPORT_REASON_PARENT_MOVED;
    } else if (from) {
      reason = ZADAZAV_SKIP_REASON_SKIP;
      skipReport = Report::REPORT_REASON_PARENT_SKIPPED;
    } else if (parentAction == ZADAZAV_ACTION_SKIP_MOVE_TO) {
      reason = ZADAZAV_SKIP_REASON_MOVE_TO;
      skipReport = Report::REPORT_REASON_PARENT_MOVED;
    } else if (!mWork.mMove.mTo.empty() && mConfig->GetDontDeleteExtraFiles()) {
      // With allow_delete a directory moved aside is an extra slave object
      // like any other: the rules below remove it in this run.
      auto found = mWork.mMove.mTo.find(item->GetPath());
      if (found != mWork.mMove.mTo.end()) {
        reason = ZADAZAV_SKIP_REASON_MOVE_TO;
        skipReport = found->second->GetFrom()->GetReportItem()->GetItemReason();
      }
    }
    if (reason != ZADAZAV_SKIP_REASON_NONE) stream += kMovedText;
  }

  // the children of a directory removed as excluded
  if (reason == ZADAZAV_SKIP_REASON_NONE && parent && parentAction == ZADAZAV_ACTION_DELETE_EXCLUDE) {
    skipReport = Report::REPORT_REASON_EXCLUDED;
    reason = GetDeleteExcludedLocked(item, ZADAZAV_SKIP_REASON_PARENT_EXCLUDED);
  }

  // the rules, and what the item would get if nothing skipped it
  if (reason == ZADAZAV_SKIP_REASON_NONE) {
    reason = GetOnExcludeListLocked(item, stream, &skipReport);
    if (reason == ZADAZAV_SKIP_REASON_NONE) reason = GetMetaSkipLocked(item, stream, &skipReport);
    if (reason == ZADAZAV_SKIP_REASON_PARENT_EXCLUDED || reason == ZADAZAV_SKIP_REASON_EXCLUDED) {
      reason = GetOnIncludeListLocked(item, stream, reason);
      reason = GetOnExcludePostIncludeListLocked(item, stream, reason);
      reason = GetDeleteExcludedLocked(item, reason);
    }
    reason = GetItemActionNotSkipLocked(item, reason, &notSkip, &notSkipReportAction, &notSkipReportReason);
    reason = CombineSkipExcludeAndAction(reason, notSkip, &skipReport);
  }

  // the children of a skipped directory
  if (reason == ZADAZAV_SKIP_REASON_NONE && parent &&
      (parentAction == ZADAZAV_ACTION_SKIP || parentAction == ZADAZAV_ACTION_SKIP_ERROR)) {
    skipReport = Report::REPORT_REASON_PARENT_SKIPPED;
    reason = ZADAZAV_SKIP_REASON_SKIP;
  }

  reason = GetItemMustSkipLocked(item, reason, stream, &skipReport);
  reason = ItemCorrectRootSkip(item, reason, notSkip, stream, &skipReport);

  const Outcome outcome = OutcomeOf(reason);
  if (streamOut) *streamOut = stream;
  if (outcome.notice) ItemSkipped(item, stream);
  if (outcome.syncLog) LogDecision(*item, stream);

  if (reason == ZADAZAV_SKIP_REASON_NOT_YET_KNOWN) return;
  // What a slave object moved aside concerns is told in the user's names:
  // below the moved object, the path it had; the objects kept there, and
  // those the manifest knew under the old name, within the line of the item
  // that took the name.
  {
    const std::shared_ptr<Report>& report = item->GetReportItem();
    const std::string shown = parent ? parent->GetReportItem()->GetShownPath() : std::string();
    if (!shown.empty()) {
      const size_t slash = item->GetPath().rfind('/');
      report->SetShownPath(shown + "/" + item->GetPath().substr(slash == kstring::npos ? 0 : slash + 1));
    }
    if (reason == ZADAZAV_SKIP_REASON_MOVE_FROM || reason == ZADAZAV_SKIP_REASON_MOVE_TO) report->SetFolded();
  }
  if (reason == ZADAZAV_SKIP_REASON_NONE || reason == ZADAZAV_SKIP_REASON_INCLUDED) {
    if (notSkip == ZADAZAV_ACTION_INVALID) return;
    item->SetAction(notSkip, KSyncPassedReason(GetNotesOn(), reasonText, KSYNC_TRACE("UpdateItemActionLocked")));
    const std::shared_ptr<Report>& report = item->GetReportItem();
    report->SetItemAction(notSkipReportAction);
    report->SetItemReason(notSkipReportReason);
    return;
  }
  item->SetAction(outcome.action,
                  KSyncPassedReason(GetNotesOn(), reasonText, KSYNC_TRACE("UpdateItemActionLocked")));
  const std::shared_ptr<Report>& report = item->GetReportItem();
  report->SetItemAction(outcome.reportAction);
  report->SetItemReason(skipReport);
}

void Info::LogDecision(const SyncItem& item, const kstring& stream) {
  mSyncStats->LogSyncEvent(item.GetPath(), stream, std::string());
}

Session::SkipReason Info::GetItemActionNotSkipLocked(const SyncItemPtr& item, SkipReason reason, ItemAction* action,
                                                     Report::Action* reportAction, Report::Reason* reportReason) {
  kassert(item->GetAction() == ZADAZAV_ACTION_INVALID);
  const SyncItem* const parent = item->GetParentPointer();  // linked throughout: no reference taken
  kassert(parent || item->GetPath().empty());
  const ItemAction parentAction = parent ? parent->GetAction() : ZADAZAV_ACTION_SYNC;

  SkipReason result = reason;
  ItemAction chosen = ZADAZAV_ACTION_INVALID;
  Report::Action chosenReportAction = Report::REPORT_ACTION_UNINITIALIZED;
  Report::Reason chosenReportReason = Report::REPORT_REASON_UNINITIALIZED;
  bool setReport = false;
  switch (item->GetMasterState()) {
    case ZADAZAV_COPY_STATE_INITIAL:
    case ZADAZAV_COPY_STATE_NOT_YET_KNOWN:
      result = ZADAZAV_SKIP_REASON_NOT_YET_KNOWN;
      break;
    case ZADAZAV_COPY_STATE_DOES_NOT_EXIST:
      if (parentAction == ZADAZAV_ACTION_SYNC || parentAction == ZADAZAV_ACTION_DELETE) {
        chosen = ZADAZAV_ACTION_DELETE;
        chosenReportAction = Report::REPORT_ACTION_DELETING;
        chosenReportReason = Report::REPORT_REASON_REMOTE_MISSING;
        setReport = true;
      } else if (parentAction == ZADAZAV_ACTION_INVALID) {
        result = ZADAZAV_SKIP_REASON_NOT_YET_KNOWN;
      }
      break;
    case ZADAZAV_COPY_STATE_EXISTS:
    case ZADAZAV_COPY_STATE_WITH_PROPERTIES:
      if (parentAction == ZADAZAV_ACTION_DELETE) {
        chosen = ZADAZAV_ACTION_DELETE;
        chosenReportAction = Report::REPORT_ACTION_DELETING;
        chosenReportReason = parent->GetReportItem()->GetItemReason();
        setReport = true;
      } else if (parentAction == ZADAZAV_ACTION_SYNC) {
        chosen = ZADAZAV_ACTION_SYNC;
      } else if (parentAction == ZADAZAV_ACTION_INVALID) {
        result = ZADAZAV_SKIP_REASON_NOT_YET_KNOWN;
      }
      break;
    case ZADAZAV_COPY_STATE_NOT_KNOWN:
    case ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR:
      break;
    case ZADAZAV_COPY_STATE_DELETED:
      kassert(0);
      break;
  }
  if (result != ZADAZAV_SKIP_REASON_NOT_YET_KNOWN && *action == ZADAZAV_ACTION_INVALID &&
      chosen != ZADAZAV_ACTION_INVALID) {
    *action = chosen;
    if (setReport) {
      *reportAction = chosenReportAction;
      *reportReason = chosenReportReason;
    }
  }
  return result;
}

bool Info::GetDeleteExtraFilesDisabled() const { return mConfig->GetDontDeleteExtraFiles(); }

Session::SkipReason Info::CombineSkipExcludeAndAction(SkipReason reason, ItemAction action,
                                                      Report::Reason* reportReason) {
  if (action != ZADAZAV_ACTION_DELETE) return reason;
  const bool deletesDisabled = GetDeleteExtraFilesDisabled();
  if ((reason == ZADAZAV_SKIP_REASON_NONE || reason == ZADAZAV_SKIP_REASON_INCLUDED) && deletesDisabled) {
    *reportReason = Report::REPORT_REASON_DELETES_DISABLED;
    return ZADAZAV_SKIP_REASON_SKIP;
  }
  if ((reason == ZADAZAV_SKIP_REASON_PARENT_EXCLUDED || reason == ZADAZAV_SKIP_REASON_EXCLUDED) && !deletesDisabled)
    return ZADAZAV_SKIP_REASON_NONE;
  return reason;
}

Session::SkipReason Info::ItemCorrectRootSkip(const SyncItemPtr& item, SkipReason reason, ItemAction action,
                                              kstring& stream, Report::Reason* reportReason) {
  const bool isRoot = item == mWork.mRoot || item->GetPath().empty() || !item->GetParentPointer();
  if (!isRoot) return reason;
  bool refuse = false;
  switch (reason) {
    case ZADAZAV_SKIP_REASON_NONE:
    case ZADAZAV_SKIP_REASON_INCLUDED:
      kassert(action != ZADAZAV_ACTION_SKIP_MOVE_FROM && action != ZADAZAV_ACTION_SKIP_MOVE_TO);
      refuse = action == ZADAZAV_ACTION_DELETE || action == ZADAZAV_ACTION_DELETE_EXCLUDE;
      break;
    case ZADAZAV_SKIP_REASON_MOVE_FROM:
    case ZADAZAV_SKIP_REASON_MOVE_TO:
      kassert(0);
      break;
    case ZADAZAV_SKIP_REASON_DELETE_EXCLUDED:
      refuse = true;
      break;
    default:
      break;
  }
  if (!refuse) return reason;
  stream += kRefuseRootText;
  *reportReason = Report::REPORT_REASON_READ_ERROR;
  return ZADAZAV_SKIP_REASON_ERROR;
}

int Info::SyncDirectoryGetActionSetReasonLocked(const SyncItemPtr& item) {
  kassert(item->GetType() == SYNCITEM_TYPE_DIRECTORY);
  kassert(item->GetAction() == ZADAZAV_ACTION_SYNC);
  kassert(item->GetState() == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD);
  const ItemCopyState slave = item->GetSlaveState();
  kassert(slave != ZADAZAV_COPY_STATE_NOT_KNOWN && slave != ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR);
  kassert(slave == ZADAZAV_COPY_STATE_DOES_NOT_EXIST ||
          (item->GetHasSlaveInfo() && item->GetSlaveType() == item->GetType()));
  const std::shared_ptr<Report>& report = item->GetReportItem();
  int code;
  if (slave == ZADAZAV_COPY_STATE_DOES_NOT_EXIST) {
    report->SetItemReason(Report::REPORT_REASON_REMOTE_MISSING);
    code = 1;
  } else {
    report->SetItemReason(Report::REPORT_REASON_UNCHANGED);
    code = 2;
  }
  if (mConfig->GetDiffOnly()) {
    report->SetItemReason(Report::REPORT_REASON_DIFF_ONLY);
    code = code == 1 ? 0 : 3;
  }
  return code;
}

void Info::_AppendReason(kstring& text, const kstring& addition) {
  if (!text.empty()) text += " and ";
  text += addition;
}
