// The comparisons the per-item steps and the copy engine ask before they
// touch a file, whether listings and attribute fetches carry properties and
// hashes, and the slave information settled after a write.
#include <cstdio>

#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

// Answers whether a slave file differs from its master, which properties and hashes to fetch, and
// what the slave's record holds around a write. The size and time comparisons return 0 for a match
// and 1 for a difference, and add the cause to the caller's reason text. The property comparisons
// pass both sides through the endpoints' filters, build a raw bit mask and then strip the bits
// that cannot be compared or set. The setters near the end fill in the new slave information that
// GetNewSlaveInfo builds, and the filter step runs after them.
typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;
typedef KSyncReportItem Report;

namespace {

// Missing information and information without properties both come out as a null pointer, so
// callers need one test.
SyncObjectProperties::ConstPtr PropsOf(const SyncObjectInfo::ConstPtr& info) {
  return info ? info->GetProperties() : SyncObjectProperties::ConstPtr();
}

// The mask as a pointer value prints: lower-case hexadecimal after "0x".
std::string Hex(SyncPropMask map) {
  // The longest text is "0x", 16 digits and the terminator, 19 bytes, so 32 cannot truncate it.
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(map));
  return text;
}

}  // namespace

// Only exact equality matches: a slave newer than the master differs just as an older one does. A
// match is not counted here but handed back in deferred, for the caller to run; on a difference
// deferred is left as it was.
int Info::CompareFileTimes(const SyncItemPtr& item, kstring& reason, DeferredStats& deferred) {
  SyncObjectProperties::ConstPtr master = PropsOf(item->GetMasterInfo());
  SyncObjectProperties::ConstPtr slave = PropsOf(item->GetSlaveInfo());
  // Both sides are examined before returning, so the reason can name two unavailable times at
  // once.
  bool unusable = false;
  if (!master || master->GetTimeStampNotForSync()) {
    _AppendReason(reason, "master time not available");
    unusable = true;
  }
  if (!slave || slave->GetTimeStampNotForSync()) {
    _AppendReason(reason, "slave time not available");
    unusable = true;
  }
  if (unusable) return 1;
  if (master->GetMTime() == slave->GetMTime()) {
    // The local copy lets the callable capture the statistics pointer instead of this; the
    // statistics object must still exist when the callable runs.
    KSyncStats* stats = mSyncStats;
    deferred = [stats] { stats->FileTimesMatch(); };
    return 0;
  }
  _AppendReason(reason, "Times differ.  Master: " + std::to_string(master->GetMTime()) +
                            ", Slave: " + std::to_string(slave->GetMTime()));
  return 1;
}

int Info::CompareFileSizes(const SyncItemPtr& item, kstring& reason, DeferredStats& deferred) {
  SyncObjectProperties::ConstPtr master = PropsOf(item->GetMasterInfo());
  SyncObjectProperties::ConstPtr slave = PropsOf(item->GetSlaveInfo());
  const int64_t masterSize = master ? master->GetSize() : 0;
  const std::shared_ptr<Report>& report = item->GetReportItem();
  // Absence is settled before the sizes are compared. Otherwise a slave entry with mode 0 and size
  // 0 would match an empty master file and not be created.
  if (!slave || slave->GetMode() == 0) {
    mSyncStats->FileSlaveDoesNotExist();
    report->SetItemReason(Report::REPORT_REASON_REMOTE_MISSING);
    report->SetItemAction(Report::REPORT_ACTION_CREATING);
    _AppendReason(reason, "Remote file does not exist.");
    return 1;
  }
  if (masterSize == slave->GetSize()) {
    KSyncStats* stats = mSyncStats;
    deferred = [stats] { stats->FileSizesMatch(); };
    return 0;
  }
  mSyncStats->FileSizesDiffer();
  report->SetItemReason(Report::REPORT_REASON_SIZES_DIFFER);
  report->SetItemAction(Report::REPORT_ACTION_MODIFYING);
  _AppendReason(reason, "Sizes differ. m:" + std::to_string(masterSize) + ", s:" + std::to_string(slave->GetSize()));
  return 1;
}

