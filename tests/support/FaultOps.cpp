#include "support/FaultOps.h"

#include <cstdlib>

#include "KCommandFramework/events/KEvent.h"

namespace testsupport {

namespace {

// The failed result of each result type for a fault.
KOpResult::Ptr Plain(const Fault& f) {
  const KOpResult::Ptr result = std::make_shared<KOpResult>(f.complete, f.status, f.suggest, f.event);
  if (f.linkRefused) result->SetLinkRefused();
  return result;
}
KOpResultGetAttribute::Ptr Attributes(const Fault& f) {
  return std::make_shared<KOpResultGetAttribute>(f.complete, f.status, f.suggest, nullptr, f.event);
}
KOpResultGetDirectoryListing::Ptr Listing(const Fault& f) {
  return std::make_shared<KOpResultGetDirectoryListing>(f.complete, f.status, f.suggest, f.event);
}
KOpResultGetFile::Ptr Data(const Fault& f, int64_t offset) {
  return std::make_shared<KOpResultGetFile>(f.complete, f.status, f.suggest, nullptr, 0, offset, f.event);
}
KOpResultHashFile::Ptr Hash(const Fault& f) {
  return std::make_shared<KOpResultHashFile>(nullptr, f.suggest, f.event ? f.event : std::make_shared<KEvent>());
}
KOpResultCreateDirectory::Ptr Directory(const Fault& f) {
  return std::make_shared<KOpResultCreateDirectory>(f.complete, f.status, f.suggest, false, f.event);
}
KOpResultIsDirectoryWritable::Ptr Writable(const Fault& f) {
  return std::make_shared<KOpResultIsDirectoryWritable>(f.complete, f.status, f.suggest, false, f.event);
}

}  // namespace

const char* FaultOpName(FaultOp op) {
  switch (op) {
    case FaultOp::InitializeDirectory: return "InitializeDirectory";
    case FaultOp::CreateSoftLink: return "CreateSoftLink";
    case FaultOp::CreateHardLink: return "CreateHardLink";
    case FaultOp::RemoveLink: return "RemoveLink";
    case FaultOp::GetAttributes: return "GetAttributes";
    case FaultOp::SetAttributes: return "SetAttributes";
    case FaultOp::CreateDirectory: return "CreateDirectory";
    case FaultOp::CreateOneDirectory: return "CreateOneDirectory";
    case FaultOp::RemoveDirectory: return "RemoveDirectory";
    case FaultOp::GetDirectoryListing: return "GetDirectoryListing";
    case FaultOp::GetFile: return "GetFile";
    case FaultOp::PutFile: return "PutFile";
    case FaultOp::PatchFile: return "PatchFile";
    case FaultOp::MultiPutFile: return "MultiPutFile";
    case FaultOp::RemoveFile: return "RemoveFile";
    case FaultOp::HashFile: return "HashFile";
    case FaultOp::TruncateFile: return "TruncateFile";
    case FaultOp::CloseFile: return "CloseFile";
    case FaultOp::Rename: return "Rename";
    case FaultOp::MoveFileOver: return "MoveFileOver";
    case FaultOp::CopyFileOver: return "CopyFileOver";
    case FaultOp::IsDirectoryWritable: return "IsDirectoryWritable";
    case FaultOp::MakeDirectoryWritable: return "MakeDirectoryWritable";
    case FaultOp::CreateSession: return "CreateSession";
  }
  return "?";
}

// ---- the plan ------------------------------------------------------------------

void FaultPlan::FailNth(FaultOp op, int nth, const Fault& fault, int times) {
  if (nth < 1 || times < 1) return;
  std::lock_guard<std::mutex> lock(mMutex);
  mRules.push_back(Rule{op, nth, nth + times - 1, fault});
}

bool FaultPlan::Next(FaultOp op, Fault* fault) {
  std::lock_guard<std::mutex> lock(mMutex);
  const int call = ++mCalls[op];
  for (const Rule& rule : mRules) {
    if (rule.op == op && call >= rule.first && call <= rule.last) {
      ++mFailures[op];
      *fault = rule.fault;
      return true;
    }
  }
  return false;
}

int FaultPlan::Calls(FaultOp op) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCalls.find(op);
  return it == mCalls.end() ? 0 : it->second;
}

int FaultPlan::Failures(FaultOp op) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mFailures.find(op);
  return it == mFailures.end() ? 0 : it->second;
}

void FaultPlan::Clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mRules.clear();
  mCalls.clear();
  mFailures.clear();
}

// ---- the endpoint ----------------------------------------------------------------

FaultOps::FaultOps(KFileOps::Ptr wrapped) : KDelegateOps(std::move(wrapped)), mPlan(std::make_shared<FaultPlan>()) {}

