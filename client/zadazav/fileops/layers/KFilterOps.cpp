// The filter layer's endpoint, session, and the four operations that pass
// through it (attributes, attribute setting, reads, writes).
#include "zadazav/fileops/layers/KFilterOps.h"

#include <sys/stat.h>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "zadazav/fileops/KFileOpsEvents.h"
#include "zadazav/item/KSyncError.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("fileops/filter");

// Failures of reads and writes, and of attributes: base + error number.
const long long kFilterIoBase = 247000;
const long long kFilterAttributesBase = 245000;
const int kInvalidArgument = 22;  // EINVAL

const char* const kSourceFile = "KFilterOps";

}  // namespace

// ---- error reporting --------------------------------------------------------------------

void KFilterOpSysInfo::PushError(const std::string& operation, const std::string& path, const std::string& text,
                                 int code) const {
  if (IsRemoteNetworkFileStore())
    KSyncError::_PushError(operation, text, code, kSourceFile, path, true);
  else
    KSyncError::_PushWarning(operation, text, code, kSourceFile, path, true);
}

std::shared_ptr<KEvent> KFilterOpSysInfo::PutFileError(const std::string& path, const std::string& text,
                                                       int error) const {
  PushError("FilterOps PutFile", path, text, error);
  return KFileOpsFailureEvent(kFilterIoBase, error, gEventId, kSourceFile, __LINE__, {text});
}

std::shared_ptr<KEvent> KFilterOpSysInfo::GetFileError(const std::string& path, const std::string& text,
                                                       int error) const {
  PushError("FilterOps GetFile", path, text, error);
  return KFileOpsFailureEvent(kFilterIoBase, error, gEventId, kSourceFile, __LINE__, {text});
}

std::shared_ptr<KEvent> KFilterOpSysInfo::GetAttributesError(const std::string& path, const std::string& text,
                                                             int error) const {
  PushError("FilterOps GetAttributes", path, text, error);
  return KFileOpsFailureEvent(kFilterAttributesBase, error, gEventId, kSourceFile, __LINE__, {text});
}

// ---- operations ---------------------------------------------------------------------------

KOpResultGetAttribute::Ptr KFilterOpSysInfo::GetAttributes(const SyncObjectInfo::Ptr& info,
                                                           KFileOpSession::NotFoundOk notFoundOk,
                                                           KFileOpSession::DoNotLog doNotLog,
                                                           KFileOpSession::AttributesHashes hashes,
                                                           KFileOpSession::IncludeProps includeProps,
                                                           KFileOpSession::Compress compress,
                                                           KFileOpSession::Ptr* slot) {
  const std::string path = KeyOf(info);
  const ErrorBuilder error = [this, path](const std::string& text, int number) {
    return GetAttributesError(path, text, number);
  };
  const std::shared_ptr<State> held = StateOf(info);
  State& state = *held;
  std::unique_lock<std::mutex> lock(state.mMutex);
  KOpResult::Ptr update = UpdateLocked(state, info, UPDATE_ATTRIBUTES, nullptr, error, slot);
  if (update->GetStatus() != 0)
    return std::make_shared<KOpResultGetAttribute>(update->GetComplete(), update->GetStatus(),
                                                   update->GetRetrySuggest(), nullptr, update->GetEvent());
  const KFileOpSession::Ptr session = *slot;
  lock.unlock();
  KOpResultGetAttribute::Ptr result = session->GetAttributes(notFoundOk, doNotLog, hashes, includeProps, compress);
  lock.lock();
  const SyncObjectInfo::Ptr attributes = result ? result->GetSyncObjectInfo() : nullptr;
  if (result && result->GetStatus() == 0 && !result->GetNotFound() &&
      includeProps == KFileOpSession::INCLUDE_PROPS_ON && attributes && attributes->GetProperties()) {
    const SyncObjectProperties::Ptr& props = attributes->GetProperties();
    if (state.mState == SYNCFILTER_STATE_COMPATIBLE) {
      struct stat st;
      props->GetStructStat(&st);
      int64_t size = st.st_size - state.mHeader.GetCommittedLength();
      if (size > state.mPayloadLength) size = state.mPayloadLength;
      if (size < 0) size = 0;
      st.st_size = size;
      props->SetStructStat(st);
    }
    // A hash the store keeps is that of the stored bytes: where the layer
    // adds a header or footer, never the payload's.
    if (mConfig.GetFilterOpMode() != KFilterOpsConfig::MODE_NOP) props->SetHash(kstring());
    props->SetFilterState(state.mState);
  }
  return result;
}

