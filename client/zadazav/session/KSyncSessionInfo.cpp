// The session object: construction, statistics snapshot, and the item
// statistics and error hooks that the worker's item step calls.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/copy/KSyncSessionCache.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncReport.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/throttle/KSyncThrottle.h"

typedef KSyncSession::KSyncSessionInfo Info;

namespace {

// The report attribute of a failed item: the failed operation and why.
const char kFailedAttribute[] = "failed";

}  // namespace

const char* const Info::_mHashSourceMaster = "hash_source_master";
const char* const Info::_mHashSourceSlave = "hash_source_slave";

Info::KSyncSessionInfo(KSyncConfig& config, KSyncStats& stats, KShutdownFnList& shutdownFnList)
    : mConfig(&config), mSyncStats(&stats), mShutdownFnList(&shutdownFnList) {}

Info::~KSyncSessionInfo() {
  // The signature cache first: it closes its files and removes this run's
  // temporary signature folder while the cache is still this run's.
  if (mSignatureCache) mSignatureCache->Shutdown();
  if (mSourceLockFd >= 0) ::close(mSourceLockFd);
}

void Info::GetStats(KSyncSessionStats* snapshot) {
  *snapshot = KSyncSessionStats();
  // set by set-up under the lock, read here on the reporter's thread
  std::shared_ptr<KSyncThrottle> throttle;
  std::shared_ptr<Cache> masterCache, slaveCache;
  {
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    throttle = mThrottle;
    masterCache = mMasterCache;
    slaveCache = mSlaveCache;
    *snapshot = mWork.mStats;
    snapshot->mWaitManifestReadDepth = static_cast<int64_t>(mWork.mWaitManifestRead.size());
    snapshot->mWaitManifestWriteDepth = static_cast<int64_t>(mWork.mWaitManifestWrite.size());
    snapshot->mWaitDirectoryReadDepth = static_cast<int64_t>(mWork.mWaitDirectoryRead.size());
    snapshot->mWaitWorkDepth = static_cast<int64_t>(mWork.mWaitWork.size());
    const boost::timer::cpu_times times = mTimer.elapsed();
    snapshot->mCPUUserMilliseconds = times.user / 1000000;
    snapshot->mCPUKernelMilliseconds = times.system / 1000000;
  }
  if (throttle) throttle->GetStats(&snapshot->mThrottleStats);
  if (masterCache) masterCache->GetStats(&snapshot->mMasterCacheStats);
  if (slaveCache) slaveCache->GetStats(&snapshot->mSlaveCacheStats);
}

void Info::IncrementOtherWarnings() { mSyncStats->IncrementOtherWarnings(); }

Info::MetaLeftOut Info::GetMetaLeftOut() {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  return mWork.mMetaLeftOut;
}

Info::TemporaryCounts Info::GetTemporaryCounts() {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  return mWork.mTemporaryCounts;
}

void Info::CountLeftOutTemporaries(const Temporaries& left) {
  std::lock_guard<std::mutex> lock(mWork.mMutex);
  TemporaryCounts& counts = mWork.mTemporaryCounts;
  counts.mLeftOut += left.size();
  for (const SyncObjectInfo::Ptr& info : left) {
    counts.mLeftOutFirst.insert(info->GetPath());
    if (counts.mLeftOutFirst.size() > TemporaryCounts::kNamed) counts.mLeftOutFirst.erase(--counts.mLeftOutFirst.end());
  }
}

uint64_t Info::GetOwnersNotCarried() const { return mSlaveFO ? mSlaveFO->GetSysInfo()->GetOwnersNotCarried() : 0; }

bool Info::GetDirectoryReadAheadStopped() const {
  const int threshold = mConfig->GetDirectoryReadAheadThreshold();
  return !(threshold >= 0 && mWork.mStats.GetLeafItemCount() < threshold);
}

// ------------------------------------------------------------ statistics hooks

