// The skip rules of the action choice: which side a rule looks at, the size
// and age limits, the must-skip test, the include and exclude sets, the
// skipped-item notice and the glob-set tests.
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncItemType.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;
typedef KSyncReportItem Report;

namespace {

bool IsNotYetKnownType(SyncItemType type) {
  return type == SYNCITEM_TYPE_INVALID || type == SYNCITEM_TYPE_NOT_YET_KNOWN;
}

// A side whose read failed: the step that met the failure reports and counts
// it as the item's, so the skip it leads to needs no warning of its own.
bool ReadFailed(const Session::SyncItem& item) {
  return item.GetMasterState() == Session::ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR ||
         item.GetSlaveState() == Session::ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR;
}

}  // namespace

// ------------------------------------------------------------- side and limits

Session::SkipReason Info::GetCopyInfoForSkipLocked(const SyncItemPtr& item, ItemCopyIndex index,
                                                   ItemCopyState* state, SyncObjectInfo::Ptr* info) {
  const bool master = index == ZADAZAV_COPY_INDEX_MASTER;
  const ItemCopyState side = master ? item->GetMasterState() : item->GetSlaveState();
  if (state) *state = side;
  if (info) *info = master ? item->GetMasterInfo() : item->GetSlaveInfo();
  return side == ZADAZAV_COPY_STATE_INITIAL || side == ZADAZAV_COPY_STATE_NOT_YET_KNOWN
             ? ZADAZAV_SKIP_REASON_NOT_YET_KNOWN
             : ZADAZAV_SKIP_REASON_NONE;
}

Session::SkipReason Info::GetInfoForSkipLocked(const SyncItemPtr& item, SyncObjectInfo::Ptr* info) {
  ItemCopyState state = ZADAZAV_COPY_STATE_INITIAL;
  SkipReason result = GetCopyInfoForSkipLocked(item, ZADAZAV_COPY_INDEX_MASTER, &state, info);
  if (result == ZADAZAV_SKIP_REASON_NONE && state == ZADAZAV_COPY_STATE_DOES_NOT_EXIST)
    result = GetCopyInfoForSkipLocked(item, ZADAZAV_COPY_INDEX_SLAVE, nullptr, info);
  return result;
}

Session::SkipReason Info::GetMetaSkipLocked(const SyncItemPtr& item, kstring& stream,
                                            Report::Reason* reportReason) {
  SyncObjectInfo::Ptr info;
  const SkipReason result = GetInfoForSkipLocked(item, &info);
  if (result != ZADAZAV_SKIP_REASON_NONE || item->GetType() != SYNCITEM_TYPE_FILE || !info) return result;
  const SyncObjectProperties::Ptr& props = info->GetProperties();
  if (!props) return result;
  const int64_t size = props->GetSize();
  const int64_t mtime = props->GetMTime();
  const int64_t maxSize = mConfig->GetMaxFileSizeToInclude();
  const int64_t minSize = mConfig->GetMinFileSizeToInclude();
  const int64_t maxAge = mConfig->GetMaxFileAgeToInclude();
  const int64_t minAge = mConfig->GetMinFileAgeToInclude();
  if (maxSize > 0 && size > maxSize) {
    stream += "Skipping file due to max-size expression: " + std::to_string(maxSize) +
              " file size: " + std::to_string(size);
    *reportReason = Report::REPORT_REASON_TOO_LARGE;
  } else if (minSize > 0 && size < minSize) {
    stream += "Skipping file due to min-size expression: " + std::to_string(minSize) +
              " file size: " + std::to_string(size);
    *reportReason = Report::REPORT_REASON_TOO_SMALL;
  } else if (maxAge > 0 && mtime < maxAge) {
    stream += "Skipping file due to max_age expression: " + std::to_string(maxAge) +
              " file mod date: " + std::to_string(mtime);
    *reportReason = Report::REPORT_REASON_TOO_OLD;
  } else if (minAge > 0 && mtime > minAge) {
    stream += "Skipping file due to min_age expression: " + std::to_string(minAge) +
              " file mod date: " + std::to_string(mtime);
    *reportReason = Report::REPORT_REASON_TOO_NEW;
  } else {
    return result;
  }
  return ZADAZAV_SKIP_REASON_EXCLUDED;
}

