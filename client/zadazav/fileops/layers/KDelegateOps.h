// The delegate layer: an endpoint, a session and an endpoint-information
// object that pass every operation unchanged to the object they wrap, so that
// a concrete layer (metadata, read-only) overrides only what it changes.
//
// The endpoint and session parts are copies of the wrapped ones (URL, raw
// URL, throttle and side; a deep copy of the session's object info).  Results
// are the wrapped objects' own, never copied or inspected.  Everything is
// defined here with the declarations.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/kassert.h"
#include "zadazav/fileops/KFileOps.h"

namespace kdelegate_detail {
// The wrapped object must exist: a delegate over nothing is a programming error.
template <class T>
const T& Wrapped(const std::shared_ptr<T>& wrapped) {
  // The check has to sit here, inside the base class initialiser: by the time a constructor body
  // ran, the base copy would already have read the object.
  kassert(wrapped);
  return *wrapped;
}
}  // namespace kdelegate_detail

// A delegate is itself a KFileOps, so layers can be stacked, each sharing ownership of the next.
// Calls travel inwards only: what the wrapped endpoint calls on itself does not come back through
// the overrides of the layer around it.
class KDelegateOps : public KFileOps {
 public:
  // The base is initialised before the member, so the endpoint is read for the copy before
  // std::move empties the parameter.
  explicit KDelegateOps(KFileOps::Ptr wrapped)
      : KFileOps(kdelegate_detail::Wrapped(wrapped)), mWrapped(std::move(wrapped)) {}

  // Links the wrapped endpoint to this layer, then initialises it.
  int32_t Initialize(KShutdownFnList& shutdownList) override {
    // A layer that overrides Initialize must call this version or take both steps itself, since
    // nothing else in this class initialises the wrapped endpoint.
    AddChild(mWrapped);
    return mWrapped->Initialize(shutdownList);
  }
  KOpSysInfo::Ptr GetSysInfo() const override { return mWrapped->GetSysInfo(); }
  // The session comes back bare, not inside a KDelegateOpSession. A layer that changes session
  // operations overrides this and wraps the result, after testing it: an endpoint may answer null,
  // which the delegate session's constructor does not accept.
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override { return mWrapped->CreateSession(info); }
  // Over a KRealOps the whole walk runs on that object, with its own CreateSession and GetSysInfo,
  // so a layer's versions of those two are not used for the ancestors.
  KOpResult::Ptr InitializeDirectory() override { return mWrapped->InitializeDirectory(); }
  std::shared_ptr<KSyncStatsComponent> GetStats() override { return mWrapped->GetStats(); }
  // Over a KRealOps this returns the very info passed in, so a layer that edits the answer edits
  // the caller's object.
  SyncObjectInfo::Ptr FilterInfo(const KSyncConfig& config, const KFileOps& master, const KFileOps& slave,
                                 FilterAction action, Copy copy, SyncObjectInfo::Ptr info) override {
    return mWrapped->FilterInfo(config, master, slave, action, copy, info);
  }
  bool GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length) override {
    return mWrapped->GetInexpensiveHash(info, length);
  }
  KOpResult::Ptr ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                            KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                            KFileOpSession::SeekZero seekZero) override {
    return mWrapped->ClientUsed(data, length, offset, truncate, totalSize, final, seekZero);
  }

  const KFileOps::Ptr& GetWrapped() const { return mWrapped; }

 protected:
  KFileOps::Ptr mWrapped;
};

// The object info exists twice, here and in the wrapped session, as separate deep copies. The
// operations act through the wrapped session, so changing this layer's copy does not redirect
// them.
class KDelegateOpSession : public KFileOpSession {
 public:
  explicit KDelegateOpSession(KFileOpSession::Ptr wrapped)
      : KFileOpSession(kdelegate_detail::Wrapped(wrapped)), mWrapped(std::move(wrapped)) {}
  // One more deep copy of the object info; the same wrapped session.
  KDelegateOpSession(const KDelegateOpSession& other) : KFileOpSession(other), mWrapped(other.mWrapped) {}

