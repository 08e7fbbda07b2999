#include "zadazav/report/KSyncReport.h"

#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/config/KSyncConfigUri.h"
#include "zadazav/fileops/KFileOps.h"
#include "zadazav/report/KSyncStats.h"

namespace {

// The item notices.
const long long kUnsupportedNotice = 236;
const long long kSyncedNotice = 237;
const long long kSkippedNotice = 238;
const long long kNotSyncedNotice = 239;
const long long kMetadataNotice = 240;
const long long kDeletedNotice = 241;
// An item synced that replaced a slave object of another kind: path, the
// kind replaced, the item's kind, reason, size, hashes.
const long long kReplacedNotice = 243;
// An item written without attributes its source does not hold: path, file
// type, the attributes.
const long long kNotRestoredNotice = 550;

typedef KSyncReportItem R;
typedef KSyncSessionTree Tree;

const char kSourceFile[] = "KSyncReport";
const short gEventId = KEventPublisher::_FindOrCreateComponent("zadazav/report");

// Properties of one side, or null.  A master known not to exist keeps an
// empty default property set, which would show size 0 for a deleted item;
// it does not count as carrying properties.
SyncObjectProperties::Ptr MasterProperties(Tree::SyncItem& item) {
  if (!item.GetHasMasterInfo()) return nullptr;
  if (item.GetMasterState() == Tree::ZADAZAV_COPY_STATE_DOES_NOT_EXIST) return nullptr;
  return item.GetMasterInfo()->GetProperties();
}

SyncObjectProperties::Ptr SlaveProperties(Tree::SyncItem& item) {
  if (!item.GetHasSlaveInfo()) return nullptr;
  return item.GetSlaveInfo()->GetProperties();
}

// Whether the run restores from a store (a server, or a run named a
// restore): only there is an attribute the source does not hold the
// source's loss.  A folder a joined tree makes up holds no mode either, and
// is made as any new folder, with nothing to say.
bool RestoresFromAStore(const KSyncConfig& config) {
  const auto server = [](const std::string& url) {
    return KFileOps::DetermineURLType(url, nullptr) == URL_TYPE_WEBDAV;
  };
  if (config.GetRestore() || server(config.GetMasterURL())) return true;
  for (const KSyncConfig::MultiMasterSpec& master : config.GetMultiMasters())
    if (server(master.mMaster)) return true;
  return false;
}

bool Fire(long long code, const KNotice::Fields& fields, int line) {
  return KNotice::_Fire(code, KNoticeOrigin(gEventId, kSourceFile, line), fields);
}

// "its modification time, mode, owner and group": the attributes of `unstated`
// that an item written on the slave keeps as it was made; empty for none.
std::string NotHeldText(SyncPropMask unstated) {
  std::vector<std::string> names;
  if (unstated & SYNCPROP_TIMES) names.push_back("modification time");
  if (unstated & SYNCPROP_MODE) names.push_back("mode");
  if (unstated & SYNCPROP_OWNER) {
    names.push_back("owner");
    names.push_back("group");
  }
  if (names.empty()) return std::string();
  std::string text = "its " + names.front();
  for (size_t i = 1; i < names.size(); ++i) text += (i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

}  // namespace

int64_t GetItemSize(const std::shared_ptr<KSyncSessionTree::SyncItem>& item) {
  if (SyncObjectProperties::Ptr master = MasterProperties(*item)) return master->GetSize();
  if (SyncObjectProperties::Ptr slave = SlaveProperties(*item)) return slave->GetSize();
  return 0;
}

std::string GetItemHash(const std::shared_ptr<KSyncSessionTree::SyncItem>& item) {
  std::string text;
  SyncObjectProperties::Ptr master = MasterProperties(*item);
  if (master && !master->GetHash().empty()) text = "M:" + master->GetHash();
  SyncObjectProperties::Ptr slave = SlaveProperties(*item);
  if (slave && !slave->GetHash().empty()) {
    if (!text.empty()) text += " ";
    text += "S:" + slave->GetHash();
  }
  return text.empty() ? "<no hash>" : text;
}

std::string GetReportReasonText(const KSyncReportItem& record) {
  return ReasonText(record.GetItemReason(), record.GetAttributes());
}

std::string ReasonText(KSyncReportItem::Reason reason, const KSyncReportItem::Attributes& attributes) {
  std::string text = ToKString(reason);
  if (attributes.empty()) return text;
  text += " (";
  for (KSyncReportItem::Attributes::const_iterator it = attributes.begin(); it != attributes.end(); ++it) {
    if (it != attributes.begin()) text += ", ";
    text += it->first + " " + it->second;
  }
  return text + ")";
}

std::shared_ptr<KSyncReport> KSyncReport::_Create(KSyncConfig& config) {
  return _Create(config, *KSyncStats::GetInstance());
}

std::shared_ptr<KSyncReport> KSyncReport::_Create(KSyncConfig& config, KSyncStats& stats) {
  return std::make_shared<KSyncReport>(config, stats);
}

KSyncReport::KSyncReport(const KSyncConfig& config, KSyncStats& stats) : mConfig(config), mStats(stats) {}

void KSyncReport::ReportItem(std::shared_ptr<SyncItem> item) {
  const KSyncReportItem& record = *item->GetReportItem();
  const R::Type type = record.GetItemType();
  const R::Action action = record.GetItemAction();
  const R::Reason reason = record.GetItemReason();
  const R::Result result = record.GetItemResult();
  kdesire_msg(type != R::REPORT_TYPE_UNINITIALIZED, "REPORT_TYPE_UNINITIALIZED");
  kdesire_msg(action != R::REPORT_ACTION_UNINITIALIZED, "REPORT_ACTION_UNINITIALIZED");
  kdesire_msg(reason != R::REPORT_REASON_UNINITIALIZED, "REPORT_REASON_UNINITIALIZED");
  kdesire_msg(result != R::REPORT_RESULT_UNINITIALIZED, "REPORT_RESULT_UNINITIALIZED");

  // The root's relative path is empty: its lines name the slave folder as
  // the run was given it (without credentials).  An object the run moved
  // aside is named by the path it had.
  const std::string path = !record.GetShownPath().empty() ? record.GetShownPath()
                           : item->GetPath().empty()      ? RemoveCredentialsFromUri(mConfig.GetSlaveURL())
                                                          : item->GetPath();
  const std::string reasonText = GetReportReasonText(record);
  const bool verbose = mConfig.GetVerbose();
  const bool quietUnchanged = reason == R::REPORT_REASON_UNCHANGED && !verbose;
  const KEvent::Field fileType(ToKTranslate(type));
  const R::Type replaced = record.GetReplacedType();

  if (record.GetFolded() && result == R::REPORT_RESULT_SYNCED) {
    // told by the line of the item that took its name
  } else if (reason == R::REPORT_REASON_UNSUPPORTED) {
    Fire(kUnsupportedNotice, {path, fileType}, __LINE__);
    // An item left out because its type (or the slave object in its way)
    // cannot be synced is not backed up: the run ends with warnings.
    const bool directory = type == R::REPORT_TYPE_DIRECTORY;
    mStats.UpdateErrorStats(KZadAzavError::TH_WARNING, directory ? 0 : 1, directory ? 1 : 0, 0, 0);
  } else if (action != R::REPORT_ACTION_SKIPPING) {
    if (action == R::REPORT_ACTION_SYNCING_METADATA && result == R::REPORT_RESULT_SYNCED) {
      Fire(kMetadataNotice, {path, fileType, std::to_string(GetItemSize(item)), GetItemHash(item)}, __LINE__);
    } else if (result == R::REPORT_RESULT_SYNCED) {
      if (action == R::REPORT_ACTION_DELETING) {
        Fire(kDeletedNotice,
             {path, std::to_string(static_cast<int>(ToKTranslate(type))), reasonText,
              std::to_string(GetItemSize(item))},
             __LINE__);
      } else {
        if (replaced != R::REPORT_TYPE_UNINITIALIZED) {
          // The slave object it replaced was there first: the types differ,
          // whatever the step found once that was gone.
          Fire(kReplacedNotice,
               {path, KEvent::Field(ToKTranslate(replaced)), fileType,
                ReasonText(R::REPORT_REASON_TYPES_DIFFER, record.GetAttributes()), std::to_string(GetItemSize(item)),
                GetItemHash(item)},
               __LINE__);
        } else {
          Fire(kSyncedNotice,
               {path, fileType, ToKString(action), reasonText, std::to_string(GetItemSize(item)), GetItemHash(item)},
               __LINE__);
        }
        // Written from a source that does not hold some of its attributes
        // (a server entry without them): the item keeps what it was made
        // with, and the run says so rather than give it a time unsaid.
        // A symbolic link has no mode of its own: none is missing from it.
        const SyncObjectProperties::Ptr master = MasterProperties(*item);
        SyncPropMask unstated = master ? master->GetUnstated() : 0;
        if (type == R::REPORT_TYPE_LINK) unstated &= ~static_cast<SyncPropMask>(SYNCPROP_MODE);
        const std::string notHeld = NotHeldText(unstated);
        if (!notHeld.empty() && RestoresFromAStore(mConfig)) Fire(kNotRestoredNotice, {path, fileType, notHeld}, __LINE__);
      }
    } else if (result == R::REPORT_RESULT_NOT_SYNCED && !quietUnchanged) {
      Fire(kNotSyncedNotice,
           {path, fileType, ToKString(action), reasonText, std::to_string(GetItemSize(item)), GetItemHash(item)},
           __LINE__);
    }
  } else if (!quietUnchanged) {
    Fire(kSkippedNotice, {path, fileType, reasonText, std::to_string(GetItemSize(item))}, __LINE__);
  }

  // Skipped files and hard links count with their size; unchanged items are
  // not "skipped" in the run's totals.
  if (action == R::REPORT_ACTION_SKIPPING && reason != R::REPORT_REASON_UNCHANGED &&
      reason != R::REPORT_REASON_UNSUPPORTED &&
      (type == R::REPORT_TYPE_FILE || type == R::REPORT_TYPE_HARDLINK)) {
    mStats.SkippedFile(static_cast<unsigned long long>(GetItemSize(item)));
  }

  if (verbose && KEventPublisher::_ShouldLog(KDEBUG_V_Level, gEventId)) {
    KFireDebugLine(KDEBUG_V_Level, gEventId, path + " " + ToKString(action) + " " + ToKString(reason), kSourceFile,
                   __LINE__);
  }
}