Session::SkipReason Info::GetItemMustSkipLocked(const SyncItemPtr& item, SkipReason reason, kstring& stream,
                                                Report::Reason* reportReason) {
  if (reason != ZADAZAV_SKIP_REASON_NONE && reason != ZADAZAV_SKIP_REASON_INCLUDED &&
      reason != ZADAZAV_SKIP_REASON_DELETE_EXCLUDED)
    return reason;
  SkipReason result = reason;
  const SyncItem* const parent = item->GetParentPointer();
  if (parent && parent->GetAction() == ZADAZAV_ACTION_INVALID) result = ZADAZAV_SKIP_REASON_NOT_YET_KNOWN;
  if (GetCopyInfoForSkipLocked(item, ZADAZAV_COPY_INDEX_MASTER, nullptr, nullptr) ==
      ZADAZAV_SKIP_REASON_NOT_YET_KNOWN)
    return ZADAZAV_SKIP_REASON_NOT_YET_KNOWN;
  const SyncItemType type = item->GetType();
  switch (type) {
    case SYNCITEM_TYPE_INVALID:
    case SYNCITEM_TYPE_NOT_YET_KNOWN:
      return ZADAZAV_SKIP_REASON_NOT_YET_KNOWN;
    case SYNCITEM_TYPE_NOT_KNOWN:
    case SYNCITEM_TYPE_NOT_RECOGNIZED:
    case SYNCITEM_TYPE_ERROR:
      // Neither side holds anything at the name (a record of the slave
      // named what the store no longer has, and the master has none): there
      // is nothing of any type to sync, and nothing to warn of.
      if (type == SYNCITEM_TYPE_NOT_KNOWN && item->GetMasterState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST &&
          item->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST) {
        stream += "Skipping item that neither side holds";
        *reportReason = Report::REPORT_REASON_UNCHANGED;
        return ZADAZAV_SKIP_REASON_SKIP;
      }
      if (!GetSupressErrors(*item)) {
        KNotice::_FireVariant(ksyncsession::kErrorTypeBase, KTranslationNone, ksyncsession::kErrorTypeNumber,
                              ksyncsession::Origin(__LINE__), {item->GetPath(), ::ToString(type)});
        // A type no read failure explains: one a record of the slave names
        // that the engine does not know.
        if (!ReadFailed(*item)) SkippedItemWarning(*item, "determine type", "the type " + ::ToString(type));
      }
      stream += "Skipping item due to error type " + ::ToString(type);
      *reportReason = Report::REPORT_REASON_READ_ERROR;
      return ZADAZAV_SKIP_REASON_ERROR;
    case SYNCITEM_TYPE_DIRECTORY:
    case SYNCITEM_TYPE_FILE:
    case SYNCITEM_TYPE_SYMLINK:
      if (item->GetMasterState() == ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR ||
          (item->GetMasterState() == ZADAZAV_COPY_STATE_WITH_PROPERTIES &&
           item->GetMasterMetaState() == SYNCITEM_STATE_INCONSISTENT)) {
        // A master read without a failure that describes the item
        // inconsistently (a WebDAV listing naming a folder it does not list
        // as a collection): the item, and all it holds, is left out of the
        // run, which ends with warnings.
        if (!ReadFailed(*item) && !GetSupressErrors(*item))
          SkippedItemWarning(*item, "read meta-data", "the master describes it inconsistently");
        stream += "Skipping item due to master meta-data problem";
        *reportReason = Report::REPORT_REASON_READ_ERROR;
        return ZADAZAV_SKIP_REASON_ERROR;
      }
      return result;
    case SYNCITEM_TYPE_REPARSE_POINT:
    case SYNCITEM_TYPE_ENCRYPTED:
    case SYNCITEM_TYPE_BLOCK_SPECIAL:
    case SYNCITEM_TYPE_CHAR_SPECIAL:
    case SYNCITEM_TYPE_FIFO:
    case SYNCITEM_TYPE_SOCKET:
      // A named pipe, socket or device node below the root that the master
      // lacks, in a run that deletes what the master does not have (another
      // user may make one in a folder open to all): removed by its name as
      // any such item, never opened.
      if (SyncItemTypeIsSpecial(type) && parent && item->GetMasterState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST &&
          !mConfig->GetDontDeleteExtraFiles() && !mConfig->GetDiffOnly() &&
          (parent->GetAction() == ZADAZAV_ACTION_SYNC || parent->GetAction() == ZADAZAV_ACTION_DELETE))
        return result;
      if (!GetSupressErrors(*item)) {
        // The folder the unsupported-item log is written to.
        std::string logs;
        KSimpleLogger::_ChooseDirectory("Logs", logs);
        KNotice::_FireVariant(ksyncsession::kUnsupportedLogBase, KTranslationNone,
                              ksyncsession::kUnsupportedLogNumber, ksyncsession::Origin(__LINE__), {logs});
        KNotice::_Fire(ksyncsession::kUnsupportedTypeNotice, ksyncsession::Origin(__LINE__),
                       {item->GetPath(), ::ToString(type)});
      }
      stream += "Skipping item due to type " + ::ToString(type);
      *reportReason = Report::REPORT_REASON_UNSUPPORTED;
      return ZADAZAV_SKIP_REASON_UNSUPPORTED;
  }
  kassert(0);
  return result;
}

