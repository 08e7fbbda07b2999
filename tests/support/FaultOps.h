// The fault-injecting layer: a delegate layer (KDelegateOps) over any
// endpoint that answers chosen calls with a chosen failure instead of passing
// them on. Tests of retries, copies and reports plant faults like this:
//
//   auto faulty = std::make_shared<testsupport::FaultOps>(endpoint);
//   testsupport::Fault fault;
//   fault.status = EIO;
//   fault.suggest = OP_RETRY;
//   fault.event = someEvent;
//   faulty->FailNth(testsupport::FaultOp::PutFile, 2, fault);     // the 2nd PutFile fails
//   faulty->FailNth(testsupport::FaultOp::GetFile, 1, fault, 3);  // GetFile calls 1 to 3 fail
//   faulty->FailNth(testsupport::FaultOp::CreateSession, 2, fault); // the 2nd session is refused
//
// Calls are counted per operation across the endpoint and every session it
// made, from 1; a failed call does not reach the wrapped endpoint. The failed
// result has the operation's own result type with the fault's completion,
// status, retry suggestion and event, and an empty payload (no data, no
// info, not writable, "did not exist"); a HashFile fault always fails (status
// -1, the type's rule) and carries an empty event when the fault has none.
//
// Threading: faults may be planted and counts read while other threads call
// operations (one lock). Secrets: none.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zadazav/fileops/layers/KDelegateOps.h"

namespace testsupport {

// The operations a fault can be planted on: the endpoint's root
// initialisation and every session operation.
enum class FaultOp {
  InitializeDirectory,
  CreateSoftLink,
  CreateHardLink,
  RemoveLink,
  GetAttributes,
  SetAttributes,
  CreateDirectory,
  CreateOneDirectory,
  RemoveDirectory,
  GetDirectoryListing,
  GetFile,
  PutFile,
  PatchFile,
  MultiPutFile,
  RemoveFile,
  HashFile,
  TruncateFile,
  CloseFile,
  Rename,
  MoveFileOver,
  CopyFileOver,
  IsDirectoryWritable,
  MakeDirectoryWritable,
  // The endpoint's CreateSession: a planted fault makes it answer null.
  CreateSession,
};

// The operation's name ("PutFile"), for messages.
const char* FaultOpName(FaultOp op);

// What a planted fault answers.
struct Fault {
  int32_t status = -1;
  KOpRetrySuggest suggest = OP_RETRY;
  std::shared_ptr<KEvent> event;  // may be null
  bool complete = true;
  // The result says the link will never be made (KOpResult::GetLinkRefused).
  bool linkRefused = false;
};

// The planted faults and the call counts, shared by the layer and its
// sessions.
class FaultPlan {
 public:
  // Calls nth .. nth + times - 1 of `op` answer `fault` (nth counts from 1).
  void FailNth(FaultOp op, int nth, const Fault& fault, int times = 1);
  // Counts the call of `op`; true with the fault it must answer, if any.
  bool Next(FaultOp op, Fault* fault);
  int Calls(FaultOp op) const;
  int Failures(FaultOp op) const;
  // Forgets the planted faults and the counts.
  void Clear();

 private:
  struct Rule {
    FaultOp op;
    int first;
    int last;
    Fault fault;
  };
  mutable std::mutex mMutex;
  std::vector<Rule> mRules;
  std::map<FaultOp, int> mCalls;
  std::map<FaultOp, int> mFailures;
};

class FaultOps : public KDelegateOps {
 public:
  typedef std::shared_ptr<FaultOps> Ptr;

  explicit FaultOps(KFileOps::Ptr wrapped);

  void FailNth(FaultOp op, int nth, const Fault& fault, int times = 1) { mPlan->FailNth(op, nth, fault, times); }
  // How often `op` was called (failed or passed on) and how often it failed.
  int Calls(FaultOp op) const { return mPlan->Calls(op); }
  int Failures(FaultOp op) const { return mPlan->Failures(op); }
  void Clear() { mPlan->Clear(); }

  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override;
  KOpResult::Ptr InitializeDirectory() override;

 private:
  std::shared_ptr<FaultPlan> mPlan;
};

// Plants an attempt script on `ops`: one entry per session the endpoint
// makes, each attempt making one call of the primitive's operation (any of
// `calls`, at the same count). Entries: "ok" (passed on), "fail:S" (status
// -1, suggestion S, carrying `event`), "bare:S" (the same without an event),
// "nosession" (CreateSession answers null); "X*N" repeats an entry. Sessions
// after the script pass. False, with nothing planted, on a malformed script.
bool PlantAttempts(FaultOps& ops, const std::string& script, const std::vector<FaultOp>& calls,
                   const std::shared_ptr<KEvent>& event);

class FaultOpSession : public KDelegateOpSession {
 public:
  FaultOpSession(KFileOpSession::Ptr wrapped, std::shared_ptr<FaultPlan> plan)
      : KDelegateOpSession(std::move(wrapped)), mPlan(std::move(plan)) {}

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

 private:
  std::shared_ptr<FaultPlan> mPlan;
};

}  // namespace testsupport
