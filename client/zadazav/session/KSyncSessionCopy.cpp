// The copy driver: one worker thread's share of the copy of one file.  The
// copy state's step machine (client/zadazav/copy) decides what is read,
// written and accounted; the driver does the input and output between the
// steps (master reads, chunk SHA-1s, stored block signatures and deltas,
// slave writes and patches, storage use, run statistics) and records the
// outcome on the item when the copy ends in this call (a copy into the
// temporary of a replacement first moves it over the slave file).  Also the
// driver's helpers: the sessions it works with, the truncate rule and the
// final info.
//
// The driver runs without the work lock; it takes it only to switch the item
// to the parallel state and to count a zero buffer.
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>

#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "platform/text/KTextUtilities.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/copy/KChunkProcessor.h"
#include "zadazav/copy/KSyncCopyScope.h"
#include "platform/buffer/KResizableBuffer.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/utils/KZadAzavUtils.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;
typedef KSyncSession::CopyFile Copy;

namespace {

// a master read of a round failed or skipped: path, position, bytes to read
const long long kCopyBase = 28000;
const long long kCopyReadNumber = 36;
// a block signature could not be stored and the file's store was removed
// (38: path, position) or could not be removed (39: path, "0")
const long long kSignatureBase = 29000;
const long long kSignatureRemovedNumber = 38;
const long long kSignatureNotRemovedNumber = 39;

const char kVerb[] = "copying";
const uint32_t kZeroReadLimit = 10;

std::string Hex(const unsigned char* digest, unsigned length) {
  std::string out;
  KUtilities::BufferToHexString(digest, length, out);
  return out;
}

}  // namespace

// ------------------------------------------------------------------- helpers

KFileOpSession::Ptr Info::_CopyFileGetSession(KFileOps& ops, const std::shared_ptr<Cache>& cache,
                                              const KFileOpSession::Ptr& session, const SyncObjectInfo::Ptr& info,
                                              Cache::Access* access) {
  kassert(!cache || access);
  if (session) return session;
  if (!cache) return ops.CreateSession(info);
  *access = cache->GetAccess(*info);
  return access->GetSession();
}

KFileOpSession::Truncate Info::CopyFileGetTruncate(const CopyFile::State& state, const CopyFile::CallState& call,
                                                   int64_t position, CopyFile::FinalIO final) {
  if (!call.GetProceed()) return KFileOpSession::TRUNCATE_OFF;
  if (position < 0) return KFileOpSession::TRUNCATE_OFF;
  if (state.GetChangeReader()) return KFileOpSession::TRUNCATE_OFF;
  if (final == CopyFile::FINAL_IO_ON || (position == 0 && !state.GetPreferSubfile()))
    return KFileOpSession::TRUNCATE_ON;
  return KFileOpSession::TRUNCATE_OFF;
}

SyncObjectInfo::Ptr Info::CopyFileGetFinalInfo(const CopyFile::State& state, const SyncItemPtr& item) {
  const boost::optional<KClientUsed> used = state.GetClientUsed();
  const SyncObjectInfo::Ptr info = GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, used, -1, nullptr,
                                                    NEW_SLAVE_ACTION_FINAL);
  // A replacement's temporary takes its mark with its final attributes; no
  // other object is given one.
  const SyncObjectInfo::ConstPtr written = state.GetInitialInfo();
  if (info && info->GetProperties())
    info->GetProperties()->SetReplacementMark(written && written->GetProperties()
                                                   ? written->GetProperties()->GetReplacementMark()
                                                   : kstring());
  // An untrusted copy takes the file's name with the earlier time: only the
  // master's second look gives it the master's (SettleRecentCopyUnlocked).
  return WithUntrustedTime(item, state.GetBegan(), info, nullptr);
}

