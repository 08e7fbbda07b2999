// The content tests of the file step: the resume check of a partly copied
// slave file, the byte-by-byte comparison and the hash comparison (which also
// yields the file's client-used record when the step migrates it).
//
// All run on a worker thread without the work lock and raise no error event
// of their own beyond the comparison's read events; a failed hash is reported
// by GetHash.
#include <cstring>
#include <functional>
#include <string>

#include "KCommandFramework/events/KNotice.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncReportItem Report;

namespace {

// comparison events: 6 a read failed (path, offset, length, side), 29 a side
// gave no buffer, 41 the sides gave different counts (path, "0", "0", text)
const long long kCompareBase = 193000;
const long long kCompareReadFailed = 6;
const long long kCompareNoBuffer = 29;
const long long kCompareCounts = 41;
// repeated empty reads before the recorded size was reached: path
const long long kCompareEmptyBase = 196000;
const long long kCompareEmptyNumber = 32;
const int kEmptyReadAllowance = 10;

int64_t SizeOf(const SyncObjectInfo::ConstPtr& info) {
  return info && info->GetProperties() ? info->GetProperties()->GetSize() : 0;
}

kstring HashOf(const SyncObjectInfo::ConstPtr& info) {
  return info && info->GetProperties() ? info->GetProperties()->GetHash() : kstring();
}

}  // namespace

// -------------------------------------------------------------------- resume

int32_t Info::CheckForResume(const SyncItemPtr& item, KFileOpSession::SeekZero seekZero, int64_t* offset,
                             KClientUsed* clientUsed, const SyncObjectInfo::Ptr& candidate) {
  *offset = -1;
  *clientUsed = KClientUsed::_Initial;
  if (!mConfig->GetAllowResume()) return 0;
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  // The item's slave file, whose hash the item records; or a temporary.
  const bool own = !candidate;
  const SyncObjectInfo::Ptr slave = own ? item->GetSlaveInfo() : candidate;
  const SyncObjectInfo::ConstPtr slaveConst = slave;
  if (!master || !slave || !slaveConst->GetProperties()) return 0;
  if (slaveConst->GetProperties()->GetLinkCount() > 1) return 0;
  kstring slaveHash = HashOf(slave);
  const int64_t masterSize = SizeOf(master);
  const int64_t slaveSize = SizeOf(slave);
  const bool masterCheap = mMasterFO->GetInexpensiveHash(master, masterSize);
  const bool slaveCheap = mSlaveFO->GetInexpensiveHash(slave, slaveSize);
  const bool wanted = mConfig->GetClientUsed() && mMasterFO->GetLocalHash(master);
  // A temporary may hold the whole of the master's data (a copy cut short
  // after its last byte, before its move): on a local disk it is taken up
  // as a partial one is, and the copy then only gives it this run's
  // attributes and moves it.  A remote store's is sent again (a write of
  // nothing there would leave it empty).  The item's own slave file of the
  // master's size is no copy cut short.
  const bool wholeTakenUp = !own && !mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore();
  if (slaveSize == 0 || slaveSize > masterSize || (slaveSize == masterSize && !wholeTakenUp)) return 0;
  if ((slaveHash.empty() && !slaveCheap) || !masterCheap) return 0;
  // The slave as it is now: a file shortened (or linked) since it was listed
  // would leave a gap that the copy never fills.
  SyncObjectInfo::Ptr current;
  if (GetAttributes(*mSlaveFO, slave, &current, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                    KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, nullptr) == -1)
    return 0;
  const SyncObjectInfo::ConstPtr now = current;
  if (!now || !now->GetProperties() || now->GetProperties()->GetSize() != slaveSize ||
      now->GetProperties()->GetLinkCount() > 1)
    return 0;
  const kstring note = KSYNC_TRACE("CheckForResume");
  if (slaveHash.empty()) {
    if (GetHash(*mSlaveFO, slave, slaveSize, nullptr, nullptr, slaveHash, nullptr) == -1) return -1;
    if (own) {
      item->SetSlaveHash(slaveHash, note);
      item->GetReportItem()->Set(_mHashSourceSlave, "resume");
    }
  }
  const uint64_t zeroLength = mConfig->GetClientUsed() ? mConfig->GetSeekZeroLength() : 0;
  uint64_t resume = static_cast<uint64_t>(slaveSize);
  if (zeroLength != 0) resume = resume / zeroLength * zeroLength;
  KFileOpSession::ClientUsedCallback callback;
  if (wanted) {
    const int64_t limit = static_cast<int64_t>(resume);
    callback = [this, limit, seekZero](const unsigned char* data, int64_t length, int64_t at,
                                       KFileOpSession::Truncate truncate, int64_t, KFileOpSession::Final final) {
      return MigrateClientUsed(data, length, at, truncate, limit, final, seekZero);
    };
  }
  kstring masterHash;
  KClientUsed record = KClientUsed::_Initial;
  if (GetHash(*mMasterFO, master, slaveSize, nullptr, callback, masterHash, &record) == -1) {
    if (ksyncsession::DebugOn())
      ksyncsession::Debug(__LINE__, "Will try and sync file.  Path: " + item->GetPath());
    return -1;
  }
  if (masterHash.empty() || masterHash != slaveHash) return 0;
  *offset = static_cast<int64_t>(resume);
  if (wanted)
    *clientUsed = record;
  else
    clientUsed->Invalidate();
  return 1;
}