namespace {

bool IsDelete(KSyncSession::ItemAction action) {
  return action == KSyncSession::ZADAZAV_ACTION_DELETE || action == KSyncSession::ZADAZAV_ACTION_DELETE_EXCLUDE;
}

}  // namespace

void Info::ProcessItemStartUpdateStatsLocked(const SyncItemPtr& item) {
  const bool stopped = GetDirectoryReadAheadStopped();
  const ItemAction action = item->GetAction();
  switch (item->GetType()) {
    case SYNCITEM_TYPE_INVALID:
      kassert(0);
      break;
    case SYNCITEM_TYPE_NOT_YET_KNOWN:
    case SYNCITEM_TYPE_NOT_KNOWN:
      break;
    case SYNCITEM_TYPE_DIRECTORY:
      kassert(action != ZADAZAV_ACTION_INVALID);
      if (action == ZADAZAV_ACTION_SYNC) --mWork.mStats.mZadAzav;
      if (IsDelete(action)) --mWork.mStats.mDirDelete;
      break;
    default:
      kassert(action != ZADAZAV_ACTION_INVALID);
      if (action == ZADAZAV_ACTION_SYNC) --mWork.mStats.mItemSync;
      if (IsDelete(action)) --mWork.mStats.mItemDelete;
      break;
  }
  // The pending leaf count fell below the threshold: directory reads may go on.
  if (stopped && !GetDirectoryReadAheadStopped()) mWork.mWorkCondition.notify_all();
}

void Info::ProcessItemUpdateStatsLocked(const SyncItemPtr& item) {
  // An item its step marked counts as synced only now, after it counted as
  // processed: synced never runs ahead of processed.
  // A slave object moved aside, or one kept or known below it, is the
  // user's item that another counts already (KSyncReportItem::SetFolded).
  if (item->GetReportItem()->GetFolded()) return;
  const bool synced = item->GetReportItem()->GetCountsAsSynced();
  switch (item->GetType()) {
    case SYNCITEM_TYPE_INVALID:
      kassert(0);
      break;
    case SYNCITEM_TYPE_DIRECTORY:
      mSyncStats->DirectoryCompleted(synced, item->GetReportItem()->GetMadeBeforeContents());
      break;
    case SYNCITEM_TYPE_FILE: {
      mSyncStats->UpdateProcessedStats(1, 0, 0);
      if (synced) mSyncStats->UpdateSyncedStats(1, 0, 0, 0, 0, 0);
      if (item->GetSlaveState() != ZADAZAV_COPY_STATE_WITH_PROPERTIES) break;
      // read in place: nothing changes the item's sides while its step runs
      SyncObjectInfo* const slave = item->GetSlaveInfo().get();
      const SyncObjectProperties* const props = slave ? slave->GetProperties().get() : nullptr;
      if (!props) break;
      const KSyncStats::Count size = static_cast<KSyncStats::Count>(props->GetSize());
      const int64_t used = props->GetUsed();
      if (used > 0)
        mSyncStats->AddBytesUsed(static_cast<KSyncStats::Count>(used));
      else
        mSyncStats->AddBytesUsedUnknown(size);
      if (props->GetClientUsed().GetValid())
        mSyncStats->AddBytesUsedClient(static_cast<KSyncStats::Count>(props->GetClientUsed().GetUsed()));
      else
        mSyncStats->AddBytesUsedClientUnknown(size);
      mSyncStats->AddBytesTotal(size);
      break;
    }
    case SYNCITEM_TYPE_SYMLINK:
      mSyncStats->UpdateProcessedStats(1, 0, 4096);
      if (synced) mSyncStats->UpdateSyncedStats(1, 0, 0, 0, 0, 0);
      break;
    default:
      break;
  }
}