SyncPropMask Info::GetDifferenceMapRaw(const SyncObjectInfo::ConstPtr& master, const SyncObjectInfo::ConstPtr& slave,
                                       kstring* text) const {
  SyncObjectProperties::ConstPtr masterProps = PropsOf(master);
  SyncObjectProperties::ConstPtr slaveProps = PropsOf(slave);
  SyncPropMask map;
  if (masterProps) {
    map = masterProps->GetDifferenceMap(slaveProps, text);
  } else {
    // No master properties: everything differs, as for a missing slave set.
    map = SyncObjectProperties().GetDifferenceMap(nullptr, text);
  }
  // Filtering comes before the debug output, so the mask printed there is the one returned.
  map = FilterAttributeMask(map);
  if (map && mConfig->GetDiffOnly() && mConfig->GetVerbose() && ksyncsession::DebugOn()) {
    ksyncsession::Debug(__LINE__, "Difference detected: " + Hex(map));
    ksyncsession::Debug(__LINE__, "Comparing " + (master ? master->ToKString() : std::string("NULL")) + " to " +
                                      (slave ? slave->ToKString() : std::string("NULL")));
    ksyncsession::Debug(__LINE__,
                        "master properties: " + (masterProps ? masterProps->ToKString() : std::string("NULL")));
    ksyncsession::Debug(__LINE__,
                        "slave properties: " + (slaveProps ? slaveProps->ToKString() : std::string("NULL")));
  }
  return map;
}

// Each side passes its own endpoint's filter first, then the other's, so both are compared after
// the same two endpoints have adjusted them. A bit survives only if both endpoints support it and
// the master did not leave it unstated.
SyncPropMask Info::GetDifferenceMapMasterSlave(const SyncObjectInfo::Ptr& master, const SyncObjectInfo::Ptr& slave,
                                               kstring* text) const {
  KFileOps& m = *mMasterFO;
  KFileOps& s = *mSlaveFO;
  SyncObjectInfo::Ptr masterSeen =
      m.FilterInfo(*mConfig, m, s, KFileOps::FILTER_ACTION_COMPARE, KFileOps::COPY_MASTER, master);
  masterSeen = s.FilterInfo(*mConfig, m, s, KFileOps::FILTER_ACTION_COMPARE, KFileOps::COPY_MASTER, masterSeen);
  SyncObjectInfo::Ptr slaveSeen =
      s.FilterInfo(*mConfig, m, s, KFileOps::FILTER_ACTION_COMPARE, KFileOps::COPY_SLAVE, slave);
  slaveSeen = m.FilterInfo(*mConfig, m, s, KFileOps::FILTER_ACTION_COMPARE, KFileOps::COPY_SLAVE, slaveSeen);
  SyncPropMask map = GetDifferenceMapRaw(masterSeen, slaveSeen, text);
  map &= m.GetSysInfo()->GetSupportedProps() & s.GetSysInfo()->GetSupportedProps() &
         ~(SYNCPROP_CLIENT_USED | SYNCPROP_BYTES_CHANGED) & ~_NotCarried(master);
  // Without this, an owner the slave may not set would show up as a difference again on every run.
  if ((map & SYNCPROP_OWNER) && !GetSlaveMaySetOwner(PropsOf(masterSeen).get())) map &= ~SyncPropMask(SYNCPROP_OWNER);
  return map;
}

// Answers true when there are no properties or no slave endpoint to ask, so callers drop the owner
// only on a definite refusal.
bool Info::GetSlaveMaySetOwner(const SyncObjectProperties* props) const {
  return !props || !mSlaveFO || mSlaveFO->GetSysInfo()->GetMaySetOwner(props->GetUser(), props->GetGroup());
}