KFileOpSession::Ptr KFilterOpSysInfo::InnerSession(const SyncObjectInfo::Ptr& info, KFileOpSession::Ptr* slot) {
  return *slot ? *slot : mInnerOps->CreateSession(info);
}

KOpResult::Ptr KFilterOpSysInfo::SetAttributes(const SyncObjectInfo::Ptr& info, int64_t mask,
                                               const SyncObjectInfo::Ptr& apply, KFileOpSession::Ptr* slot) {
  const KFileOpSession::Ptr session = InnerSession(info, slot);
  if (!session) return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER);
  return session->SetAttributes(mask, apply);
}

KOpResultGetFile::Ptr KFilterOpSysInfo::GetFile(const SyncObjectInfo::Ptr& info, int64_t offset, int64_t length,
                                                KFileOpSession::Compress compress, KFileOpSession::Ptr* slot) {
  const std::string path = KeyOf(info);
  const ErrorBuilder error = [this, path](const std::string& text, int number) {
    return GetFileError(path, text, number);
  };
  const std::shared_ptr<State> held = StateOf(info);
  State& state = *held;
  std::unique_lock<std::mutex> lock(state.mMutex);
  KOpResult::Ptr update = UpdateLocked(state, info, UPDATE_GET, nullptr, error, slot);
  if (update->GetStatus() != 0)
    return std::make_shared<KOpResultGetFile>(update->GetComplete(), update->GetStatus(), update->GetRetrySuggest(),
                                              nullptr, -1, -1, update->GetEvent());
  std::string message;
  int64_t storedOffset = 0, storedLength = 0;
  if (offset < 0 || offset > state.mPayloadLength) {
    message = "Offset " + std::to_string(offset) + " out of range 0 to " + std::to_string(state.mPayloadLength) +
              " for Filter GetFile ";
  } else if (length < 1) {
    message = "Illegal length " + std::to_string(length) + " specified for Filter GetFile ";
  } else {
    storedOffset = offset + (state.mHeader.GetCommitted().GetValid() ? state.mHeader.GetCommittedLength() : 0);
    storedLength = std::min(length, state.mPayloadLength - offset);
  }
  if (!message.empty())
    return std::make_shared<KOpResultGetFile>(true, -1, OP_RETRY_NEVER, nullptr, -1, -1,
                                              error(message, kInvalidArgument));
  const KFileOpSession::Ptr session = *slot;
  lock.unlock();
  return session->GetFile(storedOffset, storedLength, compress);
}