void Info::CopyFileRemoveFailedSlave(const SyncItemPtr& item, const SyncObjectInfo::Ptr& written, bool created) {
  // A failed upload leaves no object behind, and asking an unreachable
  // server would only wait.
  if (mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore() || !written) return;
  const bool restore = mConfig->GetRestore() || mMasterFO->GetSysInfo()->IsRemoteNetworkFileStore();
  // an existing file written in place keeps what it holds
  const bool temporary = written->GetPath() != item->GetPath();
  if (!created && (!restore || !temporary)) return;
  KSyncError::KErrorLog failure;
  KSyncError::_Pop(&failure);
  const SyncObjectInfo::Ptr probe =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, written->GetPathType(), written->GetPath());
  SyncObjectInfo::Ptr found;
  if (GetAttributes(*mSlaveFO, probe, &found, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                    KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, nullptr) == 0 &&
      found && found->GetType() == SYNCITEM_TYPE_FILE) {
    const SyncObjectInfo::ConstPtr held = found;
    if (restore || (held->GetProperties() && held->GetProperties()->GetSize() == 0)) {
      ksyncsession::Debug(__LINE__, item->GetPath() + ": removing " + found->GetPath() +
                                        (restore ? ", the partial copy of the failed restore"
                                                 : ", the empty file of the failed copy"));
      Replacement replacement;
      if (temporary && GetReplacement(*item, &replacement))
        RemoveTemporary(replacement, found);
      else
        RemoveFile(*mSlaveFO, found);
    }
  }
  KSyncError::_Push(failure);
}

int32_t Info::_CopyEfficiency(int64_t uploaded, int64_t fileSize) {
  if (fileSize <= 0) return 0;
  const int32_t permille =
      static_cast<int32_t>(fileSize < 1000 ? uploaded * 1000 / fileSize : uploaded / (fileSize / 1000));
  const int32_t saved = permille <= 1000 ? 1000 - permille : 0;
  return saved % 10 >= 5 ? (saved + 5) / 10 : saved / 10;
}

// -------------------------------------------------------------------- driver