// Replaces user and group with -1 converted to the unsigned id type, its largest value. The stat
// structure is read, changed and written back whole so that its other fields survive.
void Info::ForgetOwnerNotCarried(SyncObjectInfo& info) const {
  const SyncObjectProperties::Ptr& props = info.GetProperties();
  if (!props || GetSlaveMaySetOwner(props.get())) return;
  struct stat st;
  props->GetStructStat(&st);
  st.st_uid = static_cast<uid_t>(-1);
  st.st_gid = static_cast<gid_t>(-1);
  props->SetStructStat(st);
}

// Returns 0 when nothing is known about the master, so callers that apply the complement of the
// result remove no bits.
SyncPropMask Info::_NotCarried(const SyncObjectInfo::ConstPtr& master) {
  if (!master) return 0;
  const SyncObjectProperties::ConstPtr props = master->GetProperties();
  return props ? props->GetUnstated() : 0;
}

SyncPropMask Info::GetDifferenceMapMasterSlave(SyncItem& item, kstring* text) const {
  return GetDifferenceMapMasterSlave(item.GetMasterInfo(), item.GetSlaveInfo(), text);
}

// For a local endpoint the configuration alone decides; the item's state and child count matter
// only for a remote one.
bool Info::GetAllowProps(const SyncItemPtr& item, ItemCopyIndex index) const {
  kassert(index == ZADAZAV_COPY_INDEX_MASTER || index == ZADAZAV_COPY_INDEX_SLAVE);
  const bool master = index == ZADAZAV_COPY_INDEX_MASTER;
  const KFileOps::Ptr& ops = master ? mMasterFO : mSlaveFO;
  kassert(ops);
  if (!ops->GetSysInfo()->IsRemoteNetworkFileStore()) return !mConfig->GetParallelLocalMetaData();
  if (mConfig->GetDepthZeroPropfind()) return false;
  const ItemCopyState state = master ? item->GetMasterState() : item->GetSlaveState();
  SyncObjectInfo::ConstPtr info = master ? item->GetMasterInfo() : item->GetSlaveInfo();
  SyncObjectProperties::ConstPtr props = PropsOf(info);
  // A child count of -1 means unknown and does not refuse properties. With a minimum of 100, a
  // count of 100 gives false, while 99 or -1 gives true.
  if (state == ZADAZAV_COPY_STATE_WITH_PROPERTIES && props && props->GetChildren() != -1 &&
      props->GetChildren() >= mConfig->GetDepthZeroPropfindMin())
    return false;
  return true;
}

bool Info::GetCheckHashes(const SyncItemPtr& item) const {
  if (item->GetType() == SYNCITEM_TYPE_DIRECTORY) return false;
  if (mConfig->GetCheckHashes()) return true;
  if (GetOnList(*item, mConfig->GetCheckHashPathList())) return true;
  // The interval test uses the running total in the manifest header, so without a header no file
  // is picked this way.
  if (mManifest.mCheckHashInterval.GetValid() && mManifest.mHeader)
    return mManifest.mCheckHashInterval.GetMatches(mManifest.mHeader->GetTotalHashSuccessCount(), item->GetPath());
  return false;
}

bool Info::GetRetrieveHashesForCheck(const SyncItemPtr& item) const {
  // GetCheckHashes answers false for a directory, so the settings that can select files are asked
  // directly.
  if (item->GetType() == SYNCITEM_TYPE_DIRECTORY)
    return mConfig->GetCheckHashes() || mManifest.mCheckHashInterval.GetValid();
  return GetCheckHashes(item);
}

// Local endpoints get false. A remote slave also gets true when the slave manifest is being
// written, even if no hash check is due.
bool Info::GetAllowHash(const SyncItemPtr& item, ItemCopyIndex index) const {
  if (index == ZADAZAV_COPY_INDEX_SLAVE)
    return mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore() &&
           (mWork.mManifest.mSlaveWrite || GetRetrieveHashesForCheck(item));
  kassert(index == ZADAZAV_COPY_INDEX_MASTER);
  return mMasterFO->GetSysInfo()->IsRemoteNetworkFileStore() && GetRetrieveHashesForCheck(item);
}

