// The copy start: decides how one file's data travel (the whole file from a
// start position, a sub-file update against stored block signatures, or the
// ranges of a change list), settles the copy's parallelism, prepares the
// slave (an existing file is stamped with its pre-copy information and
// replaced through its temporary, which first takes a copy of the earlier
// version when the copy builds on its data), creates the copy state and runs
// the calling thread's share of the copy through the driver.
//
// Runs on a worker thread without the work lock.
#include <algorithm>
#include <functional>
#include <string>

#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/copy/KSyncCopyScope.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/utils/KZadAzavUtils.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;
typedef KSyncSession::CopyFile Copy;

namespace {

// the read size is 0 or less: "", 0, 0
const long long kCopyBase = 28000;
const long long kBadReadSizeNumber = 43;
// stored signatures made with a larger chunk were deleted: path, 0, stored
// chunk, read size
const long long kSignatureChunkBase = 15000;
const long long kSignatureChunkNumber = 30;

// The largest new file whose temporary may be written without a name
// (KFileOpSession::WriteUnnamed): one that a cut-short copy leaves nothing
// of.  Resuming a file this small would gain nothing: the next run would
// read and hash the part written and as much of the master to find them
// equal, about what writing that part again costs.  Larger new files keep
// a named temporary that the next run resumes.
const int64_t kUnnamedLimit = int64_t(1) << 20;

}  // namespace