KOpResult::Ptr KFilterOpSysInfo::PutFile(const SyncObjectInfo::Ptr& info, const unsigned char* data, int64_t length,
                                         int64_t offset, KFileOpSession::Truncate truncate, const std::string& text,
                                         const SyncObjectInfo::Ptr& apply, int64_t finalLength,
                                         KFileOpSession::Final final, KFileOpSession::Compress compress,
                                         KFileOpSession::HashMode hashMode, KFileOpSession::SeekZero seekZero,
                                         KFileOpSession::Ptr* slot) {
  const std::string path = KeyOf(info);
  const ErrorBuilder error = [this, path](const std::string& text, int number) {
    return PutFileError(path, text, number);
  };
  const std::shared_ptr<State> held = StateOf(info);
  State& state = *held;
  std::unique_lock<std::mutex> lock(state.mMutex);
  std::string message;
  if (offset < 0) {
    message = "Impossible offset " + std::to_string(offset) + " for Filter PutFile ";
  } else if (truncate == KFileOpSession::TRUNCATE_ON && offset > 0 && offset + length != finalLength) {
    message = "Can't truncate at offset " + std::to_string(offset) + " + length " + std::to_string(length) +
              " with finalLength " + std::to_string(finalLength);
  }
  if (!message.empty())
    return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER, error(message, kInvalidArgument));

  const UpdatePut put = {offset, length, finalLength, truncate};
  KOpResult::Ptr result = UpdateLocked(state, info, UPDATE_PUT, &put, error, slot);
  if (result->GetStatus() != 0) return result;

  std::vector<KOpPutExtent> extents;
  int64_t storedOffset = offset;
  const Buffer& header = state.mHeader.GetDirty();
  const bool headerWritten = header.GetValid();
  if (headerWritten) {
    AppendExtent(extents, header);
    storedOffset += header.GetLength();
  } else if (state.mHeader.GetCommitted().GetValid()) {
    storedOffset += state.mHeader.GetCommittedLength();
  }
  AppendExtent(extents, storedOffset, data, length);
  const bool footerWritten = final == KFileOpSession::FINAL_ON && state.mFooter.GetDirty().GetValid();
  if (footerWritten) AppendExtent(extents, state.mFooter.GetDirty());

  const int64_t fileLength = state.mFileLength;
  const bool unlocked = !headerWritten && !footerWritten && state.mState == SYNCFILTER_STATE_COMPATIBLE;
  // A file laid out afresh may not be stored yet (a replacement's new
  // temporary), and a store's multi-extent write changes only a file it
  // holds: the first extent is written alone, which makes the file.
  const bool fresh =
      state.mState == SYNCFILTER_STATE_NONEXISTENT || (truncate == KFileOpSession::TRUNCATE_ON && offset == 0);
  const KFileOpSession::Ptr session = *slot;
  if (unlocked) lock.unlock();
  KSyncItemStats::Ptr made;
  if (fresh && extents.size() > 1) {
    const KOpPutExtent& first = extents.front();
    result = session->PutFile(first.GetBuffer(), first.GetBufferLength(), first.GetOffset(), truncate, std::string(),
                              nullptr, fileLength, KFileOpSession::FINAL_OFF, compress, hashMode, seekZero);
    if (result && result->GetStatus() == 0) {
      made = std::make_shared<KSyncItemStats>();
      made->Sum(result->GetStats());
      extents.erase(extents.begin());
    }
  }
  if (result && result->GetStatus() != 0) {
    // the first extent's failure is the write's
  } else if (extents.size() > 1) {
    const int64_t start = extents.front().GetOffset();
    const int64_t span = extents.back().GetOffset() + extents.back().GetBufferLength() - start;
    result = session->MultiPutFile(extents, start, span, truncate, apply, fileLength, final, compress, hashMode,
                                   seekZero);
  } else if (extents.size() == 1) {
    const KOpPutExtent& extent = extents.front();
    result = session->PutFile(extent.GetBuffer(), extent.GetBufferLength(), extent.GetOffset(), truncate,
                              std::string(), apply, fileLength, final, compress, hashMode, seekZero);
  } else {
    result = session->PutFile(data, 0, storedOffset, truncate, std::string(), apply, fileLength, final, compress,
                              hashMode, seekZero);
  }
  if (made && result && result->GetStatus() == 0) {
    made->Sum(result->GetStats());
    result = std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE, made, result->GetEvent());
  }
  if (unlocked) lock.lock();
  if (result && result->GetStatus() == 0) {
    if (headerWritten) state.mHeader.WriteComplete();
    if (footerWritten) state.mFooter.WriteComplete();
    state.mState = SYNCFILTER_STATE_COMPATIBLE;
  }
  return result;
}

KOpResult::Ptr KFilterOpSysInfo::CloseFile(const SyncObjectInfo::Ptr& info, KFileOpSession::Ptr* slot) {
  // The session that wrote is the one whose close flushes what it wrote.
  const KFileOpSession::Ptr session = InnerSession(info, slot);
  if (!session) return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER);
  return session->CloseFile();
}

KOpResult::Ptr KFilterOpSysInfo::RemoveFile(const SyncObjectInfo::Ptr& info, KFileOpSession::Ptr* slot) {
  const KFileOpSession::Ptr session = InnerSession(info, slot);
  if (!session) return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER);
  const KOpResult::Ptr result = session->RemoveFile();
  Forget(KeyOf(info));
  return result;
}