// ---------------------------------------------------- include and exclude sets

Session::SkipReason Info::GetOnExcludeListLocked(const SyncItemPtr& item, kstring& stream,
                                                 Report::Reason* reportReason) {
  const SyncItemType type = item->GetType();
  std::string expression;
  const char* kind = nullptr;
  std::string typeName;
  // The item and path lists look at the path only: a node made ahead of its
  // merge brings their verdict along.
  const ExcludeMatch* hint =
      mWork.mExcludeHint && mWork.mExcludeHint->mItem == item.get() ? mWork.mExcludeHint : nullptr;
  if (hint ? hint->mList == 1 : GetOnList(*item, mConfig->GetExcludeItemList(), &expression)) {
    if (hint) expression = hint->mExpression;
    kind = "item";
  } else if (hint ? hint->mList == 2 : GetOnList(*item, mConfig->GetExcludePathList(), &expression)) {
    if (hint) expression = hint->mExpression;
    kind = "path";
  } else if (IsNotYetKnownType(type)) {
    return ZADAZAV_SKIP_REASON_NOT_YET_KNOWN;
  } else if (type == SYNCITEM_TYPE_FILE && GetOnList(*item, mConfig->GetExcludeFileList(), &expression)) {
    typeName = ::ToString(type);
  } else if (type == SYNCITEM_TYPE_DIRECTORY &&
             GetOnList(*item, mConfig->GetExcludeDirectoryList(), &expression)) {
    typeName = ::ToString(type);
  } else {
    return ZADAZAV_SKIP_REASON_NONE;
  }
  const std::string name = ::ToString(type);
  stream += "Skipping " + name + " due to " + (kind ? std::string(kind) : typeName) + " expression: " + expression;
  *reportReason = Report::REPORT_REASON_EXCLUDED;
  return ZADAZAV_SKIP_REASON_EXCLUDED;
}

Session::SkipReason Info::GetOnIncludeListLocked(const SyncItemPtr& item, kstring& stream, SkipReason reason) {
  if (reason != ZADAZAV_SKIP_REASON_PARENT_EXCLUDED && reason != ZADAZAV_SKIP_REASON_EXCLUDED &&
      reason != ZADAZAV_SKIP_REASON_DELETE_EXCLUDED)
    return reason;
  const SyncItemType type = item->GetType();
  std::string expression;
  bool included = GetOnList(*item, mConfig->GetIncludePathList(), &expression);
  if (!included) {
    if (IsNotYetKnownType(type)) return ZADAZAV_SKIP_REASON_NOT_YET_KNOWN;
    if (type == SYNCITEM_TYPE_FILE)
      included = GetOnList(*item, mConfig->GetIncludeFileList(), &expression);
    else if (type == SYNCITEM_TYPE_DIRECTORY)
      included = GetOnList(*item, mConfig->GetIncludeDirectoryList(), &expression);
  }
  if (!included) return reason;
  if (!expression.empty()) {
    const std::string name = ::ToString(type);
    stream += " Re-Including " + name + " due to Include " + name + " expression: " + expression;
  }
  return ZADAZAV_SKIP_REASON_INCLUDED;
}

