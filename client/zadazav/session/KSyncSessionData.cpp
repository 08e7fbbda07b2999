// The session's file-data primitives: reads and writes through a session the
// caller holds (the copy driver's cached sessions, the byte comparison's own
// sessions), and the master read of a copy with its check of repeated empty
// reads.  ReadFile and WriteFile retry with the caller's session; the
// multi-extent write and the delta patch make one attempt, whose result the
// copy step machine judges.
#include <string>

#include "KCommandFramework/events/KNotice.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/session/KSyncSessionFrame.h"

typedef KSyncSession::KSyncSessionInfo Info;

namespace {

const long long kReadBase = 193000;   // null object and fallback: "", "0", "0", ""
const long long kWriteBase = 195000;  // fallback: "", "0"

// A run between two local trees moves no byte over a network; the bytes its
// copies read from the master and write to the slave are its traffic (the
// WebDAV back end counts its own).
bool LocalTraffic(const KFileOps::Ptr& master, const KFileOps::Ptr& slave) {
  return master && slave && !master->GetSysInfo()->IsRemoteNetworkFileStore() &&
         !slave->GetSysInfo()->IsRemoteNetworkFileStore();
}

// Fires the result's event, or the write fallback when it failed without one.
void ReportWrite(const KOpResult::Ptr& result, int line) {
  ksyncframe::Report(ksyncframe::Held(*result), result->GetSuccess() ? 0 : -1, kWriteBase, line, {"", "0"});
}

}  // namespace

int32_t Info::ReadFile(KFileOpSession::Ptr& session, int64_t offset, int64_t length, CopyFile::Buffer* data,
                       int64_t* got) {
  if (!session) {
    ksyncframe::NullObject(kReadBase, __LINE__, {"", "0", "0", ""});
    return -1;
  }
  KFileOpSession::Compress compress =
      mConfig->GetShouldCompressGet() ? KFileOpSession::COMPRESS_ON : KFileOpSession::COMPRESS_OFF;
  uint32_t retries = 0, extendedRetries = 0;
  KOpResult::EventPtr held;
  int32_t status;
  for (;;) {
    const KOpResultGetFile::Ptr result = session->GetFile(offset, length, compress);
    held = ksyncframe::Held(*result);
    if (result->GetStatus() == 0) {
      if (data) *data = result->GetResultData();
      if (got) *got = result->GetResultLength();
      status = 0;
      break;
    }
    // only the first attempt may ask for a compressed transfer
    compress = KFileOpSession::COMPRESS_OFF;
    if (!ShouldRetry(result->GetRetrySuggest(), retries, extendedRetries, "read file")) {
      status = -1;
      break;
    }
  }
  ksyncframe::Report(held, status, kReadBase, __LINE__, {"", "0", "0", ""});
  return status;
}

KOpResult::Ptr Info::WriteFile(const KFileOps& ops, const KFileOpSession::Ptr& session, const unsigned char* data,
                               int64_t length, int64_t offset, KFileOpSession::Truncate truncate, const kstring& text,
                               const SyncObjectInfo::Ptr& setInfo, int64_t fileSize, KFileOpSession::Final final,
                               KFileOpSession::HashMode hashMode, KFileOpSession::Compress compress,
                               KFileOpSession::SeekZero seekZero) {
  kassert(session);
  uint32_t retries = 0, extendedRetries = 0;
  KOpResult::Ptr result;
  for (;;) {
    result = session->PutFile(data, length, offset, truncate, text, setInfo, fileSize, final, compress, hashMode,
                              seekZero);
    if (result->GetSuccess()) {
      if (LocalTraffic(mMasterFO, mSlaveFO) && length > 0)
        mSyncStats->UpdateNetworkTraffic(0, static_cast<KSyncStats::Count>(length));
      break;
    }
    KOpRetrySuggest suggest = result->GetRetrySuggest();
    const bool remote = ops.GetSysInfo()->IsRemoteNetworkFileStore();
    if (mConfig->GetAlwaysRetryLocalWrites() && !remote) {
      suggest = OP_RETRY;
    } else if (remote && compress == KFileOpSession::COMPRESS_ON && !_FailedForWantOfSpace() &&
               !result->GetOnlyAttributesFailed()) {
      // a compressed write that fails is tried once more uncompressed; a
      // store without room for the data has none for them uncompressed, and
      // one that took the data and refused only their attributes (a full
      // disk's property store answers 500) refuses them however the data go
      compress = KFileOpSession::COMPRESS_OFF;
      suggest = OP_RETRY;
    }
    if (!ShouldRetry(suggest, retries, extendedRetries, "write file")) break;
  }
  ReportWrite(result, __LINE__);
  return result;
}