Session::SyncReturn Info::CopyFile(const std::shared_ptr<CopyFile::State>& copy, CopyFile::HardLink* hardLink,
                                   kstring* diffReason, uint64_t* dataProcessed, kstring* skipReason,
                                   bool* temporaryKept) {
  kassert(copy);
  CopyFile::State& state = *copy;
  const kstring note = KSYNC_TRACE("CopyFile");

  // values of the call
  const uint64_t blockSize = static_cast<uint64_t>(mConfig->GetSubfileBlockSize());
  const uint64_t strongSize = static_cast<uint64_t>(mConfig->GetSubfileHashSize());
  const SyncItemPtr item = state.GetItem();
  const SyncObjectInfo::Ptr masterInfo = item->GetMasterInfo();
  const SyncObjectInfo::ConstPtr masterConst = masterInfo;
  const int64_t masterSize = masterConst && masterConst->GetProperties() ? masterConst->GetProperties()->GetSize() : 0;
  const bool subfile = state.GetPreferSubfile();
  const int64_t fileSize = state.GetFileSize();
  const int64_t readSize = state.GetReadSize();
  const std::string signaturePath = state.GetSignaturePath();
  const kstring path = item->GetPath();
  // A copy into the temporary of a replacement stores the new block
  // signatures under the temporary's key: until the move over the file, the
  // file's own (read for the deltas) describe the version it holds.
  const SyncObjectInfo::Ptr& written = state.GetInitialInfo();
  Replacement replacement;
  const bool replacing = written && written->GetPath() != path;
  const bool placed = replacing && GetReplacement(*item, &replacement);
  kassert(placed || !replacing);
  const std::string storePath = replacing ? replacement.mSignaturePath : signaturePath;

  Cache::Access masterAccess;
  KFileOpSession::Ptr masterSession =
      _CopyFileGetSession(*mMasterFO, mMasterCache, state.GetMasterSession(), masterInfo, &masterAccess);
  KFileOpSession::Ptr dumpSession;
  if (state.GetMasterDumpInfo()) {
    dumpSession = state.GetMasterDumpSession();
    if (!dumpSession && mMasterDumpFO) dumpSession = mMasterDumpFO->CreateSession(state.GetMasterDumpInfo());
  }
  Cache::Access slaveAccess;
  KFileOpSession::Ptr slaveSession = _CopyFileGetSession(*mSlaveFO, mSlaveCache, state.GetSlaveSerializedSession(),
                                                         state.GetInitialInfo(), &slaveAccess);
  const CopyFile::State::ChangeReaderPtr changeReader = state.GetChangeReader();
  const KFileOpSession::Compress compress =
      mConfig->GetShouldTransportCompress() ? KFileOpSession::COMPRESS_ON : KFileOpSession::COMPRESS_OFF;
  const KFileOpSession::SeekZero seekZero(mConfig->GetSeekZeroLength() != 0 && !changeReader
                                              ? mConfig->GetSeekZeroLength()
                                              : 0);
  const std::shared_ptr<KSyncReportItem>& report = item->GetReportItem();

  CopyFile::CallState call = state.BeforeMainLoopRequired(masterSession, slaveSession);
  do {
    CopyFile::SignaturePtr signature;
    KOpResult::Ptr lastWrite;
    state.Step0StartMainLoopRequired(call);

    // change records
    while (call.GetProceed() && changeReader && !changeReader->GetEOF() && state.Step1WantChangeConditional(call)) {
      KChangeList::Change change;
      const KStatus status = changeReader->Read(&change);
      state.Step2ReadChangeResult(call, status, change);
    }

    // the block signature of the next range
    signature = call.GetNextExtentSignature();
    if (call.GetProceed() && state.Step3WantExtentSignatureConditional(call)) {
      const int64_t position = state.GetSubfilePos(call);
      const bool due = (signature && static_cast<int64_t>(signature->GetOffset()) < position) ||
                       (!signature && subfile && position == 0);
      if (due) {
        KSignatureBlock_v1* block = nullptr;
        if (mSignatureCache && mSignatureCache->Read(signaturePath, static_cast<uint64_t>(position), block) == 0 &&
            block) {
          signature.reset(block);
          // a stored signature is offered once: its slot is invalid from now on
          mSignatureCache->Delete(signaturePath, signature->GetOffset());
        } else {
          delete block;
          signature.reset();
        }
      }
      state.Step4ExtentSignatureResult(call, signature);
    }

    // parallel switch
    if (GetParallelIntraFileEnabled() && state.Step5SetParallelConditional(call)) {
      std::lock_guard<std::mutex> lock(mWork.mMutex);
      SetItemStateLocked(item, ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_PARALLEL, note);
    }

    state.Step6GenerateIOsRequired(call);

    // reads
    while (const std::shared_ptr<CopyFile::IO> io = state.Step7BeforeReadRequired(call)) {
      KFileOpSession::Ptr& readSession = io->GetType() == CopyFile::IO::TYPE_DATA ? masterSession : dumpSession;
      kassert(readSession);
      CopyFile::Buffer data;
      int64_t got = 0;
      kstring reason;
      state.ReadStart();
      const int32_t verdict =
          ReadMaster(item, kVerb, kZeroReadLimit, readSession, io->GetPos(), io->GetToRead(), &data, &got, &reason);
      state.ReadEnd();
      std::string sha1;
      if (verdict == 0 && io->GetType() == CopyFile::IO::TYPE_DATA &&
          ((signature && static_cast<int64_t>(signature->GetOffset()) == io->GetPos()) ||
           mConfig->GetPutChunkSHA1()))
        sha1 = ChunkSha1(data.get(), got);
      state.Step8ReadResult(call, io, verdict, data, got, reason, sha1);
      if (verdict != 0)
        ksyncsession::FireMember(kCopyBase, kCopyReadNumber, __LINE__,
            {path, std::to_string(io->GetPos()), std::to_string(io->GetToRead())}, true);
    }

    // storage use
    while (const CopyFile::DataIO::Ptr range = state.Step9BeforeClientUsedRequired(call)) {
      const KFileOpSession::Truncate truncate = CopyFileGetTruncate(state, call, range->GetPos(), range->GetFinal());
      const KOpResult::Ptr used =
          ClientUsed(*mSlaveFO, range->GetBuf().get(), range->GetToWrite(), range->GetPos(), truncate, masterSize,
                     range->GetFinal() == CopyFile::FINAL_IO_ON ? KFileOpSession::FINAL_ON : KFileOpSession::FINAL_OFF,
                     seekZero);
      state.Step10ClientUsedResult(call, range, used);
    }

    const KFileOpSession::HashMode hashMode = state.GetParallel() && mConfig->GetParallelDisableHash()
                                                  ? KFileOpSession::HASH_MODE_NONE
                                                  : KFileOpSession::HASH_MODE_NORMAL;

    // multi-range write: never the copy's last write, which gives the slave
    // its attributes (the earlier time of an untrusted copy among them): the
    // final range goes alone in a pass of its own, through a single write.
    int64_t start = 0, length = 0;
    const CopyFile::Extents::PutExtents extents = state.Step11BeforeMultiWriteRequired(call, &start, &length);
    if (extents) {
      state.WriteStart(start);
      lastWrite = MultiWriteFile(slaveSession, *extents, start, length, KFileOpSession::TRUNCATE_OFF, nullptr,
                                 masterSize, KFileOpSession::FINAL_OFF, hashMode, compress, seekZero);
      state.WriteEnd();
      const uint64_t bytes = state.Step12MultiWriteResult(call, lastWrite);
      mSyncStats->UpdateSyncedStats(0, 0, 0, bytes, 0, 0);
      mSyncStats->UpdateProcessedStats(0, 0, bytes);
      if (lastWrite) mSyncStats->AddBytesChangedPadded(lastWrite->GetStats().GetStorageChangedPaddedBytes());
    }

    // single writes
    while (const CopyFile::DataIO::Ptr range = state.Step13BeforeWriteRequired(call)) {
      const KFileOpSession::Truncate truncate = CopyFileGetTruncate(state, call, range->GetPos(), range->GetFinal());
      kassert(call.GetProceed());
      const KFileOpSession::Final final =
          range->GetFinal() == CopyFile::FINAL_IO_ON ? KFileOpSession::FINAL_ON : KFileOpSession::FINAL_OFF;
      const int64_t position = range->GetPos();
      const int64_t toWrite = range->GetToWrite();
      if (signature && static_cast<int64_t>(signature->GetOffset()) == position)
        lastWrite = PatchRange(state, call, *range, *signature, slaveSession, truncate, masterSize, final, hashMode,
                               seekZero, readSize, path, lastWrite);
      if (call.GetProceed() && range->GetDataUploaded() == 0) {
        state.WriteStart(*range);
        lastWrite = WriteFile(*mSlaveFO, slaveSession, range->GetBuf().get(), toWrite, position, truncate,
                              range->GetChunkSHA1(), range->GetSetInfo(), masterSize, final, hashMode, compress,
                              seekZero);
        state.WriteEnd();
        state.Step14WriteFileResult(call, range, lastWrite, false, static_cast<uint64_t>(toWrite));
        // One line per written range: the most verbose level only.
        if (lastWrite->GetSuccess() && ksyncsession::DebugVvvOn())
          ksyncsession::DebugVvv(__LINE__, "Wrote file " + path + " range [" + std::to_string(position) + "," +
                                 std::to_string(position + toWrite) + ")");
      }
      if (call.GetProceed() && range->GetDataUploaded() > 0) {
        mSyncStats->UpdateSyncedStats(0, 0, 0, toWrite, subfile ? toWrite : 0,
                                      subfile ? range->GetDataUploaded() : 0);
        mSyncStats->UpdateProcessedStats(0, 0, toWrite);
        if (lastWrite) mSyncStats->AddBytesChangedPadded(lastWrite->GetStats().GetStorageChangedPaddedBytes());
        if (subfile && readSize > 0 && position % readSize == 0)
          StoreSignature(storePath, *range, blockSize, strongSize, readSize, path);
      }
    }
  } while (state.Step15RestartMainLoopRequired(call));
  state.AfterMainLoopRequired(call);

  SyncReturn ret = static_cast<SyncReturn>(call.GetReturn());
  if (ret == ZADAZAV_SYNC_INVALID)
    kdesire_fail("callState.GetReturn() != ZADAZAV_SYNC_INVALID", KASSERT_FILE, __LINE__, __func__, 0);
  const bool ended = ret == ZADAZAV_SYNC_INVALID || ret == ZADAZAV_SYNC_FAILURE || ret == ZADAZAV_SYNC_SUCCESS ||
                     ret == ZADAZAV_SYNC_SKIPPED;
  if (ended) {
    const int64_t uploaded = static_cast<int64_t>(state.GetUploadedTotalBytes());
    const bool created = item->GetSlaveState() == ZADAZAV_COPY_STATE_DOES_NOT_EXIST;
    // A copy into the temporary of a replacement ends with the move over the
    // slave file; until then the file holds its earlier version.
    bool moveSent = false, moved = false, replacedStands = true, attributesRefused = false;
    if (ret == ZADAZAV_SYNC_SUCCESS && replacing &&
        CopyFileMoveIntoPlace(item, state, slaveSession, slaveAccess, &moveSent, &replacedStands) != 0)
      ret = ZADAZAV_SYNC_FAILURE;
    // Data that are whole, whose last write could not set every attribute,
    // take the name where no attribute stands there to lose (a new file, or
    // one the store keeps none for), and the attributes are then written
    // under the name: a store may refuse them for the temporary's name alone
    // (a plain server's broken property record of it).  Where they are
    // refused again, they stay the item's failure, named by the file; the
    // checks before and after the move still hold.  On a remote store,
    // whose attributes are a request of their own, a file whose attributes
    // stand is replaced only by a temporary whose attributes are stored: it
    // keeps its version, data and attributes alike, and the temporary is
    // given back.  A local disk's file system that refuses a mode, an owner
    // or a time refuses it for any name (a disk that keeps none), and the
    // file's own are the disk's as well: the data take the name.  Whole is
    // what the copy's own books say (every range written), never what an
    // error's text suggests: an earlier warning may still stand on the
    // thread's log when a read fails without one of its own.
    else if (ret == ZADAZAV_SYNC_FAILURE && replacing && state.GetDataWhole()) {
      if (created || !mSlaveFO->GetSysInfo()->IsRemoteNetworkFileStore() ||
          _StatesNoAttributes(item->GetSlaveInfo())) {
        KSyncError::KErrorLog failure;
        KSyncError::_Pop(&failure);
        moved = CopyFileMoveIntoPlace(item, state, slaveSession, slaveAccess, &moveSent, &replacedStands) == 0;
        if (!moved)
          KSyncError::_Push(failure);
        else if (CopyFileAttributesUnderName(item, state) == 0)
          ret = ZADAZAV_SYNC_SUCCESS;
      } else {
        attributesRefused = true;
      }
    }
    // Data that took the name stand there, whole, while their attributes do
    // not: the slave is recorded with the new data and its attributes
    // inconsistent, so that the next run sees the data as written (a run
    // with the manifest looks at the file in the slave, as after any
    // attribute change that failed) and tries only the attributes again.
    if (ret == ZADAZAV_SYNC_SUCCESS || moved) {
      const SyncObjectInfo::Ptr fresh =
          GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, boost::optional<KClientUsed>(state.GetClientUsed()),
                          state.GetStorageChangedPadded(), nullptr, NEW_SLAVE_ACTION_RECORD);
      SetItemSlaveInfoUnlocked(item, ZADAZAV_COPY_STATE_WITH_PROPERTIES, fresh, note);
      if (state.GetUpdateHash()) {
        const std::string hash = state.GetHash();
        item->SetMasterHash(hash, note);
        report->Set(_mHashSourceMaster, "transfer");
        item->SetSlaveHash(hash, note);
        report->Set(_mHashSourceSlave, "transfer");
      } else {
        const SyncObjectInfo::ConstPtr slave = item->GetSlaveInfo();
        if (!slave || !slave->GetProperties() || slave->GetProperties()->GetHash().empty())
          report->Remove(_mHashSourceSlave);
        else
          report->Set(_mHashSourceSlave, "master");
      }
      if (ret != ZADAZAV_SYNC_SUCCESS) item->SetSlaveMetaInconsistent(note);
    } else {
      if (ret == ZADAZAV_SYNC_SKIPPED && skipReason) *skipReason = call.GetSkipReason();
      if (state.GetUploadAttempted()) {
        item->SetSlaveDataInconsistent(note);
        item->SetSlaveMetaInconsistent(note);
      }
      item->SetSlaveHash("not_calculated", note);
      report->Set(_mHashSourceSlave, "transfer");
    }

    // common completion
    const SyncObjectInfo::Ptr slave = item->GetSlaveInfo();
    if (slave && slave->GetProperties())
      slave->GetProperties()->SetUsed(std::max(state.GetStorageChangedPadded(), state.GetStorageUsed()));
    masterAccess.Close();
    slaveAccess.Close();
    // A temporary the slave has no room for is given back, so that the
    // space serves the copies that can end (and this file's, retried alone),
    // where the file it was to replace stands as it was; so is one whose
    // attributes the slave refused.  One moved over the file is the file by
    // now.
    const bool kept = ret == ZADAZAV_SYNC_FAILURE && replacing && !moved &&
                      CopyFileGiveTemporaryBack(item, written, replacedStands, attributesRefused);
    if (temporaryKept) *temporaryKept = kept;
    if (ret == ZADAZAV_SYNC_FAILURE && !kept && !moved) CopyFileRemoveFailedSlave(item, written, created);
    if ((ret == ZADAZAV_SYNC_SUCCESS || ret == ZADAZAV_SYNC_SKIPPED) && subfile && uploaded > 0 && fileSize > 0) {
      const int32_t percent = _CopyEfficiency(uploaded, fileSize);
      report->Set("efficiency", std::to_string(percent));
      ksyncsession::Debug(__LINE__, path + ": " + std::to_string(percent) + "% subfile efficiency (uploaded " +
                          std::to_string(uploaded) + " bytes of " + std::to_string(fileSize) + " total bytes)");
    }
    if (state.GetParallel())
      ksyncsession::Debug(__LINE__, path + ": sync used " + std::to_string(state.GetThreadMax()) + " threads " +
                          std::to_string(state.GetReadMax()) + " reading " + std::to_string(state.GetWriteMax()) +
                          " writing");
    if (changeReader) {
      ksyncsession::Debug(__LINE__, path + ": sync looped " + std::to_string(state.GetLoopTotal()) + " times");
      ksyncsession::Debug(__LINE__, path + ": sync changed " + std::to_string(state.GetChangesTotalExtents()) +
                                        " extents " + std::to_string(state.GetChangesTotalBytes()) + " bytes " +
                                        std::to_string(state.GetWriteTotal()) + " writes (uploaded " +
                                        std::to_string(uploaded) +
                          " bytes of " + std::to_string(fileSize) + " total bytes)");
      if (changeReader->GetHeader().GetPreviousChange())
        report->Set("previous change", *changeReader->GetHeader().GetPreviousChange());
    }
    const SyncObjectInfo::ConstPtr slaveNow = item->GetSlaveInfo();
    if (slaveNow && slaveNow->GetProperties() && slaveNow->GetProperties()->GetCurrentChange())
      report->Set("current change", *slaveNow->GetProperties()->GetCurrentChange());
    if (subfile && mSignatureCache) {
      const uint64_t whole = readSize > 0 ? (static_cast<uint64_t>(fileSize) + readSize - 1) / readSize * readSize : 0;
      mSignatureCache->Truncate(storePath, whole);
      mSignatureCache->Close(storePath);
      if (replacing) mSignatureCache->Close(signaturePath);
    }
    // The temporary's signatures are the file's once its data are; after a
    // move that was asked for and not confirmed, which version the file
    // holds is not known, and its own go.
    if (replacing && mSignatureCache) {
      if (ret == ZADAZAV_SYNC_SUCCESS)
        mSignatureCache->Rename(storePath, signaturePath);
      else if (moveSent)
        mSignatureCache->Delete(signaturePath);
    }
  }
  if (hardLink) *hardLink = state.GetHardLinkUpdate();
  if (diffReason) *diffReason = state.GetDiffReason();
  if (dataProcessed) *dataProcessed = ended ? state.GetDataProcessed() : 0;
  return ret;
}