// ------------------------------------------------------ slave info after a write

void Info::SetNewSlaveInfoChanges(SyncItem& item, const SyncObjectProperties::ConstPtr& slaveProps,
                                  NewSlaveAction action, SyncObjectInfo& newInfo) const {
  typedef SyncObjectProperties::Change Change;
  Change masterCurrent, masterNext, slaveCurrent, slaveNext;
  SyncObjectProperties::ConstPtr masterProps = PropsOf(item.GetMasterInfo());
  if (masterProps) {
    masterCurrent = masterProps->GetCurrentChange();
    masterNext = masterProps->GetNextChange();
  }
  if (slaveProps) {
    slaveCurrent = slaveProps->GetCurrentChange();
    slaveNext = slaveProps->GetNextChange();
  }
  // A Change holding an empty string is set, unlike a default Change, which tests false. The code
  // below uses the first to blank a value and the second where there is none to blank.
  const Change empty = kstring();
  Change current, next;
  if (action == NEW_SLAVE_ACTION_FINAL) {
    // With master current "5", no master next and slave next "4", the result is current "5" and
    // next empty. A master current alone is enough to blank next.
    current = masterCurrent ? masterCurrent : slaveCurrent ? empty : Change();
    next = masterNext ? masterNext : (slaveNext || masterCurrent) ? empty : Change();
  } else if (action == NEW_SLAVE_ACTION_COPY_EXISTING || action == NEW_SLAVE_ACTION_COPY_DATA) {
    // While data is still to be copied, current stays the slave's and next names the target. With
    // slave current "3" and master current "5", the record reads current "3", next "5"; the final
    // action then makes it "5" and empty.
    current = slaveCurrent;
    next = masterNext ? masterNext : masterCurrent;
    // When the master has neither value, only those the slave holds are blanked, so a slave
    // without them gains none.
    if (!masterCurrent && !masterNext) {
      current = slaveCurrent ? empty : Change();
      next = slaveNext ? empty : Change();
    }
  } else {
    // Other actions, such as recording, keep the change values already copied into newInfo.
    return;
  }
  const SyncObjectProperties::Ptr& props = newInfo.GetProperties();
  kassert(props);
  props->SetCurrentChange(current);
  props->SetNextChange(next);
}

// With nothing written, the slave's existing record is carried over, or an empty one if it has no
// properties. A written record is stored, except when the feature is off and the slave holds a
// valid one: then removal is requested.
void Info::SetNewSlaveInfoClientUsed(SyncItem& /*item*/, const SyncObjectProperties::ConstPtr& slaveProps,
                                     NewSlaveAction /*action*/, const boost::optional<KClientUsed>& written,
                                     SyncObjectInfo& newInfo) const {
  KClientUsed record;
  if (!written) {
    if (slaveProps) record = slaveProps->GetClientUsed();
  } else if (!mConfig->GetClientUsed() && slaveProps && slaveProps->GetClientUsed().GetValid()) {
    record.SetRemove();
  } else {
    record = *written;
  }
  const SyncObjectProperties::Ptr& props = newInfo.GetProperties();
  kassert(props);
  props->SetClientUsed(record);
}

// The master's filter runs first and the slave's works on its result, so the slave endpoint has
// the last word on what is written to it. The comparison above takes the slave side in the
// opposite order.
SyncObjectInfo::Ptr Info::FilterPutOrDeleteSlaveInfo(const SyncItemPtr& /*item*/, const SyncObjectInfo::Ptr& info,
                                                     KFileOps::FilterAction action) const {
  KFileOps& m = *mMasterFO;
  KFileOps& s = *mSlaveFO;
  SyncObjectInfo::Ptr seen = m.FilterInfo(*mConfig, m, s, action, KFileOps::COPY_SLAVE, info);
  return s.FilterInfo(*mConfig, m, s, action, KFileOps::COPY_SLAVE, seen);
}