KOpResult::Ptr Info::MultiWriteFile(const KFileOpSession::Ptr& session, const std::vector<KOpPutExtent>& extents,
                                    int64_t start, int64_t length, KFileOpSession::Truncate truncate,
                                    const SyncObjectInfo::Ptr& setInfo, int64_t fileSize, KFileOpSession::Final final,
                                    KFileOpSession::HashMode hashMode, KFileOpSession::Compress compress,
                                    KFileOpSession::SeekZero seekZero) {
  kassert(session);
  const KOpResult::Ptr result =
      session->MultiPutFile(extents, start, length, truncate, setInfo, fileSize, final, compress, hashMode, seekZero);
  if (result->GetSuccess() && LocalTraffic(mMasterFO, mSlaveFO) && length > 0)
    mSyncStats->UpdateNetworkTraffic(0, static_cast<KSyncStats::Count>(length));
  ReportWrite(result, __LINE__);
  return result;
}

KOpResult::Ptr Info::PatchFile(const KFileOpSession::Ptr& session, const unsigned char* delta, int64_t deltaLength,
                               int64_t offset, int64_t rangeLength, KFileOpSession::Truncate truncate,
                               const kstring& text, const SyncObjectInfo::Ptr& setInfo, int64_t fileSize,
                               KFileOpSession::Final final, KFileOpSession::HashMode hashMode,
                               KFileOpSession::SeekZero seekZero) {
  kassert(session);
  // a delta is always offered for compressed transfer
  const KOpResult::Ptr result = session->PatchFile(delta, deltaLength, offset, rangeLength, truncate, text, setInfo,
                                                   fileSize, final, KFileOpSession::COMPRESS_ON, hashMode, seekZero);
  ReportWrite(result, __LINE__);
  return result;
}

// ------------------------------------------------------------ master reads

int32_t Info::ReadMaster(const SyncItemPtr& item, const kstring& verb, uint32_t limit, KFileOpSession::Ptr& session,
                         int64_t offset, int64_t length, CopyFile::Buffer* data, int64_t* got, kstring* reason) {
  uint32_t reads = 0;
  for (;;) {
    const int32_t status = ReadFile(session, offset, length, data, got);
    if (status == 0 && *got > 0 && LocalTraffic(mMasterFO, mSlaveFO))
      mSyncStats->UpdateNetworkTraffic(static_cast<KSyncStats::Count>(*got), 0);
    const bool repeat = status == 0 && *got == 0 && length > 0 && reads < limit;
    ++reads;
    if (repeat && reads < limit) continue;
    if (repeat) return ZeroReads(item, verb, reason);
    return status == 0 ? 0 : -1;
  }
}

int32_t Info::ZeroReads(const SyncItemPtr& item, const kstring& verb, kstring* reason) {
  const int32_t changed = CompareOriginalToCurrentMasterLength(item);
  if (changed < 0) return -1;
  if (changed == 0) {
    if (ksyncsession::DebugOn())
      ksyncsession::Debug(__LINE__, "Error " + verb +
                                        " non-busy file.  Received consecutive zero length reads.  Path: " +
                                        item->GetPath());
    return -1;
  }
  if (mConfig->GetErrorOnBusy()) {
    if (ksyncsession::DebugOn())
      ksyncsession::Debug(__LINE__, "Error " + verb +
                                        " busy file.  Received consecutive zero length reads with length change "
                                        "from original.  Path: " +
                                        item->GetPath());
    return -1;
  }
  if (ksyncsession::DebugOn())
    ksyncsession::Debug(__LINE__, "Skipped " + verb +
                                      " Received consecutive zero length reads with length change from original.  "
                                      "Path: " +
                                      item->GetPath());
  if (reason) *reason = "File length changed";
  return 1;
}

int32_t Info::CompareOriginalToCurrentMasterLength(const SyncItemPtr& item) {
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  const SyncObjectInfo::ConstPtr recorded = master;
  const int64_t size = recorded && recorded->GetProperties() ? recorded->GetProperties()->GetSize() : 0;
  SyncObjectInfo::Ptr current;
  if (GetAttributes(*mMasterFO, master, &current, KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                    KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, nullptr) == -1)
    return -1;
  const SyncObjectInfo::ConstPtr now = current;
  const int64_t currentSize = now && now->GetProperties() ? now->GetProperties()->GetSize() : -1;
  return currentSize != size ? 1 : 0;
}
