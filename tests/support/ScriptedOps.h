// The scripted back end: a test double of the file-operation interface whose
// sessions record every call with its arguments ("Name(arguments)", in order,
// in one log shared by the endpoint's sessions) and hand back results the
// test can recognise by identity (each session keeps its last in mLast). A
// few operations answer what the test scripts. Used by the tests of layers,
// the stack builder and callers of the interface.
//
// Threading: one test thread (the log is not locked). Secrets: none.
#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "zadazav/fileops/KFileOps.h"

namespace testsupport {

// The run's shutdown list is only handed on by the code under test, never
// used: tests pass a reference to this stand-in storage.
KShutdownFnList& NoShutdownList();

// A new empty event, for results that must carry one.
std::shared_ptr<KEvent> AnEvent();

// The info of a regular file `path` (relative) of `size` bytes, mode 0644.
SyncObjectInfo::Ptr FileInfo(const std::string& path, int64_t size = 0);

// Everything the scripted back end was asked, in order.
struct CallLog {
  std::vector<std::string> calls;
  std::string Last() const { return calls.empty() ? std::string() : calls.back(); }
};

class FakeSysInfo : public KOpSysInfo {
 public:
  FakeSysInfo(const std::string& url, const std::string& rawUrl, int64_t props = 0x17)
      : KOpSysInfo(url, rawUrl), mProps(props) {}
  bool IsRemoteNetworkFileStore() const override { return true; }
  char GetSlashChar() const override { return '/'; }
  URLType GetType() const override { return URL_TYPE_WEBDAV; }
  int64_t GetSupportedProps() const override { return mProps; }
  // "/canon/" + path.
  bool GetCanonicalPath(const std::string& path, std::string* out) const override;

 private:
  int64_t mProps;
};

// A session over the scripted back end.  Every operation appends
// "Name(arguments)" to the log and answers a new result that it also keeps
// in mLast; the scripts below change the answers of a few operations.
class FakeSession : public KFileOpSession {
 public:
  FakeSession(SyncObjectInfo::Ptr info, std::shared_ptr<CallLog> log)
      : KFileOpSession(std::move(info), nullptr), mLog(std::move(log)) {}

  // Scripts.
  std::function<KOpResultGetAttribute::Ptr()> mAttributes;
  std::vector<std::pair<std::string, SyncObjectInfo::Ptr>> mEntries;
  std::function<KOpResultGetFile::Ptr(int64_t offset, int64_t length, Compress)> mGetFile;
  std::function<KOpResult::Ptr(int64_t offset, int64_t length)> mPutFile;

  KOpResult::Ptr mLast;

  KOpResult::Ptr CreateSoftLink(const std::string& target) override;
  KOpResult::Ptr CreateHardLink(const std::string& target) override;
  KOpResult::Ptr RemoveLink() override;
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk a, DoNotLog b, AttributesHashes c, IncludeProps d,
                                           Compress e) override;
  KOpResult::Ptr SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) override;
  KOpResultCreateDirectory::Ptr CreateDirectory(SyncObjectInfo::Ptr info) override;
  KOpResultCreateDirectory::Ptr CreateOneDirectory() override;
  KOpResult::Ptr RemoveDirectory() override;
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk a, DoNotLog b,
                                                        AttributesHashes c, IncludeProps d, Compress e) override;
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
  void Log(const std::string& call);
  template <class R>
  std::shared_ptr<R> Keep(std::shared_ptr<R> result) {
    mLast = result;
    return result;
  }
  KOpResult::Ptr Plain(const std::string& call);

  std::shared_ptr<CallLog> mLog;
};

// The scripted back end: sessions are FakeSessions sharing one log.
class FakeOps : public KFileOps {
 public:
  FakeOps(const std::string& url, const std::string& rawUrl, Copy copy, int64_t props = 0x17)
      : KFileOps(url, rawUrl, nullptr, copy),
        mLog(std::make_shared<CallLog>()),
        mSysInfo(std::make_shared<FakeSysInfo>(url, rawUrl, props)) {}

  std::shared_ptr<CallLog> mLog;
  std::shared_ptr<FakeSysInfo> mSysInfo;
  int32_t mInitializeAnswer = 0;
  std::shared_ptr<FakeSession> mLastSession;
  // Called on every new session before it is handed out.
  std::function<void(FakeSession&)> mScript;
  KOpResult::Ptr mInitializeDirectoryAnswer = std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
  SyncObjectInfo::Ptr mFiltered =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "filtered");

  int32_t Initialize(KShutdownFnList& list) override;
  KOpSysInfo::Ptr GetSysInfo() const override { return mSysInfo; }
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override;
  KOpResult::Ptr InitializeDirectory() override;
  SyncObjectInfo::Ptr FilterInfo(const KSyncConfig&, const KFileOps& master, const KFileOps& slave, FilterAction action,
                                 Copy copy, SyncObjectInfo::Ptr info) override;
  bool GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length) override;
  KOpResult::Ptr ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                            KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                            KFileOpSession::SeekZero seekZero) override;
};

// A reference the endpoint tests can pass where a configuration is expected;
// the code under test only hands it on.
const KSyncConfig& NoConfig();

}  // namespace testsupport
