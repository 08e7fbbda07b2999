/*
 * Stands in for an endpoint but fails whatever is asked of its sessions. KRejectAllOps creates the
 * sessions and gives them its throttle and a copy of its builder; their operations go through
 * Result, which adds the session's path, while the endpoint's own refusals call the builder
 * directly with the display URL. Unlike the read-only layer there is no wrapped endpoint to fall
 * back on, so reads, hashing and closing are answered here too. Initialize and GetSysInfo still
 * work, so the endpoint can be set up and asked for its facts.
 */
#include "zadazav/fileops/layers/KRejectAllOps.h"

#include "KCommandFramework/events/KEventPublisher.h"
#include "zadazav/fileops/KFileOpsEvents.h"

namespace {

// The read-only layer's component: the reject-all endpoint has none of its own.
short gEventId = KEventPublisher::_FindOrCreateComponent("fileops/readonly");

// Refusals: 300000 + 3.
const long long kRejectRefusalBase = 300000;
const long long kRefused = 3;

}  // namespace

// Base and reason add up to 300003. As the component is shared with the read-only layer, it is the
// base and the name KRejectAllOps that tell these events from that layer's 280003.
std::shared_ptr<KEvent> KSynthesizeRejectResult::CreateEvent(const std::string& operation, const std::string& path,
                                                             const std::string& message) const {
  return KFileOpsFailureEvent(kRejectRefusalBase, kRefused, gEventId, "KRejectAllOps", __LINE__, {path, operation});
}

// ---- sessions ---------------------------------------------------------------

KEventToOpResult KRejectAllOpSession::Result(const std::string& operation, const std::string& message) const {
  return mBuilder.Result(operation, mSyncObjectInfo ? mSyncObjectInfo->GetPath() : std::string(), message);
}

// The target is handed on as the message, while the path in the event stays that of the session's
// object.
KOpResult::Ptr KRejectAllOpSession::CreateSoftLink(const std::string& target) {
  return Result("CreateSoftLink", target);
}

KOpResult::Ptr KRejectAllOpSession::CreateHardLink(const std::string& target) {
  return Result("CreateHardLink", target);
}

KOpResult::Ptr KRejectAllOpSession::RemoveLink() { return Result("RemoveLink", ""); }

// The notFoundOk flag has no effect: even a caller that accepts a missing object gets a failure,
// not a successful "not found".
KOpResultGetAttribute::Ptr KRejectAllOpSession::GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog,
                                                              AttributesHashes hashes, IncludeProps includeProps,
                                                              Compress compress) {
  return Result("GetAttributes", "");
}

// Describes the info that was to be set, falling back to the session's own when the argument is
// null.
KOpResult::Ptr KRejectAllOpSession::SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) {
  return Result("SetAttributes", KFileOpsInfoText(info ? info : mSyncObjectInfo));
}

KOpResultCreateDirectory::Ptr KRejectAllOpSession::CreateDirectory(SyncObjectInfo::Ptr info) {
  return Result("CreateDirectory", "");
}

KOpResultCreateDirectory::Ptr KRejectAllOpSession::CreateOneDirectory() { return Result("CreateOneDirectory", ""); }

KOpResult::Ptr KRejectAllOpSession::RemoveDirectory() { return Result("RemoveDirectory", ""); }

// The caller sees no entries, just as with an empty directory, so it must check the status of the
// result to tell the two apart.
KOpResultGetDirectoryListing::Ptr KRejectAllOpSession::GetDirectoryListing(ListingCallback callback,
                                                                           NotFoundOk notFoundOk, DoNotLog doNotLog,
                                                                           AttributesHashes hashes,
                                                                           IncludeProps includeProps,
                                                                           Compress compress) {
  return Result("GetDirectoryListing", "");
}

// The range is not checked, so a read of zero bytes is refused as well.
KOpResultGetFile::Ptr KRejectAllOpSession::GetFile(int64_t offset, int64_t length, Compress compress) {
  return Result("GetFile", "");
}