  // The wrapped session's result object is returned as it is, so marks set on it, such as
  // GetLinkRefused or GetNameTakenBy, still reach the caller.
  KOpResult::Ptr CreateSoftLink(const std::string& target) override { return mWrapped->CreateSoftLink(target); }
  KOpResult::Ptr CreateHardLink(const std::string& target) override { return mWrapped->CreateHardLink(target); }
  KOpResult::Ptr RemoveLink() override { return mWrapped->RemoveLink(); }
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog, AttributesHashes hashes,
                                           IncludeProps includeProps, Compress compress) override {
    return mWrapped->GetAttributes(notFoundOk, doNotLog, hashes, includeProps, compress);
  }
  KOpResult::Ptr SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) override {
    return mWrapped->SetAttributes(mask, info);
  }
  KOpResultCreateDirectory::Ptr CreateDirectory(SyncObjectInfo::Ptr info) override {
    return mWrapped->CreateDirectory(info);
  }
  KOpResultCreateDirectory::Ptr CreateOneDirectory() override { return mWrapped->CreateOneDirectory(); }
  KOpResult::Ptr RemoveDirectory() override { return mWrapped->RemoveDirectory(); }
  // The callback goes straight down, so entries reach the caller without passing this layer; one
  // that alters entries has to hand down a callback of its own.
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk notFoundOk,
                                                        DoNotLog doNotLog, AttributesHashes hashes,
                                                        IncludeProps includeProps, Compress compress) override {
    return mWrapped->GetDirectoryListing(callback, notFoundOk, doNotLog, hashes, includeProps, compress);
  }
  KOpResultGetFile::Ptr GetFile(int64_t offset, int64_t length, Compress compress) override {
    return mWrapped->GetFile(offset, length, compress);
  }
  // PutFile, PatchFile and MultiPutFile are forwarded separately. A layer that changes how data
  // are written must override all three, or the others go past it.
  KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                         const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                         Compress compress, HashMode hashMode, SeekZero seekZero) override {
    return mWrapped->PutFile(data, length, offset, truncate, chunkHash, info, totalSize, final, compress, hashMode,
                             seekZero);
  }
  // The patch length comes before the offset and the range length after it. All three are int64_t,
  // so a swapped pair would compile without complaint.
  KOpResult::Ptr PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset, int64_t rangeLength,
                           Truncate truncate, const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize,
                           Final final, Compress compress, HashMode hashMode, SeekZero seekZero) override {
    return mWrapped->PatchFile(patch, patchLength, offset, rangeLength, truncate, chunkHash, info, totalSize, final,
                               compress, hashMode, seekZero);
  }
  KOpResult::Ptr MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset, int64_t rangeLength,
                              Truncate truncate, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                              Compress compress, HashMode hashMode, SeekZero seekZero) override {
    return mWrapped->MultiPutFile(extents, startOffset, rangeLength, truncate, info, totalSize, final, compress,
                                  hashMode, seekZero);
  }
  KOpResult::Ptr RemoveFile() override { return mWrapped->RemoveFile(); }
  // Both callbacks are handed down unchanged, so the wrapped session calls the caller directly
  // while it hashes.
  KOpResultHashFile::Ptr HashFile(int64_t length, Compress compress, RetryCallback retry,
                                  ClientUsedCallback clientUsed) override {
    return mWrapped->HashFile(length, compress, retry, clientUsed);
  }
  KOpResult::Ptr TruncateFile(int64_t length) override { return mWrapped->TruncateFile(length); }
  KOpResult::Ptr CloseFile() override { return mWrapped->CloseFile(); }
  // The new path is passed on in the form the caller gave. Rename, MoveFileOver and CopyFileOver
  // are independent here, so overriding one leaves the other two unchanged.
  KOpResult::Ptr Rename(const std::string& newPath) override { return mWrapped->Rename(newPath); }
  KOpResult::Ptr MoveFileOver(const std::string& newPath) override { return mWrapped->MoveFileOver(newPath); }
  KOpResult::Ptr CopyFileOver(const std::string& newPath) override { return mWrapped->CopyFileOver(newPath); }
  KOpResultIsDirectoryWritable::Ptr IsDirectoryWritable() override { return mWrapped->IsDirectoryWritable(); }
  KOpResult::Ptr MakeDirectoryWritable() override { return mWrapped->MakeDirectoryWritable(); }

  const KFileOpSession::Ptr& GetWrapped() const { return mWrapped; }

 protected:
  // Set once by the constructors and dereferenced by every operation without a test, so a derived
  // class must not leave it null.
  KFileOpSession::Ptr mWrapped;
};

// Nothing is cached: each question below is put to the wrapped object again, so answers that
// change there show here at once. This class is not a KRealOpSysInfo, so LocalizePath and
// GetPartialPath can be reached only through the wrapped object.
class KDelegateOpSysInfo : public KOpSysInfo {
 public:
  // URL texts copied; the permanent-error flag is this object's own.
  explicit KDelegateOpSysInfo(KOpSysInfo::Ptr wrapped)
      : KOpSysInfo(kdelegate_detail::Wrapped(wrapped)), mWrapped(std::move(wrapped)) {}

  bool IsRemoteNetworkFileStore() const override { return mWrapped->IsRemoteNetworkFileStore(); }
  // This and the path methods below must come from the same object, or callers would split paths
  // at a different char than the one they were built with.
  char GetSlashChar() const override { return mWrapped->GetSlashChar(); }
  URLType GetType() const override { return mWrapped->GetType(); }
  int64_t GetSupportedProps() const override { return mWrapped->GetSupportedProps(); }
  bool GetCanonicalPath(const std::string& path, std::string* out) const override {
    return mWrapped->GetCanonicalPath(path, out);
  }
  bool GetAddressablePaths(const std::string& path, std::vector<std::string>* out) const override {
    return mWrapped->GetAddressablePaths(path, out);
  }
  bool GetHardLinksSupported() const override { return mWrapped->GetHardLinksSupported(); }
  bool GetRootName(std::string* name) const override { return mWrapped->GetRootName(name); }
  bool GetBesideRootPath(const std::string& name, std::string* path) const override {
    return mWrapped->GetBesideRootPath(name, path);
  }
  // The wrapped endpoint's: a layer that adds metadata of its own reads no
  // extended attribute.
  bool GetCarriesXattrs() const override { return mWrapped->GetCarriesXattrs(); }
  bool GetMaySetOwner(uint32_t uid, uint32_t gid) const override { return mWrapped->GetMaySetOwner(uid, gid); }
  uint64_t GetOwnersNotCarried() const override { return mWrapped->GetOwnersNotCarried(); }
  // The found object is passed by reference and the stated value unchanged, so the decision rests
  // wholly with the wrapped facts.
  bool GetMayWriteThrough(const SyncObjectInfo& found, uint32_t stated) const override {
    return mWrapped->GetMayWriteThrough(found, stated);
  }

  const KOpSysInfo::Ptr& GetWrapped() const { return mWrapped; }

 protected:
  KOpSysInfo::Ptr mWrapped;
};