KOpResult::Ptr KFilterOpSysInfo::MoveFileOver(const SyncObjectInfo::Ptr& info, const std::string& newPath,
                                              KFileOpSession::Ptr* slot) {
  const KFileOpSession::Ptr session = InnerSession(info, slot);
  if (!session) return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER);
  const KOpResult::Ptr result = session->MoveFileOver(newPath);
  // Whatever the answer, both names are read afresh: the target holds the
  // image that was moved, or still the earlier one.
  Forget(KeyOf(info));
  Forget(KeyOf(info, newPath));
  return result;
}

KOpResult::Ptr KFilterOpSysInfo::CopyFileOver(const SyncObjectInfo::Ptr& info, const std::string& newPath,
                                              KFileOpSession::Ptr* slot) {
  const KFileOpSession::Ptr session = InnerSession(info, slot);
  if (!session) return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER);
  const KOpResult::Ptr result = session->CopyFileOver(newPath);
  Forget(KeyOf(info, newPath));
  return result;
}

// ---- session ----------------------------------------------------------------------------

KFilterOpSession::KFilterOpSession(KFilterOpSysInfo::Ptr sysInfo, SyncObjectInfo::Ptr info,
                                   std::shared_ptr<KSyncThrottle> throttle, const KSynthesizeRejectResult& builder)
    : KRejectAllOpSession(info, std::move(throttle), builder), mSysInfo(std::move(sysInfo)), mInfo(info) {}

KOpResultGetAttribute::Ptr KFilterOpSession::GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog,
                                                           AttributesHashes hashes, IncludeProps includeProps,
                                                           Compress compress) {
  return mSysInfo->GetAttributes(mInfo, notFoundOk, doNotLog, hashes, includeProps, compress, &mSession);
}

KOpResult::Ptr KFilterOpSession::SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) {
  return mSysInfo->SetAttributes(mInfo, mask, info, &mSession);
}

KOpResultGetFile::Ptr KFilterOpSession::GetFile(int64_t offset, int64_t length, Compress compress) {
  return mSysInfo->GetFile(mInfo, offset, length, compress, &mSession);
}

KOpResult::Ptr KFilterOpSession::PutFile(const unsigned char* data, int64_t length, int64_t offset,
                                         Truncate truncate, const std::string& chunkHash, SyncObjectInfo::Ptr info,
                                         int64_t totalSize, Final final, Compress compress, HashMode hashMode,
                                         SeekZero seekZero) {
  return mSysInfo->PutFile(mInfo, data, length, offset, truncate, chunkHash, info, totalSize, final, compress,
                           hashMode, seekZero, &mSession);
}

KOpResult::Ptr KFilterOpSession::CloseFile() { return mSysInfo->CloseFile(mInfo, &mSession); }

KOpResult::Ptr KFilterOpSession::RemoveFile() { return mSysInfo->RemoveFile(mInfo, &mSession); }

KOpResult::Ptr KFilterOpSession::MoveFileOver(const std::string& newPath) {
  return mSysInfo->MoveFileOver(mInfo, newPath, &mSession);
}

KOpResult::Ptr KFilterOpSession::CopyFileOver(const std::string& newPath) {
  return mSysInfo->CopyFileOver(mInfo, newPath, &mSession);
}

// ---- endpoint ---------------------------------------------------------------------------

KFilterOps::KFilterOps(KFileOps::Ptr inner, const KFilterOpsConfig& config, int32_t readWriteBufferSize,
                       KSynthesizeOpResult::FailureHook hook)
    : KFileOps(kdelegate_detail::Wrapped(inner)),
      mInnerOps(inner),
      mSysInfo(std::make_shared<KFilterOpSysInfo>(inner, config, readWriteBufferSize)),
      mRejectResult(std::move(hook)) {}

int32_t KFilterOps::Initialize(KShutdownFnList& shutdownList) {
  AddChild(mInnerOps);
  return mInnerOps->Initialize(shutdownList);
}

KFileOpSession::Ptr KFilterOps::CreateSession(SyncObjectInfo::Ptr info) {
  return std::make_shared<KFilterOpSession>(mSysInfo, info, GetThrottle(), mRejectResult);
}