Session::SkipReason Info::GetOnExcludePostIncludeListLocked(const SyncItemPtr& item, kstring& stream,
                                                            SkipReason reason) {
  if (reason != ZADAZAV_SKIP_REASON_INCLUDED) return reason;
  std::string expression;
  if (!GetOnList(*item, mConfig->GetExcludePostIncludePathList(), &expression)) return reason;
  if (!expression.empty()) {
    const std::string name = ::ToString(item->GetType());
    stream += " Excluding Re-Included " + name + " due to Post-Include Exclude " + name + " expression: " +
              expression;
  }
  return ZADAZAV_SKIP_REASON_EXCLUDED;
}

Session::SkipReason Info::GetDeleteExcludedLocked(const SyncItemPtr& item, SkipReason reason) {
  kassert(reason != ZADAZAV_SKIP_REASON_DELETE_EXCLUDED);
  if (reason != ZADAZAV_SKIP_REASON_PARENT_EXCLUDED && reason != ZADAZAV_SKIP_REASON_EXCLUDED) return reason;
  if (GetCopyInfoForSkipLocked(item, ZADAZAV_COPY_INDEX_MASTER, nullptr, nullptr) ==
      ZADAZAV_SKIP_REASON_NOT_YET_KNOWN)
    return ZADAZAV_SKIP_REASON_NOT_YET_KNOWN;
  if (!mConfig->GetDeleteExcludedItems()) return reason;
  switch (item->GetSlaveState()) {
    case ZADAZAV_COPY_STATE_INITIAL:
    case ZADAZAV_COPY_STATE_NOT_YET_KNOWN:
      return ZADAZAV_SKIP_REASON_NOT_YET_KNOWN;
    case ZADAZAV_COPY_STATE_EXISTS:
    case ZADAZAV_COPY_STATE_WITH_PROPERTIES:
      return ZADAZAV_SKIP_REASON_DELETE_EXCLUDED;
    default:
      return reason;
  }
}

// ------------------------------------------------------------ skipped notices

void Info::ItemSkipped(const SyncItemConstPtr& item, std::string reason) {
  const std::shared_ptr<Report>& report = item->GetReportItem();
  report->SetItemAction(Report::REPORT_ACTION_SKIPPING);
  report->SetItemResult(Report::REPORT_RESULT_NOT_SYNCED);
  const KSyncStats::Count count = mSyncStats->IncrementSkippedWarningItems();
  const uint64_t limit = mConfig->GetSkippedReportLimit();
  std::string text;
  if (count <= limit)
    text = item->GetPath() + " skipped: " + reason;
  else if (count - 1 == limit)
    text = "More than " + std::to_string(limit) + " items skipped";
  else
    return;
  KNotice::_Fire(ksyncsession::kSkippedNotice, ksyncsession::Origin(__LINE__), {item->GetPath(), text});
}

// ------------------------------------------------------------- glob-set tests

bool Info::GetOnList(const SyncItem& item, const KSyncGlob& list, std::string* expression, std::string* text) const {
  if (list.GetEmpty()) return false;
  if (text) text->clear();
  return list.Match(item, mMasterFO, mSlaveFO, expression, text);
}

bool Info::GetOnList(const SyncObjectInfo& info, const KSyncGlob& list, std::string* expression,
                     std::string* text) const {
  if (list.GetEmpty()) return false;
  if (text) text->clear();
  return list.Match(info, mMasterFO, mSlaveFO, expression, text);
}

bool Info::GetExcludeListsPlain() const {
  const KSyncGlob& itemList = mConfig->GetExcludeItemList();
  const KSyncGlob& pathList = mConfig->GetExcludePathList();
  return (itemList.GetEmpty() || itemList.GetAllPlain()) && (pathList.GetEmpty() || pathList.GetAllPlain());
}

void Info::MatchExcludeLists(const SyncItem& node, ExcludeMatch* verdict) const {
  verdict->mItem = &node;
  if (GetOnList(node, mConfig->GetExcludeItemList(), &verdict->mExpression))
    verdict->mList = 1;
  else if (GetOnList(node, mConfig->GetExcludePathList(), &verdict->mExpression))
    verdict->mList = 2;
}

bool Info::GetSupressErrors(const SyncItem& item) const { return GetOnList(item, mConfig->GetExcludeErrorList()); }

bool Info::GetSupressErrors(const SyncObjectInfo& info) const {
  return GetOnList(info, mConfig->GetExcludeErrorList());
}
