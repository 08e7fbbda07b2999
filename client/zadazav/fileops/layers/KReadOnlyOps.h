// The read-only layer: whatever only reads passes to the wrapped endpoint
// unchanged; every operation that would change stored data (directory
// creation of either kind included) is refused: nothing is done, the failure
// hook hears of it, and the caller gets a failed result (status -1, do not
// retry) carrying the refusal event 280003.
#pragma once
#include <memory>
#include <string>

#include "zadazav/fileops/layers/KDelegateOps.h"

class KSynthesizeReadOnlyResult : public KSynthesizeOpResult {
 public:
  explicit KSynthesizeReadOnlyResult(FailureHook hook) : KSynthesizeOpResult(std::move(hook)) {}
  KSynthesizeReadOnlyResult(const KSynthesizeReadOnlyResult& other) = default;

  // Event 280003 with the path and the operation name (the message is not
  // put in); an empty event when the dictionary lacks 280000.
  std::shared_ptr<KEvent> CreateEvent(const std::string& operation, const std::string& path,
                                      const std::string& message) const override;
};

class KReadOnlyOpSession : public KDelegateOpSession {
 public:
  KReadOnlyOpSession(KFileOpSession::Ptr wrapped, const KSynthesizeReadOnlyResult& builder)
      : KDelegateOpSession(std::move(wrapped)), mBuilder(builder) {}
  KReadOnlyOpSession(const KReadOnlyOpSession& other) = default;

  KOpResult::Ptr CreateSoftLink(const std::string& target) override;
  KOpResult::Ptr CreateHardLink(const std::string& target) override;
  KOpResult::Ptr RemoveLink() override;
  KOpResult::Ptr SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) override;
  KOpResultCreateDirectory::Ptr CreateDirectory(SyncObjectInfo::Ptr info) override;
  KOpResultCreateDirectory::Ptr CreateOneDirectory() override;
  KOpResult::Ptr RemoveDirectory() override;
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
  KOpResult::Ptr TruncateFile(int64_t length) override;
  KOpResult::Ptr Rename(const std::string& newPath) override;
  KOpResult::Ptr MoveFileOver(const std::string& newPath) override;
  KOpResult::Ptr CopyFileOver(const std::string& newPath) override;
  KOpResult::Ptr MakeDirectoryWritable() override;

  // The refusal of `operation` for the session's own object.
  KEventToOpResult Result(const std::string& operation, const std::string& message) const;

 private:
  KSynthesizeReadOnlyResult mBuilder;
};

class KReadOnlyOps : public KDelegateOps {
 public:
  KReadOnlyOps(KFileOps::Ptr wrapped, KSynthesizeOpResult::FailureHook hook)
      : KDelegateOps(std::move(wrapped)), mBuilder(std::move(hook)) {}

  // The wrapped endpoint's session behind a read-only session; null when the
  // wrapped endpoint makes none.
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override;
  // Refused, whether or not the root exists.
  KOpResult::Ptr InitializeDirectory() override;

 private:
  KSynthesizeReadOnlyResult mBuilder;
};