// --------------------------------------------------------- binary comparison

int Info::BinaryCompareFiles(const SyncItemPtr& item) {
  const SyncObjectInfo::Ptr masterInfo = item->GetMasterInfo();
  const int64_t size = SizeOf(masterInfo);
  const int64_t chunk = static_cast<int64_t>(mConfig->GetReadWriteBufferSize());
  const kstring path = item->GetPath();
  const std::shared_ptr<KSyncReportItem>& report = item->GetReportItem();
  KFileOpSession::Ptr master = mMasterFO ? mMasterFO->CreateSession(masterInfo) : nullptr;
  KFileOpSession::Ptr slave =
      mSlaveFO && item->GetHasSlaveInfo() ? mSlaveFO->CreateSession(item->GetSlaveInfo()) : nullptr;
  int64_t offset = 0;
  int allowance = kEmptyReadAllowance;
  for (;;) {
    const int64_t length = size < offset + chunk ? size - offset : chunk;
    CopyFile::Buffer masterData, slaveData;
    int64_t masterGot = 0, slaveGot = 0;
    if (ReadFile(master, offset, length, &masterData, &masterGot) != 0) {
      ksyncsession::FireMember(kCompareBase, kCompareReadFailed, __LINE__,
           {path, std::to_string(offset), std::to_string(length), "master"});
      return -1;
    }
    if (ReadFile(slave, offset, length, &slaveData, &slaveGot) != 0) {
      ksyncsession::FireMember(kCompareBase, kCompareReadFailed, __LINE__,
          {path, std::to_string(offset), std::to_string(length), "slave"});
      return -1;
    }
    if (!masterData || !slaveData) {
      ksyncsession::FireMember(kCompareBase, kCompareNoBuffer, __LINE__, {path, "0", "0", "master || slave"});
      return -1;
    }
    if (masterGot != slaveGot) {
      ksyncsession::FireMember(kCompareBase, kCompareCounts, __LINE__, {path, "0", "0", "master && slave"});
      return 1;
    }
    if (masterGot > 0 && std::memcmp(masterData.get(), slaveData.get(), static_cast<size_t>(masterGot)) != 0) {
      report->SetItemReason(Report::REPORT_REASON_VALUES_DIFFER);
      return 1;
    }
    offset += masterGot;
    if (offset >= size) {
      report->SetItemReason(Report::REPORT_REASON_UNCHANGED);
      return 0;
    }
    if (masterGot == 0) {
      if (--allowance < 1) {
        ksyncsession::FireMember(kCompareEmptyBase, kCompareEmptyNumber, __LINE__, {path});
        return -1;
      }
    } else {
      allowance = kEmptyReadAllowance;
    }
  }
}