Session::SyncReturn Info::CopyFileStart(const SyncItemPtr& item, int64_t resumeOffset, const KClientUsed& clientUsed,
                                        CopyFile::HardLink hardLink, const kstring& diffReason,
                                        const std::shared_ptr<KChangeList::Reader>& changeReaderIn,
                                        uint64_t* dataProcessed, kstring* skipReason, bool resumeInTemporary,
                                        int64_t beganMicros, bool* temporaryKept) {
  kassert(item);
  const kstring note = KSYNC_TRACE("CopyFileStart");
  const kstring path = item->GetPath();
  int64_t startPosition = resumeOffset >= 0 ? resumeOffset : 0;
  KClientUsed used = clientUsed;

  const SyncObjectInfo::Ptr masterInfo = item->GetMasterInfo();
  const SyncObjectInfo::ConstPtr masterConst = masterInfo;
  const SyncObjectProperties::ConstPtr masterProps = masterConst ? masterConst->GetProperties() : nullptr;
  const int64_t masterSize = masterProps ? masterProps->GetSize() : 0;
  int64_t readSize = static_cast<int64_t>(static_cast<int32_t>(mConfig->GetReadWriteBufferSize()));

  const SyncObjectInfo::Ptr slaveInfo = item->GetHasSlaveInfo() ? item->GetSlaveInfo() : nullptr;
  const SyncObjectInfo::ConstPtr slaveConst = slaveInfo;
  const SyncObjectProperties::ConstPtr slaveProps = slaveConst ? slaveConst->GetProperties() : nullptr;
  const bool compatible = slaveProps && slaveProps->GetFilterState() == SYNCFILTER_STATE_COMPATIBLE;
  std::shared_ptr<KChangeList::Reader> changeReader = compatible ? changeReaderIn : nullptr;

  bool subfile = compatible && mSignatureCache && FileSubjectToSubfilePatching(masterSize);
  // The new data go to the temporary, which is moved over the file at the end.
  Replacement replacement;
  const bool replacing = GetReplacesThroughTemporary(*item) && GetReplacement(*item, &replacement);
  const kstring& temporary = replacement.mTemporary;
  if (!replacing) resumeInTemporary = false;

  // A slave file with several links is never written through: its
  // replacement takes the name from the other links, and a file written in
  // place is removed first.
  if (slaveInfo && slaveInfo->GetType() == SYNCITEM_TYPE_FILE && slaveProps && slaveProps->GetLinkCount() > 1) {
    ksyncsession::Debug(__LINE__, path + ": breaking link with count" + std::to_string(slaveProps->GetLinkCount()));
    if (!replacing && RemoveFile(*mSlaveFO, slaveInfo) < 0) return ZADAZAV_SYNC_FAILURE;
    if (!resumeInTemporary) {
      startPosition = 0;
      used = KClientUsed::_Initial;
    }
    subfile = false;
  }

  bool updateHash = resumeOffset <= 0 && (!masterProps || masterProps->GetHash().empty()) &&
                    !mConfig->GetNoTransferHashes();

  // change markers
  SyncObjectProperties::Change slaveCurrent, slaveNext, headerPrevious, headerCurrent;
  if (slaveProps) {
    slaveCurrent = slaveProps->GetCurrentChange();
    slaveNext = slaveProps->GetNextChange();
  }
  if (changeReader) {
    headerPrevious = changeReader->GetHeader().GetPreviousChange();
    headerCurrent = changeReader->GetHeader().GetCurrentChange();
    if (item->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST) {
      ksyncsession::Debug(__LINE__, path + ": ignoring change list creating new file");
      changeReader.reset();
    } else if (slaveProps && slaveProps->GetSize() != masterSize) {
      ksyncsession::Debug(__LINE__, path + ": ignoring change list due to file length change from " +
                          std::to_string(slaveProps->GetSize()) + " to " + std::to_string(masterSize));
      changeReader.reset();
    }
  }
  if (changeReader) {
    if (headerPrevious && slaveCurrent != headerPrevious) {
      ksyncsession::Debug(__LINE__, path + ": ignoring change list due to previous change '" + *headerPrevious +
                          "' not matching slave current " + (slaveCurrent ? "'" + *slaveCurrent + "'" : "none"));
      changeReader.reset();
    } else if (headerCurrent && slaveNext && *headerCurrent != *slaveNext) {
      ksyncsession::Debug(__LINE__, path + ": ignoring change list due to current change '" + *headerCurrent +
                          "' not matching slave next '" + *slaveNext + "'");
      changeReader.reset();
    }
  }
  if (changeReader) {
    subfile = false;
    updateHash = false;
  }

  // A copy that builds on the earlier version's data (a resume of the slave
  // file, the ranges of a change list, deltas that a remote store applies
  // to what it holds) finds them in the temporary: the store copies the file
  // there first.  Where it cannot, the whole file is sent.  A new file has
  // none to build on.
  const bool earlier = item->GetSlaveState() != ZADAZAV_COPY_STATE_DOES_NOT_EXIST && slaveInfo;
  if (replacing && earlier && !resumeInTemporary &&
      (startPosition > 0 || changeReader || (subfile && mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore())) &&
      CopyFileOver(*mSlaveFO, _ReplacedFileInfo(slaveInfo, replacement), temporary) != 0) {
    ksyncsession::Debug(__LINE__, path + ": the earlier version could not be copied to " + temporary +
                                      "; the whole file is sent");
    startPosition = 0;
    used = KClientUsed::_Initial;
    changeReader.reset();
    subfile = false;
  }

  if (readSize <= 0) {
    ksyncsession::FireMember(kCopyBase, kBadReadSizeNumber, __LINE__, {"", "0", "0"}, true);
    return ZADAZAV_SYNC_FAILURE;
  }
  const kstring signaturePath = _GetSignaturePath(*item);
  if (!subfile && mSignatureCache) mSignatureCache->Delete(signaturePath);
  // A replacement stores its signatures under the temporary's key (the
  // driver): a fresh temporary starts without any, a resumed one keeps those
  // of the data it holds.
  if (replacing && mSignatureCache && (!resumeInTemporary || !subfile))
    mSignatureCache->Delete(replacement.mSignaturePath);
  if (subfile) {
    mSyncStats->UpdateSyncedStats(0, 1, 0, 0, 0, 0);
    int64_t chunk = mConfig->GetSubfileChunkSize();
    const int64_t stored = static_cast<int64_t>(mSignatureCache->ChunkSizeOfFile(signaturePath));
    if (stored != 0) {
      if (stored > readSize) {
        mSignatureCache->Delete(signaturePath);
        ksyncsession::FireMember(kSignatureChunkBase, kSignatureChunkNumber, __LINE__,
            {path, "0", std::to_string(stored), std::to_string(readSize)}, true);
      } else {
        chunk = stored;
      }
    }
    readSize = std::min(readSize, chunk);
  }

  // the existing slave takes its pre-copy attributes
  if (item->GetSlaveState() != ZADAZAV_COPY_STATE_DOES_NOT_EXIST) {
    const SyncObjectInfo::Ptr preCopy =
        GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, boost::none, -1, nullptr, NEW_SLAVE_ACTION_COPY_EXISTING);
    const SyncPropMask difference = preCopy ? GetDifferenceMapRaw(slaveConst, preCopy, nullptr) : 0;
    if (difference != 0) {
      if (ChangeAttributes(*mSlaveFO, preCopy, static_cast<int64_t>(difference)) == -1)
        item->SetSlaveMetaInconsistent(note);
      else
        SetItemSlaveInfoUnlocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, preCopy, note);
    }
  }

  const CopyFile::Parallel parallel = GetWantParallelIntraFile(*item, subfile ? Copy::SUBFILE_ON : Copy::SUBFILE_OFF)
                                          ? Copy::PARALLEL_ON
                                          : Copy::PARALLEL_OFF;
  const bool parallelRead =
      parallel == Copy::PARALLEL_ON && !mConfig->GetDisableParallelIntraFileRead() &&
      (mMasterFO->GetSysInfo()->IsRemoteNetworkFileStore() || mConfig->GetParallelIntraFileRead());
  const bool patch = changeReader && mConfig->GetPatch();
  const SyncObjectInfo::Ptr initialInfo =
      GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, boost::none, -1, nullptr, NEW_SLAVE_ACTION_COPY_DATA);
  // the sessions that write the data are the temporary's (a fresh info, ours to change)
  if (replacing && initialInfo) {
    initialInfo->SetPath(replacement.mPathType, temporary);
    // A remote store's temporary carries a mark of this copy alone with its
    // final attributes, which tells after the move that the file is it
    // (CopyFileMoveIntoPlace); a local one is told by its inode.
    if (mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore() && initialInfo->GetProperties())
      initialInfo->GetProperties()->SetReplacementMark(KZadAzavUtils::GetRandomHex());
  }
  const KFileOpSession::Ptr masterSession = mMasterFO->CreateSession(masterInfo);

  SyncObjectInfo::Ptr dumpInfo;
  KFileOpSession::Ptr dumpSession;
  if (mMasterDumpFO && changeReader) {
    kassert(item->GetMasterInfo()->GetPathType() == SyncObjectInfo::PATH_RELATIVE);
    const SyncObjectInfo::Ptr probe =
        std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_NOT_YET_KNOWN, SyncObjectInfo::PATH_RELATIVE, path);
    SyncObjectInfo::Ptr found;
    KOpResult::EventPtr event;
    if (GetAttributes(*mMasterDumpFO, probe, &found, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                      KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, &event) == -1) {
      if (event && event->IsValid()) event->Fire();
    } else if (found) {
      dumpInfo = found;
      dumpSession = mMasterDumpFO->CreateSession(dumpInfo);
    }
  }
  KFileOpSession::Ptr serialized =
      mConfig->GetSerializeWrites() && !mSlaveCache ? mSlaveFO->CreateSession(initialInfo) : nullptr;
  // A small new file that one session writes whole, from its start, into a
  // folder of the tree, is written without a name where the slave can (the
  // bare local back end), and takes its name only when whole: as the
  // replacement's rename would, in one step, but with nothing under any
  // name meanwhile (an interrupted copy leaves nothing) and no rename in the
  // folder that the other workers fill.  That session writes every range of
  // the file (as a serialized one would) and the move goes through it.
  const bool small = masterSize <= std::min<int64_t>(readSize, kUnnamedLimit);
  if (replacing && initialInfo && item->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST && !resumeInTemporary &&
      startPosition == 0 && parallel == Copy::PARALLEL_OFF && small &&
      replacement.mPathType == SyncObjectInfo::PATH_RELATIVE && !mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore()) {
    const KFileOpSession::Ptr writer = serialized ? serialized : mSlaveFO->CreateSession(initialInfo);
    if (writer && writer->WriteUnnamed()) serialized = writer;
  }
  const CopyFile::SetInfoCallback finalInfo = [this, item](const CopyFile::State& state) {
    return CopyFileGetFinalInfo(state, item);
  };

  const std::shared_ptr<CopyFile::State> copy = CopyFile::State::_Create(
      CopyWork(mWork.mMutex, mWork.mWorkCondition, mWork.mWaitCopy), item, parallel,
      parallelRead ? Copy::PARALLEL_READ_ON : Copy::PARALLEL_READ_OFF, subfile ? Copy::SUBFILE_ON : Copy::SUBFILE_OFF,
      patch ? Copy::PATCH_ON : Copy::PATCH_OFF, mConfig->GetPatchBytes(), mConfig->GetPatchExtents(), hardLink,
      updateHash ? Copy::UPDATE_HASH_ON : Copy::UPDATE_HASH_OFF,
      mConfig->GetClientUsed() ? Copy::CLIENT_USED_ON : Copy::CLIENT_USED_OFF, diffReason, startPosition, used,
      signaturePath, readSize, initialInfo, finalInfo, dumpInfo, masterSession, dumpSession, serialized, changeReader);
  // What the last write gives the slave, and whether the copy is trusted,
  // are told from when the step began to read the master.
  copy->SetBegan(beganMicros >= 0 ? beganMicros : StepBeganMicros());
  return CopyFile(copy, nullptr, nullptr, dataProcessed, skipReason, temporaryKept);
}
