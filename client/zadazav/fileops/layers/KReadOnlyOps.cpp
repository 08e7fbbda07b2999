/*
 * Answers changing operations with a synthesized failure instead of handing them to the wrapped
 * endpoint. A session override names its operation to Result, which adds the session's path and
 * asks mBuilder for the failed result; the event in it comes from CreateEvent. Reads have no
 * override here and so fall to the delegate base. The same holds for a changing operation newly
 * added to the session interface: it is refused only once it gets an override here.
 */
#include "zadazav/fileops/layers/KReadOnlyOps.h"

#include "KCommandFramework/events/KEventPublisher.h"
#include "zadazav/fileops/KFileOpsEvents.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("fileops/readonly");

// Refusals: 280000 + 3.
const long long kReadOnlyRefusalBase = 280000;
const long long kRefused = 3;

}  // namespace

// The arguments go in as path first, operation second. __LINE__ is the same for whichever
// operation was refused, so only the operation name in the event tells refusals apart.
std::shared_ptr<KEvent> KSynthesizeReadOnlyResult::CreateEvent(const std::string& operation, const std::string& path,
                                                               const std::string& message) const {
  return KFileOpsFailureEvent(kReadOnlyRefusalBase, kRefused, gEventId, "KReadOnlyOps", __LINE__, {path, operation});
}

// A session without an info is refused with an empty path. The KEventToOpResult converts to the
// return type of the calling method, which lets one helper serve plain results and
// KOpResultCreateDirectory alike.
KEventToOpResult KReadOnlyOpSession::Result(const std::string& operation, const std::string& message) const {
  return mBuilder.Result(operation, mSyncObjectInfo ? mSyncObjectInfo->GetPath() : std::string(), message);
}

KOpResult::Ptr KReadOnlyOpSession::CreateSoftLink(const std::string& target) {
  return Result("CreateSoftLink", target);
}

KOpResult::Ptr KReadOnlyOpSession::CreateHardLink(const std::string& target) {
  return Result("CreateHardLink", target);
}

KOpResult::Ptr KReadOnlyOpSession::RemoveLink() { return Result("RemoveLink", ""); }

// The message describes the info that was to be applied, or the session's own when none is given;
// the mask plays no part in the refusal.
KOpResult::Ptr KReadOnlyOpSession::SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) {
  return Result("SetAttributes", KFileOpsInfoText(info ? info : mSyncObjectInfo));
}

KOpResultCreateDirectory::Ptr KReadOnlyOpSession::CreateDirectory(SyncObjectInfo::Ptr info) {
  return Result("CreateDirectory", "");
}

KOpResultCreateDirectory::Ptr KReadOnlyOpSession::CreateOneDirectory() { return Result("CreateOneDirectory", ""); }

KOpResult::Ptr KReadOnlyOpSession::RemoveDirectory() { return Result("RemoveDirectory", ""); }

// Refused before any argument is looked at: the data is not read and the lengths are not checked,
// so an empty put fails just like a full one.
KOpResult::Ptr KReadOnlyOpSession::PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                                           const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize,
                                           Final final, Compress compress, HashMode hashMode, SeekZero seekZero) {
  return Result("PutFile", "");
}

KOpResult::Ptr KReadOnlyOpSession::PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset,
                                             int64_t rangeLength, Truncate truncate, const std::string& chunkHash,
                                             SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                                             Compress compress, HashMode hashMode, SeekZero seekZero) {
  return Result("PatchFile", "");
}

KOpResult::Ptr KReadOnlyOpSession::MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset,
                                                int64_t rangeLength, Truncate truncate, SyncObjectInfo::Ptr info,
                                                int64_t totalSize, Final final, Compress compress, HashMode hashMode,
                                                SeekZero seekZero) {
  return Result("MultiPutFile", "");
}

KOpResult::Ptr KReadOnlyOpSession::RemoveFile() { return Result("RemoveFile", ""); }

KOpResult::Ptr KReadOnlyOpSession::TruncateFile(int64_t length) { return Result("TruncateFile", ""); }

// The new path travels only as the message. Renaming a/b to a/c gives an event with a/b and
// Rename, and a/c does not appear in it.
KOpResult::Ptr KReadOnlyOpSession::Rename(const std::string& newPath) { return Result("Rename", newPath); }

KOpResult::Ptr KReadOnlyOpSession::MoveFileOver(const std::string& newPath) {
  return Result("MoveFileOver", newPath);
}

KOpResult::Ptr KReadOnlyOpSession::CopyFileOver(const std::string& newPath) {
  return Result("CopyFileOver", newPath);
}

KOpResult::Ptr KReadOnlyOpSession::MakeDirectoryWritable() { return Result("MakeDirectoryWritable", ""); }

// The session gets its own copy of mBuilder, so it can go on refusing without reaching back to
// this endpoint.
KFileOpSession::Ptr KReadOnlyOps::CreateSession(SyncObjectInfo::Ptr info) {
  KFileOpSession::Ptr wrapped = mWrapped->CreateSession(info);
  if (!wrapped) return KFileOpSession::Ptr();
  return std::make_shared<KReadOnlyOpSession>(wrapped, mBuilder);
}

KOpResult::Ptr KReadOnlyOps::InitializeDirectory() {
  // The URL stands in for the path; it is shown without credentials.
  return mBuilder.Result("InitializeDirectory", KFileOpsDisplayURL(GetURL()), "");
}