KFileOpSession::Ptr FaultOps::CreateSession(SyncObjectInfo::Ptr info) {
  Fault refused;
  if (mPlan->Next(FaultOp::CreateSession, &refused)) return nullptr;
  KFileOpSession::Ptr wrapped = mWrapped->CreateSession(info);
  if (!wrapped) return wrapped;
  return std::make_shared<FaultOpSession>(wrapped, mPlan);
}

KOpResult::Ptr FaultOps::InitializeDirectory() {
  Fault fault;
  if (mPlan->Next(FaultOp::InitializeDirectory, &fault)) return Plain(fault);
  return KDelegateOps::InitializeDirectory();
}

// ---- the sessions ------------------------------------------------------------------

// Answers the fault planted on this call of `op`, or passes the call on.
#define FAULT_OR_PASS(op, failed, passed)       \
  do {                                          \
    Fault fault;                                \
    if (mPlan->Next(op, &fault)) return failed; \
    return passed;                              \
  } while (0)

KOpResult::Ptr FaultOpSession::CreateSoftLink(const std::string& target) {
  FAULT_OR_PASS(FaultOp::CreateSoftLink, Plain(fault), KDelegateOpSession::CreateSoftLink(target));
}

KOpResult::Ptr FaultOpSession::CreateHardLink(const std::string& target) {
  FAULT_OR_PASS(FaultOp::CreateHardLink, Plain(fault), KDelegateOpSession::CreateHardLink(target));
}

KOpResult::Ptr FaultOpSession::RemoveLink() {
  FAULT_OR_PASS(FaultOp::RemoveLink, Plain(fault), KDelegateOpSession::RemoveLink());
}

KOpResultGetAttribute::Ptr FaultOpSession::GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog,
                                                         AttributesHashes hashes, IncludeProps includeProps,
                                                         Compress compress) {
  FAULT_OR_PASS(FaultOp::GetAttributes, Attributes(fault),
                KDelegateOpSession::GetAttributes(notFoundOk, doNotLog, hashes, includeProps, compress));
}

KOpResult::Ptr FaultOpSession::SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) {
  FAULT_OR_PASS(FaultOp::SetAttributes, Plain(fault), KDelegateOpSession::SetAttributes(mask, info));
}

KOpResultCreateDirectory::Ptr FaultOpSession::CreateDirectory(SyncObjectInfo::Ptr info) {
  FAULT_OR_PASS(FaultOp::CreateDirectory, Directory(fault), KDelegateOpSession::CreateDirectory(info));
}

KOpResultCreateDirectory::Ptr FaultOpSession::CreateOneDirectory() {
  FAULT_OR_PASS(FaultOp::CreateOneDirectory, Directory(fault), KDelegateOpSession::CreateOneDirectory());
}

KOpResult::Ptr FaultOpSession::RemoveDirectory() {
  FAULT_OR_PASS(FaultOp::RemoveDirectory, Plain(fault), KDelegateOpSession::RemoveDirectory());
}

KOpResultGetDirectoryListing::Ptr FaultOpSession::GetDirectoryListing(ListingCallback callback, NotFoundOk notFoundOk,
                                                                      DoNotLog doNotLog, AttributesHashes hashes,
                                                                      IncludeProps includeProps, Compress compress) {
  FAULT_OR_PASS(FaultOp::GetDirectoryListing, Listing(fault),
                KDelegateOpSession::GetDirectoryListing(callback, notFoundOk, doNotLog, hashes, includeProps,
                                                        compress));
}

KOpResultGetFile::Ptr FaultOpSession::GetFile(int64_t offset, int64_t length, Compress compress) {
  FAULT_OR_PASS(FaultOp::GetFile, Data(fault, offset), KDelegateOpSession::GetFile(offset, length, compress));
}

KOpResult::Ptr FaultOpSession::PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                                       const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize,
                                       Final final, Compress compress, HashMode hashMode, SeekZero seekZero) {
  FAULT_OR_PASS(FaultOp::PutFile, Plain(fault),
                KDelegateOpSession::PutFile(data, length, offset, truncate, chunkHash, info, totalSize, final,
                                            compress, hashMode, seekZero));
}

KOpResult::Ptr FaultOpSession::PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset,
                                         int64_t rangeLength, Truncate truncate, const std::string& chunkHash,
                                         SyncObjectInfo::Ptr info, int64_t totalSize, Final final, Compress compress,
                                         HashMode hashMode, SeekZero seekZero) {
  FAULT_OR_PASS(FaultOp::PatchFile, Plain(fault),
                KDelegateOpSession::PatchFile(patch, patchLength, offset, rangeLength, truncate, chunkHash, info,
                                              totalSize, final, compress, hashMode, seekZero));
}