// Neither the data nor the info is touched, and the pointers may be null. The final flag makes no
// difference: each chunk that is sent gets a refusal of its own.
KOpResult::Ptr KRejectAllOpSession::PutFile(const unsigned char* data, int64_t length, int64_t offset,
                                            Truncate truncate, const std::string& chunkHash, SyncObjectInfo::Ptr info,
                                            int64_t totalSize, Final final, Compress compress, HashMode hashMode,
                                            SeekZero seekZero) {
  return Result("PutFile", "");
}

KOpResult::Ptr KRejectAllOpSession::PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset,
                                              int64_t rangeLength, Truncate truncate, const std::string& chunkHash,
                                              SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                                              Compress compress, HashMode hashMode, SeekZero seekZero) {
  return Result("PatchFile", "");
}

KOpResult::Ptr KRejectAllOpSession::MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset,
                                                 int64_t rangeLength, Truncate truncate, SyncObjectInfo::Ptr info,
                                                 int64_t totalSize, Final final, Compress compress, HashMode hashMode,
                                                 SeekZero seekZero) {
  return Result("MultiPutFile", "");
}

KOpResult::Ptr KRejectAllOpSession::RemoveFile() { return Result("RemoveFile", ""); }

// Fails without a hash. Since retry and clientUsed stay uncalled, a caller must not wait for
// either of them to learn the outcome.
KOpResultHashFile::Ptr KRejectAllOpSession::HashFile(int64_t length, Compress compress, RetryCallback retry,
                                                     ClientUsedCallback clientUsed) {
  return Result("HashFile", "");
}

KOpResult::Ptr KRejectAllOpSession::TruncateFile(int64_t length) { return Result("TruncateFile", ""); }

// Closing is refused like the rest, so cleanup code that closes a session after a failed put
// receives a second failure.
KOpResult::Ptr KRejectAllOpSession::CloseFile() { return Result("CloseFile", ""); }

// The event names the old path only: for a session on x, renaming to y gives the arguments x and
// Rename.
KOpResult::Ptr KRejectAllOpSession::Rename(const std::string& newPath) { return Result("Rename", newPath); }

KOpResult::Ptr KRejectAllOpSession::MoveFileOver(const std::string& newPath) {
  return Result("MoveFileOver", newPath);
}

KOpResult::Ptr KRejectAllOpSession::CopyFileOver(const std::string& newPath) {
  return Result("CopyFileOver", newPath);
}

// The question itself fails, which is not the same as the answer "not writable"; look at the
// status before using the result.
KOpResultIsDirectoryWritable::Ptr KRejectAllOpSession::IsDirectoryWritable() {
  return Result("IsDirectoryWritable", "");
}

KOpResult::Ptr KRejectAllOpSession::MakeDirectoryWritable() { return Result("MakeDirectoryWritable", ""); }

// ---- endpoint -------------------------------------------------------------------

KRejectAllOps::KRejectAllOps(const std::string& url, const std::string& rawUrl, bool remote, char slash, URLType type,
                             int64_t supportedProps, std::shared_ptr<KSyncThrottle> throttle, Copy copy,
                             KSynthesizeOpResult::FailureHook hook)
    : KFileOps(url, rawUrl, std::move(throttle), copy),
      mSysInfo(std::make_shared<KRejectAllOpSysInfo>(url, rawUrl, remote, slash, type, supportedProps)),
      mBuilder(std::move(hook)) {}

// Always yields a session, where the wrapping layers may return null. A null info is accepted as
// well: the session's refusals then carry an empty path.
KFileOpSession::Ptr KRejectAllOps::CreateSession(SyncObjectInfo::Ptr info) {
  return std::make_shared<KRejectAllOpSession>(info, GetThrottle(), mBuilder);
}

// No session and so no object path exists at this level, which is why the event carries the
// endpoint's URL in its place.
KOpResult::Ptr KRejectAllOps::InitializeDirectory() {
  return mBuilder.Result("InitializeDirectory", KFileOpsDisplayURL(GetURL()), "");
}

// Refused for the endpoint as a whole: the byte range and the flags do not reach the event, so two
// calls for different ranges give events with the same arguments.
KOpResult::Ptr KRejectAllOps::ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                                         KFileOpSession::Truncate truncate, int64_t totalSize,
                                         KFileOpSession::Final final, KFileOpSession::SeekZero seekZero) {
  return mBuilder.Result("ClientUsed", KFileOpsDisplayURL(GetURL()), "");
}