bool Info::CompareBinary(const SyncItemPtr& item, kstring& reason, DeferredStats& matchFn) {
  if (!mConfig->GetDoBinaryCompare()) return false;
  if (BinaryCompareFiles(item) == 0) {
    KSyncStats* stats = mSyncStats;
    matchFn = [stats] { stats->FileBinaryCompareMatch(); };
    return false;
  }
  _AppendReason(reason, "File contents differ.");
  mSyncStats->FileBinariesDiffer();
  return true;
}

// ----------------------------------------------------------- hash comparison

int Info::CompareFileHashesGetUsed(const SyncItemPtr& item, kstring& reason, DeferredStats& matchFn,
                                   KFileOpSession::SeekZero seekZero, KClientUsed* usedOut, HashReads reads) {
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  const SyncObjectInfo::Ptr slave = item->GetSlaveInfo();
  const int64_t masterSize = SizeOf(master);
  const int64_t slaveSize = SizeOf(slave);
  kstring masterHash = HashOf(master);
  kstring slaveHash = HashOf(slave);
  // Whether each side is hashed when it has no recorded hash.
  const bool any = reads == HASH_READS_ANY;
  bool masterCheap = (any && masterHash.empty()) || mMasterFO->GetInexpensiveHash(master, masterSize);
  const bool slaveCheap = (any && slaveHash.empty()) || mSlaveFO->GetInexpensiveHash(slave, slaveSize);
  KClientUsed* wanted = usedOut && mMasterFO->GetLocalHash(master) ? usedOut : nullptr;
  KFileOpSession::ClientUsedCallback callback;
  if (wanted)
    callback = [this, seekZero](const unsigned char* data, int64_t length, int64_t at,
                                KFileOpSession::Truncate truncate, int64_t size, KFileOpSession::Final final) {
      return MigrateClientUsed(data, length, at, truncate, size, final, seekZero);
    };
  KClientUsed record = KClientUsed::_Initial;
  int status = 0;
  const kstring note = KSYNC_TRACE("CompareFileHashesGetUsed");
  const std::shared_ptr<KSyncReportItem>& report = item->GetReportItem();
  if (slaveHash.empty() && !slaveCheap && !wanted) masterCheap = false;

  if (masterHash.empty() || wanted) {
    if (masterCheap) {
      status = GetHash(*mMasterFO, master, masterSize, nullptr, callback, masterHash, &record);
      if (status == 0 && !masterHash.empty()) {
        item->SetMasterHash(masterHash, note);
        report->Set(_mHashSourceMaster, "compare");
      } else if (status != 0) {
        _AppendReason(reason, "Master hash failure.");
      }
    }
    if (status == 0 && masterHash.empty()) {
      _AppendReason(reason, "Master hash not available");
      status = -1;
    }
    if (masterHash.empty()) mSyncStats->FileNoMasterHash();
  }
  if (status == 0 && !masterHash.empty() && slaveHash.empty()) {
    if (slaveCheap) {
      status = GetHash(*mSlaveFO, slave, slaveSize, nullptr, nullptr, slaveHash, nullptr);
      if (status == 0 && !slaveHash.empty()) {
        item->SetSlaveHash(slaveHash, note);
        report->Set(_mHashSourceSlave, "compare");
      } else if (status != 0) {
        _AppendReason(reason, "Slave hash failure.");
      }
    }
    if (status == 0 && slaveHash.empty()) {
      _AppendReason(reason, "Slave hash not available");
      status = -1;
    }
    if (slaveHash.empty()) mSyncStats->FileNoSlaveHash();
  }

  int result;
  if (status != 0 || masterHash.empty()) {
    record.Invalidate();
    result = 1;
  } else if (masterHash != slaveHash) {
    report->Set("masterhash", masterHash);
    report->Set("slavehash", slaveHash);
    mSyncStats->FileHashesDiffer();
    _AppendReason(reason, "Hashes differ.  Master: " + masterHash + ", Slave : " + slaveHash);
    record.Invalidate();
    result = 1;
  } else {
    KSyncStats* stats = mSyncStats;
    matchFn = [stats] { stats->FileHashesMatch(); };
    result = 0;
  }
  if (wanted) *wanted = record;
  return result;
}