KOpResult::Ptr FaultOpSession::MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset,
                                            int64_t rangeLength, Truncate truncate, SyncObjectInfo::Ptr info,
                                            int64_t totalSize, Final final, Compress compress, HashMode hashMode,
                                            SeekZero seekZero) {
  FAULT_OR_PASS(FaultOp::MultiPutFile, Plain(fault),
                KDelegateOpSession::MultiPutFile(extents, startOffset, rangeLength, truncate, info, totalSize, final,
                                                 compress, hashMode, seekZero));
}

KOpResult::Ptr FaultOpSession::RemoveFile() {
  FAULT_OR_PASS(FaultOp::RemoveFile, Plain(fault), KDelegateOpSession::RemoveFile());
}

KOpResultHashFile::Ptr FaultOpSession::HashFile(int64_t length, Compress compress, RetryCallback retry,
                                                ClientUsedCallback clientUsed) {
  FAULT_OR_PASS(FaultOp::HashFile, Hash(fault), KDelegateOpSession::HashFile(length, compress, retry, clientUsed));
}

KOpResult::Ptr FaultOpSession::TruncateFile(int64_t length) {
  FAULT_OR_PASS(FaultOp::TruncateFile, Plain(fault), KDelegateOpSession::TruncateFile(length));
}

KOpResult::Ptr FaultOpSession::CloseFile() {
  FAULT_OR_PASS(FaultOp::CloseFile, Plain(fault), KDelegateOpSession::CloseFile());
}

KOpResult::Ptr FaultOpSession::Rename(const std::string& newPath) {
  FAULT_OR_PASS(FaultOp::Rename, Plain(fault), KDelegateOpSession::Rename(newPath));
}

KOpResult::Ptr FaultOpSession::MoveFileOver(const std::string& newPath) {
  FAULT_OR_PASS(FaultOp::MoveFileOver, Plain(fault), KDelegateOpSession::MoveFileOver(newPath));
}

KOpResult::Ptr FaultOpSession::CopyFileOver(const std::string& newPath) {
  FAULT_OR_PASS(FaultOp::CopyFileOver, Plain(fault), KDelegateOpSession::CopyFileOver(newPath));
}

KOpResultIsDirectoryWritable::Ptr FaultOpSession::IsDirectoryWritable() {
  FAULT_OR_PASS(FaultOp::IsDirectoryWritable, Writable(fault), KDelegateOpSession::IsDirectoryWritable());
}

KOpResult::Ptr FaultOpSession::MakeDirectoryWritable() {
  FAULT_OR_PASS(FaultOp::MakeDirectoryWritable, Plain(fault), KDelegateOpSession::MakeDirectoryWritable());
}

#undef FAULT_OR_PASS

// ---- attempt scripts ----------------------------------------------------------------

namespace {

struct Entry {
  enum Kind { OK, FAIL, BARE, NO_SESSION } kind = OK;
  KOpRetrySuggest suggest = OP_RETRY_NONE;
};

bool IsCount(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool ParseEntry(const std::string& text, Entry* out) {
  if (text == "ok" || text == "nosession") {
    out->kind = text == "ok" ? Entry::OK : Entry::NO_SESSION;
    return true;
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos || !IsCount(text.substr(colon + 1))) return false;
  const std::string kind = text.substr(0, colon);
  if (kind != "fail" && kind != "bare") return false;
  out->kind = kind == "fail" ? Entry::FAIL : Entry::BARE;
  out->suggest = static_cast<KOpRetrySuggest>(std::atoi(text.c_str() + colon + 1));
  return true;
}

}  // namespace

bool PlantAttempts(FaultOps& ops, const std::string& script, const std::vector<FaultOp>& calls,
                   const std::shared_ptr<KEvent>& event) {
  std::vector<Entry> entries;
  size_t start = 0;
  while (start <= script.size()) {
    size_t comma = script.find(',', start);
    if (comma == std::string::npos) comma = script.size();
    std::string text = script.substr(start, comma - start);
    long times = 1;
    const size_t star = text.find('*');
    if (star != std::string::npos) {
      if (!IsCount(text.substr(star + 1))) return false;
      times = std::atol(text.c_str() + star + 1);
      text.resize(star);
    }
    Entry entry;
    if (!ParseEntry(text, &entry)) return false;
    entries.insert(entries.end(), static_cast<size_t>(times), entry);
    start = comma + 1;
  }
  int session = 0, call = 0;
  for (const Entry& entry : entries) {
    ++session;
    Fault fault;
    if (entry.kind == Entry::NO_SESSION) {
      ops.FailNth(FaultOp::CreateSession, session, fault);
      continue;
    }
    ++call;
    if (entry.kind == Entry::OK) continue;
    fault.suggest = entry.suggest;
    if (entry.kind == Entry::FAIL) fault.event = event;
    for (FaultOp op : calls) ops.FailNth(op, call, fault);
  }
  return true;
}

}  // namespace testsupport

