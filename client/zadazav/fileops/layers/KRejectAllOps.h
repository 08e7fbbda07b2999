// The reject-all endpoint: no storage behind it.  Every session operation,
// reads included, its root initialisation and its client-used accounting are
// refused with a failed result (status -1, do not retry) carrying the refusal
// event 300003; it describes itself with the facts its creator gives it.  No
// refusal calls any callback it is given.
#pragma once
#include <memory>
#include <string>

#include "zadazav/fileops/KFileOps.h"

class KSynthesizeRejectResult : public KSynthesizeOpResult {
 public:
  explicit KSynthesizeRejectResult(FailureHook hook) : KSynthesizeOpResult(std::move(hook)) {}
  KSynthesizeRejectResult(const KSynthesizeRejectResult& other) = default;

  // Event 300003 with the path and the operation name (the message is not
  // put in); an empty event when the dictionary lacks 300000.
  std::shared_ptr<KEvent> CreateEvent(const std::string& operation, const std::string& path,
                                      const std::string& message) const override;
};

class KRejectAllOpSysInfo : public KOpSysInfo {
 public:
  KRejectAllOpSysInfo(const std::string& url, const std::string& rawUrl, bool remote, char slash, URLType type,
                      int64_t supportedProps)
      : KOpSysInfo(url, rawUrl), mRemote(remote), mSlash(slash), mType(type), mSupportedProps(supportedProps) {}

  bool IsRemoteNetworkFileStore() const override { return mRemote; }
  char GetSlashChar() const override { return mSlash; }
  URLType GetType() const override { return mType; }
  int64_t GetSupportedProps() const override { return mSupportedProps; }
  // No path is addressable here; `out` is left untouched.
  bool GetCanonicalPath(const std::string& path, std::string* out) const override { return false; }

 private:
  bool mRemote;
  char mSlash;
  URLType mType;
  int64_t mSupportedProps;
};

class KRejectAllOpSession : public KFileOpSession {
 public:
  // The info is shared, not copied.
  KRejectAllOpSession(SyncObjectInfo::Ptr info, std::shared_ptr<KSyncThrottle> throttle,
                      const KSynthesizeRejectResult& builder)
      : KFileOpSession(std::move(info), std::move(throttle)), mBuilder(builder) {}
  // Stands in for `other`: a deep copy of its info, its flag and throttle.
  KRejectAllOpSession(const KFileOpSession& other, const KSynthesizeRejectResult& builder)
      : KFileOpSession(other), mBuilder(builder) {}

  KOpResult::Ptr CreateSoftLink(const std::string& target) override;
  KOpResult::Ptr CreateHardLink(const std::string& target) override;
  KOpResult::Ptr RemoveLink() override;
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog, AttributesHashes hashes,
                                           IncludeProps includeProps, Compress compress) override;
  KOpResult::Ptr SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) override;
  KOpResultCreateDirectory::Ptr CreateDirectory(SyncObjectInfo::Ptr info) override;
  KOpResultCreateDirectory::Ptr CreateOneDirectory() override;
  KOpResult::Ptr RemoveDirectory() override;
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk notFoundOk,
                                                        DoNotLog doNotLog, AttributesHashes hashes,
                                                        IncludeProps includeProps, Compress compress) override;
  KOpResultGetFile::Ptr GetFile(int64_t offset, int64_t length, Compress compress) override;
  KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                         const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                         Compress compress, HashMode hashMode, SeekZero seekZero) override;
  KOpResult::Ptr PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset, int64_t rangeLength,
                           Truncate truncate, const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize,
                           Final final, Compress compress, HashMode hashMode, SeekZero seekZero) override;
  KOpResult::Ptr MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset, int64_t rangeLength,
                              Truncate truncate, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                              Compress compress, HashMode hashMode, SeekZero seekZero) override;
  KOpResult::Ptr RemoveFile() override;
  KOpResultHashFile::Ptr HashFile(int64_t length, Compress compress, RetryCallback retry,
                                  ClientUsedCallback clientUsed) override;
  KOpResult::Ptr TruncateFile(int64_t length) override;
  KOpResult::Ptr CloseFile() override;
  KOpResult::Ptr Rename(const std::string& newPath) override;
  KOpResult::Ptr MoveFileOver(const std::string& newPath) override;
  KOpResult::Ptr CopyFileOver(const std::string& newPath) override;
  KOpResultIsDirectoryWritable::Ptr IsDirectoryWritable() override;
  KOpResult::Ptr MakeDirectoryWritable() override;

  // The refusal of `operation` for the session's own object.
  KEventToOpResult Result(const std::string& operation, const std::string& message) const;

 private:
  KSynthesizeRejectResult mBuilder;
};

class KRejectAllOps : public KFileOps {
 public:
  KRejectAllOps(const std::string& url, const std::string& rawUrl, bool remote, char slash, URLType type,
                int64_t supportedProps, std::shared_ptr<KSyncThrottle> throttle, Copy copy,
                KSynthesizeOpResult::FailureHook hook);

  // Success; nothing registered, no child.
  int32_t Initialize(KShutdownFnList& shutdownList) override { return 0; }
  KOpSysInfo::Ptr GetSysInfo() const override { return mSysInfo; }
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override;
  KOpResult::Ptr InitializeDirectory() override;
  // The given info itself.
  SyncObjectInfo::Ptr FilterInfo(const KSyncConfig& config, const KFileOps& master, const KFileOps& slave,
                                 FilterAction action, Copy copy, SyncObjectInfo::Ptr info) override {
    return info;
  }
  KOpResult::Ptr ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                            KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                            KFileOpSession::SeekZero seekZero) override;

 private:
  std::shared_ptr<KRejectAllOpSysInfo> mSysInfo;
  KSynthesizeRejectResult mBuilder;
};
