// Priming the walk: the root item with the master and slave root
// information, so that the workers find their first item in a wait queue.
// Runs once on the run driver's thread after set-up, before any worker.
// URLs in events are masked (passwords as "XXX").
#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert.h"
#include "platform/uri/KWebUrl.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

// Asks the master and then the slave for the root's attributes, records the answers on the root
// item, and sums up the outcome as one event or none. The first side that fails ends the loop, so
// a failed master leaves the slave unasked. The types recorded by then are read back and compared.
// A non-null result means a failed side or a folder facing a non-folder; a skipped root fires a
// notice and still returns null.
typedef KSyncSession::KSyncSessionInfo Info;

namespace {

const long long kMasterRootBase = 250000;  // + 2: masked master URL
const long long kSlaveRootBase = 251000;   // + 2: masked slave URL
const long long kRootNumber = 2;
const long long kRootTypesBase = 222000;   // + 1: master URL, its type, slave URL, its type
const long long kRootTypesNumber = 1;
const long long kSkipEverythingNotice = 119;
const long long kRootTypeNotice = 265;     // the master root's type

}  // namespace

std::shared_ptr<KEvent> Info::PrimeThePump(bool* unreadable) {
  if (unreadable) *unreadable = false;
  AddRootUnlocked();
  // Errors logged earlier on this thread would otherwise be reported and counted below as the
  // root's.
  KSyncError::_ClearLog();
  const SyncItemPtr root = mWork.mRoot;
  const kstring reason = KSYNC_TRACE("PrimeThePump");
  std::shared_ptr<KEvent> result;
  int failedSide = -1;
  const ItemCopyIndex sides[] = {ZADAZAV_COPY_INDEX_MASTER, ZADAZAV_COPY_INDEX_SLAVE};
  for (ItemCopyIndex side : sides) {
    const bool master = side == ZADAZAV_COPY_INDEX_MASTER;
    // The root's type is not known yet, so the probe carries none and the store's answer supplies
    // it.
    const SyncObjectInfo::Ptr asked =
        std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_RELATIVE, root->GetPath());
    SyncObjectInfo::Ptr found;
    KOpResult::EventPtr event;
    bool foreign = false;
    const int32_t status = FetchAttributes(
        master ? *mMasterFO : *mSlaveFO, asked, &found,
        master ? KFileOpSession::NOT_FOUND_OK_OFF : KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
        false, GetAllowHash(root, side) ? KFileOpSession::ATTRIBUTES_HASHES_ON : KFileOpSession::ATTRIBUTES_HASHES_OFF,
        KFileOpSession::INCLUDE_PROPS_ON, &event, &foreign);
    // A missing slave root is a normal answer, a missing master root is not: status 0 with nothing
    // found fails for the master alone.
    if (status != 0 || (master && !found)) {
      // The result doubles as the failure flag, so it must be non-null even when the fetch gave no
      // event.
      result = event ? event : std::make_shared<KEvent>();
      failedSide = side;
      // A master that is merely missing has status 0 and so does not count as unreadable.
      if (unreadable) *unreadable = status != 0 && foreign;
      break;
    }
    // Taken after the fetch, so the lock is not held while the store answers.
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    const bool hashed = found && found->GetProperties() && !found->GetProperties()->GetHash().empty();
    if (master) {
      SetItemMasterInfoLocked(root, ZADAZAV_COPY_STATE_WITH_PROPERTIES, found, reason);
      if (hashed) root->GetReportItem()->Set(_mHashSourceMaster, "prime");
    } else if (mWork.mManifest.mSlaveRead) {
      // With the slave's manifest read, the root found is set aside there, null if absent, and the
      // root item's slave information is left as it was.
      mWork.mManifest.mSlaveRootSeen = found;
    } else {
      if (found) {
        SetItemSlaveInfoLocked(root, ZADAZAV_COPY_STATE_WITH_PROPERTIES, found, reason);
        if (hashed) root->GetReportItem()->Set(_mHashSourceSlave, "prime");
      } else {
        SetItemSlaveInfoLocked(root, ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, reason);
      }
    }
  }

  const std::string masterURL = KUtilities::WebUrlMasked(mConfig->GetMasterURL(), "XXX");
  const std::string slaveURL = KUtilities::WebUrlMasked(mConfig->GetSlaveURL(), "XXX");
  SyncItemType masterType = SYNCITEM_TYPE_INVALID, slaveType = SYNCITEM_TYPE_INVALID;
  {
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    if (root->GetHasMasterInfo()) masterType = root->GetMasterInfo()->GetType();
    if (root->GetHasSlaveInfo()) slaveType = root->GetSlaveInfo()->GetType();
  }

  if (result) {
    KSyncError::_ReportLastError();
    const KZadAzavError::Level level = KSyncError::_GetLastErrorLevel();
    if (level != KZadAzavError::TH_UNKNOWN) mSyncStats->UpdateErrorStats(level, 0, 1, 0, 0);
    result->ElevateToError();
    const bool master = failedSide == ZADAZAV_COPY_INDEX_MASTER;
    std::shared_ptr<KEvent> failure =
        KNotice::_CarryVariant(master ? kMasterRootBase : kSlaveRootBase, KTranslationNone, kRootNumber,
                               ksyncsession::Origin(__LINE__), {master ? masterURL : slaveURL});
    // The cause hangs below the notice that names the side; an event without content is left out.
    if (result->IsValid()) failure->AddChild(result);
    result = failure;
  } else {
    bool skip;
    bool mismatch;
    {
      std::lock_guard<std::mutex> lock(mWork.mMutex);
      skip = root->GetActionIsSkip();
      // Only folder against non-folder counts: folder and file give true != false, a mismatch,
      // while file and link give false != false, none.
      mismatch = root->GetHasMasterInfo() && root->GetHasSlaveInfo() &&
                 root->GetMasterState() >= ZADAZAV_COPY_STATE_EXISTS &&
                 root->GetSlaveState() >= ZADAZAV_COPY_STATE_EXISTS &&
                 (masterType == SYNCITEM_TYPE_DIRECTORY) != (slaveType == SYNCITEM_TYPE_DIRECTORY);
    }
    if (skip) {
      KNotice::_Fire(kSkipEverythingNotice, ksyncsession::Origin(__LINE__), {});
      ksyncsession::Debug(__LINE__, "WARNING: Skipping everything.");
      mSyncStats->UpdateErrorStats(KZadAzavError::TH_WARNING, 0, 1, 0, 0);
    } else if (mismatch) {
      result = KNotice::_CarryVariant(kRootTypesBase, KTranslationNone, kRootTypesNumber, ksyncsession::Origin(__LINE__),
                                      {masterURL, ::ToString(masterType), slaveURL, ::ToString(slaveType)});
    }
  }
  // Fired after a failure too, when the type may still be the invalid one.
  KNotice::_Fire(kRootTypeNotice, ksyncsession::Origin(__LINE__), {::ToString(masterType)});
  return result;
}