// The chunk SHA-1 of a read as 40 hex digits; a whole buffer of zeros
// continues from the session's prepared zero-buffer context.
std::string Info::ChunkSha1(const unsigned char* data, int64_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (mConfig->GetDetectZeros() && length == mConfig->GetReadWriteBufferSize() &&
      KZadAzavUtils::IsBufferAllZeros(data, length)) {
    EVP_MD_CTX_copy_ex(ctx.get(), GetZeroBufferSha1());
    std::lock_guard<std::mutex> lock(mWork.mMutex);
    ++mWork.mStats.mZeroPatchBuffers;
  } else {
    EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
    if (length > 0) EVP_DigestUpdate(ctx.get(), data, static_cast<size_t>(length));
  }
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  return Hex(digest, size);
}

// Sends the range as a delta against its stored signature.  The range keeps
// nothing uploaded when no delta could be made or the patch failed, so that
// the caller writes it whole.
KOpResult::Ptr Info::PatchRange(CopyFile::State& state, CopyFile::CallState& call, CopyFile::DataIO& range,
                                const KSignatureBlock_v1& signature, const KFileOpSession::Ptr& slaveSession,
                                KFileOpSession::Truncate truncate, int64_t masterSize, KFileOpSession::Final final,
                                KFileOpSession::HashMode hashMode, KFileOpSession::SeekZero seekZero,
                                int64_t readSize, const kstring& path, const KOpResult::Ptr& lastWrite) {
  KChunkProcessorLoadRsyncSignature loader;
  KChunkProcessorLoadRsyncSignature::SignaturePtr table;
  if (!loader.ProcessSignatureData(reinterpret_cast<const char*>(signature.GetSignature()), signature.GetLength()) ||
      !loader.ExtractHashtable(&table) || !table)
    return lastWrite;
  KChunkProcessorRsyncDelta delta(table, static_cast<uint64_t>(readSize / 8));
  KUtilities::SharingResizableBuffer out;
  if (!delta.ProcessNewData(reinterpret_cast<const char*>(range.GetBuf().get()), range.GetToWrite()) ||
      !delta.ExtractDelta(&out))
    return lastWrite;
  const CopyFile::DataIO::Ptr shared = std::static_pointer_cast<CopyFile::DataIO>(range.shared_from_this());
  state.WriteStart(range);
  const KOpResult::Ptr result =
      PatchFile(slaveSession, reinterpret_cast<const unsigned char*>(out.storage.get()), out.length, range.GetPos(),
                range.GetToWrite(), truncate, range.GetChunkSHA1(), range.GetSetInfo(), masterSize, final, hashMode,
                seekZero);
  state.WriteEnd();
  state.Step14WriteFileResult(call, shared, result, true, out.length);
  if (result->GetSuccess() && ksyncsession::DebugVvvOn())
    ksyncsession::DebugVvv(__LINE__, "Patched file " + path + " range [" + std::to_string(range.GetPos()) + "," +
                           std::to_string(range.GetPos() + range.GetToWrite()) + ") with " +
                           std::to_string(out.length) + " B patch");
  return result;
}