void Info::SkippedItemWarning(const SyncItem& item, const kstring& operation, const kstring& why) {
  KSyncError::KErrorLog earlier;
  KSyncError::_Pop(&earlier);
  KSyncError::_PushWarning(operation, why, -1, "KSyncSession", item.GetPath(), true);
  KSyncError::_ReportLastError();
  if (item.GetType() == SYNCITEM_TYPE_DIRECTORY)
    mSyncStats->UpdateErrorStats(KZadAzavError::TH_WARNING, 0, 1, 0, 0);
  else
    mSyncStats->UpdateErrorStats(KZadAzavError::TH_WARNING, 1, 0, 0, 0);
  KSyncError::_Push(earlier);
}

bool Info::_IsWriteFailure(const std::string& operation, int64_t code) {
  // Failures that only a write meets...
  if (code == ENOSPC || code == EDQUOT || code == EROFS || code == EFBIG) return true;
  // ...and the operations of the back ends that change the slave.
  static const std::set<std::string> kWrites = {
      "write file",       "put file",         "patch file",        "multi-put file",    "truncate",
      "truncate file",    "create directory", "create link",       "create symlink",    "create hard link",
      "create soft link", "create hardlink",  "rename",            "set mode",          "set ownership",
      "set time",         "set attributes",   "set extended attributes", "remove directory", "remove file",
      "delete",           "replace file"};
  return kWrites.count(operation) != 0;
}

int Info::ProcessItemErrorLocked(KProcessWorkState& /*state*/, const SyncItemPtr& item, const kstring& /*reason*/) {
  KZadAzavError::Level level = KSyncError::_GetLastErrorLevel();
  const bool recorded = level != KZadAzavError::TH_UNKNOWN;
  if (!recorded) {
    // A step that failed without saying why still failed: count and report
    // it as an error, so that the run cannot end as a success.
    KSyncError::_PushError("sync", "failure without a recorded error", -1, "KSyncSession", item->GetPath(), false);
    level = KZadAzavError::TH_ERROR;
  }
  // The root's own failure leaves nothing to walk, whether it could not be
  // read, made or written: a root that is no folder failing in any step,
  // and a root folder failing before its children, end the run (28).  A
  // root folder failing after its children counts as any item's failure.
  const bool isRoot = item->GetPath().empty();
  const bool fatal = isRoot && (item->GetType() != SYNCITEM_TYPE_DIRECTORY ||
                                item->GetState() == ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD);
  int result;
  if (fatal) {
    if (item->GetType() == SYNCITEM_TYPE_DIRECTORY)
      KNotice::_FireVariant(ksyncsession::kRootFailedBase, KTranslationNone, ksyncsession::kRootFailedNumber,
                            ksyncsession::Origin(__LINE__, true), {});
    result = ITEM_ERROR_FATAL;
  } else {
    result = level == KZadAzavError::TH_ERROR ? ITEM_ERROR_ERROR : ITEM_ERROR_WARNING;
  }
  const std::shared_ptr<KSyncReportItem>& report = item->GetReportItem();
  report->SetItemAction(KSyncReportItem::REPORT_ACTION_SKIPPING);
  report->SetItemResult(KSyncReportItem::REPORT_RESULT_NOT_SYNCED);
  // The item's line says what failed: a write as a write, with the
  // operation and the system's text.
  KSyncError::KErrorLog entry;
  KSyncError::_Pop(&entry);
  KSyncError::_Push(entry);
  report->SetItemReason(_IsWriteFailure(entry.mOperation, entry.mCode) ? KSyncReportItem::REPORT_REASON_WRITE_ERROR
                                                                       : KSyncReportItem::REPORT_REASON_READ_ERROR);
  if (recorded) report->Set(kFailedAttribute, entry.mOperation + " (" + entry.mError + ")");
  if (fatal || !GetSupressErrors(*item)) {
    KSyncError::_ReportLastError();
    if (item->GetType() == SYNCITEM_TYPE_DIRECTORY)
      mSyncStats->UpdateErrorStats(level, 0, 1, 0, 0);
    else
      mSyncStats->UpdateErrorStats(level, 1, 0, 0, 0);
  } else {
    result = ITEM_ERROR_SUPPRESSED;
  }
  return result;
}
