// The hash primitive of the session (the content hash of an object's first
// bytes, with the retry frame of KSyncSessionFrame.h), the client-used
// accounting that a copy or a master hash pass asks of the slave, and the
// copy's path and sub-file rules.
#include <algorithm>
#include <string>

#include "KCommandFramework/events/KNotice.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/session/KSyncSessionFrame.h"

// Hashes the first bytes of an object through retried session calls, and hands back the
// client-used count that came with the hash. Where a hash pass needs a count the slave's
// properties lack, GetMigrateClientUsed detects that and MigrateClientUsed has the slave's file
// operations work it out from the data buffer. The remaining methods are small rules for a copy:
// how its paths are formed, which sizes qualify for sub-file patching, and which setting governs
// parallel copying.
typedef KSyncSession::KSyncSessionInfo Info;

namespace {

const long long kHashBase = 33000;      // fallback: "", ""
const long long kHashNullBase = 140000;  // null object: "", "0", "0"

}  // namespace

int32_t Info::GetHash(KFileOps& ops, const SyncObjectInfo::Ptr& info, int64_t length,
                      const KFileOpSession::RetryCallback& retry, const KFileOpSession::ClientUsedCallback& clientUsed,
                      kstring& hash, KClientUsed* clientUsedOut) {
  if (!info) {
    ksyncframe::NullObject(kHashNullBase, __LINE__, {"", "0", "0"});
    return -1;
  }
  const KFileOpSession::Compress compress =
      mConfig->GetShouldCompressGet() ? KFileOpSession::COMPRESS_ON : KFileOpSession::COMPRESS_OFF;
  // Outlives the attempts: Run receives it by reference, and Report reads it once the final status
  // is known.
  KOpResult::EventPtr held;
  const int32_t status = ksyncframe::Run(
      *this, ops, info, "get hash", held,
      [&](KFileOpSession& session, KOpResult::EventPtr& event, KOpRetrySuggest& suggest) {
        const KOpResultHashFile::Ptr result = session.HashFile(length, compress, retry, clientUsed);
        const int32_t judged = ksyncframe::Judge(result, event, suggest);
        // Outputs are written on success alone, so after a failure hash still holds what the
        // caller put there.
        if (judged == 0) {
          hash = result->GetHash();
          if (clientUsedOut) *clientUsedOut = result->GetStats().GetClientUsed();
        }
        return judged;
      });
  ksyncframe::Report(held, status, kHashBase, __LINE__, {"", ""});
  // The caller's count may date from an earlier object; invalidating it keeps a failed hash from
  // passing that count on.
  if (status == -1 && clientUsedOut) clientUsedOut->Invalidate();
  return status;
}

// ------------------------------------------------------ client-used accounting

KOpResult::Ptr Info::ClientUsed(KFileOps& ops, const unsigned char* data, int64_t length, int64_t offset,
                                KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                                KFileOpSession::SeekZero seekZero) {
  KOpResult::Ptr result = ops.ClientUsed(data, length, offset, truncate, totalSize, final, seekZero);
  const KOpResult::EventPtr event = ksyncframe::Held(*result);
  // Firing the event does not consume the failure: the result goes back unchanged, and the caller
  // must still check its status.
  if (event) event->Fire();
  return result;
}

// True means the count has to be computed during the hash pass. Missing slave info or properties
// give false, as does a count that is already valid.
bool Info::GetMigrateClientUsed(const SyncItem& item) const {
  if (!mConfig->GetClientUsed()) return false;
  if (item.GetType() != SYNCITEM_TYPE_FILE) return false;
  if (!item.GetHasSlaveInfo()) return false;
  const SyncObjectInfo::ConstPtr slave = item.GetSlaveInfo();
  const SyncObjectProperties::ConstPtr props = slave ? slave->GetProperties() : nullptr;
  if (!props) return false;
  return !props->GetClientUsed().GetValid();
}

KOpResult::Ptr Info::MigrateClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                                       KFileOpSession::Truncate truncate, int64_t limit, KFileOpSession::Final final,
                                       KFileOpSession::SeekZero seekZero) {
  // Only the bytes below the limit count.
  int64_t count = length;
  // With limit 100 and offset 90, a block of 30 is cut to 10; at offset 120 the difference is -20,
  // so the count becomes 0. The call below is made even then, so truncate, final and seekZero
  // still reach the slave.
  if (offset + count > limit) count = std::max<int64_t>(limit - offset, 0);
  KOpResult::Ptr result = mSlaveFO->ClientUsed(data, count, offset, truncate, limit, final, seekZero);
  // A failed count never fails the hash pass: its record enters the sum as
  // it is, and its event is dropped.
  if (result->GetStatus() != 0)
    result = std::make_shared<KOpResult>(std::make_shared<KSyncItemStats>(result->GetStats()));
  return result;
}

// ------------------------------------------------------ copy paths, sub-file rules

kstring Info::_GetSignaturePath(const kstring& path) {
  kstring out = path;
  KUtilities::CollapseDuplicateNativePathDelimiters(out);
  KUtilities::EncodeInvalidPathCharacters(out);
  return out;
}

kstring Info::_GetSignaturePath(const SyncItem& item) { return _GetSignaturePath(item.GetPath()); }

// An empty configured path stays empty, so no item path is ever appended to nothing. If the root
// is not a directory, the configured path is returned as it stands.
kstring Info::GetChangeListPath(const SyncItem& item) {
  kstring path = mConfig->GetChangeListPath();
  if (path.empty()) return path;
  const bool directoryRoot = mWork.mRoot && mWork.mRoot->GetType() == SYNCITEM_TYPE_DIRECTORY;
  if (directoryRoot) KUtilities::AppendDirectory(path, _GetSignaturePath(item), '/');
  return path;
}

bool Info::FileSubjectToSubfilePatching(int64_t size) {
  if (!mSignatureCache || !mConfig) return false;
  // Both bounds are inclusive: with a minimum of 10 and a maximum of 20, sizes 10 and 20 qualify
  // and 21 does not. An empty file is refused even when the minimum is 0.
  return size > 0 && size >= mConfig->GetSubfileMinimumFileSize() && size <= mConfig->GetSubfileMaximumFileSize();
}

bool Info::GetWantParallelIntraFile(const SyncItem& item, CopyFile::Subfile /*subfile*/) const {
  // Any slave state other than "does not exist" takes the resync setting.
  return item.GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST ? mConfig->GetParallelIntraFileInitial()
                                                                      : mConfig->GetParallelIntraFileResync();
}