// Stores the signature of a range just written; a store that fails
// invalidates the range's slot and removes the file's whole store, so that no
// stale signature is ever offered.
void Info::StoreSignature(const std::string& signaturePath, const CopyFile::DataIO& range, uint64_t blockSize,
                          uint64_t strongSize, int64_t readSize, const kstring& path) {
  if (!mSignatureCache) return;
  KChunkProcessorRsyncSignature maker(blockSize, strongSize, static_cast<uint64_t>(range.GetToWrite()));
  KUtilities::SharingResizableBuffer out;
  const bool made =
      maker.ProcessBasisData(reinterpret_cast<const char*>(range.GetBuf().get()), range.GetToWrite()) &&
      maker.ExtractSignature(&out);
  int stored = -1;
  if (made)
    stored = mSignatureCache->Write(signaturePath, range.GetPos(), readSize,
                                    reinterpret_cast<const uint8_t*>(out.storage.get()),
                                    static_cast<uint32_t>(out.length));
  if (stored == 0) return;
  mSignatureCache->Delete(signaturePath, range.GetPos());
  if (mSignatureCache->Delete(signaturePath) == 0)
    ksyncsession::FireMember(kSignatureBase, kSignatureRemovedNumber, __LINE__,
        {path, std::to_string(range.GetPos())}, true);
  else
    ksyncsession::FireMember(kSignatureBase, kSignatureNotRemovedNumber, __LINE__, {path, "0"}, true);
}
