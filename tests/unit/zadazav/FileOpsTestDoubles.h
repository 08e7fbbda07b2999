// Test doubles of the file-operation interface: a scripted in-memory back end
// whose sessions record every call with its arguments and hand back results
// the test can recognise by identity.
#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "zadazav/fileops/KFileOps.h"

namespace fileopstest {

// The run's shutdown list is only handed on by the code under test, never
// used: tests pass a reference to this stand-in storage.
inline KShutdownFnList& NoShutdownList() {
  alignas(64) static unsigned char storage[256] = {};
  return *reinterpret_cast<KShutdownFnList*>(storage);
}

inline std::shared_ptr<KEvent> AnEvent() { return std::make_shared<KEvent>(); }

inline SyncObjectInfo::Ptr FileInfo(const std::string& path, int64_t size = 0) {
  struct stat st = {};
  st.st_mode = S_IFREG | 0644;
  st.st_size = size;
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), ""));
}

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
  bool GetCanonicalPath(const std::string& path, std::string* out) const override {
    if (out) *out = "/canon/" + path;
    return true;
  }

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

  KOpResult::Ptr CreateSoftLink(const std::string& target) override { return Plain("CreateSoftLink(" + target + ")"); }
  KOpResult::Ptr CreateHardLink(const std::string& target) override { return Plain("CreateHardLink(" + target + ")"); }
  KOpResult::Ptr RemoveLink() override { return Plain("RemoveLink()"); }
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk a, DoNotLog b, AttributesHashes c, IncludeProps d,
                                           Compress e) override {
    Log("GetAttributes(" + Flags({a, b, c, d, e}) + ")");
    KOpResultGetAttribute::Ptr r =
        mAttributes ? mAttributes()
                    : std::make_shared<KOpResultGetAttribute>(true, 0, OP_RETRY_NONE, mSyncObjectInfo, nullptr);
    return Keep(r);
  }
  KOpResult::Ptr SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) override {
    return Plain("SetAttributes(" + std::to_string(mask) + "," + Path(info) + ")");
  }
  KOpResultCreateDirectory::Ptr CreateDirectory(SyncObjectInfo::Ptr info) override {
    Log("CreateDirectory(" + Path(info) + ")");
    return Keep(std::make_shared<KOpResultCreateDirectory>(true, 0, OP_RETRY_NONE, true, nullptr));
  }
  KOpResultCreateDirectory::Ptr CreateOneDirectory() override {
    Log("CreateOneDirectory()");
    return Keep(std::make_shared<KOpResultCreateDirectory>(true, 0, OP_RETRY_NONE, false, nullptr));
  }
  KOpResult::Ptr RemoveDirectory() override { return Plain("RemoveDirectory()"); }
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback callback, NotFoundOk a, DoNotLog b,
                                                        AttributesHashes c, IncludeProps d, Compress e) override {
    Log("GetDirectoryListing(" + Flags({a, b, c, d, e}) + ")");
    for (const auto& entry : mEntries) {
      if (callback) callback(entry.first, entry.second);
    }
    return Keep(std::make_shared<KOpResultGetDirectoryListing>(true, 0, OP_RETRY_NONE, nullptr));
  }
  KOpResultGetFile::Ptr GetFile(int64_t offset, int64_t length, Compress compress) override {
    Log("GetFile(" + std::to_string(offset) + "," + std::to_string(length) + "," + std::to_string(compress) + ")");
    if (mGetFile) return Keep(mGetFile(offset, length, compress));
    return Keep(std::make_shared<KOpResultGetFile>(true, 0, OP_RETRY_NONE, nullptr, 0, offset, nullptr));
  }
  KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                         const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                         Compress compress, HashMode hashMode, SeekZero seekZero) override {
    Log("PutFile(" + Data(data, length) + "," + std::to_string(offset) + "," + std::to_string(truncate) + "," +
        chunkHash + "," + Path(info) + "," + std::to_string(totalSize) + "," + Flags({final, compress, hashMode}) +
        "," + std::to_string(seekZero.Get()) + ")");
    if (mPutFile) return Keep(mPutFile(offset, length));
    return Keep(std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE));
  }
  KOpResult::Ptr PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset, int64_t rangeLength,
                           Truncate truncate, const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize,
                           Final final, Compress compress, HashMode hashMode, SeekZero seekZero) override {
    return Plain("PatchFile(" + Data(patch, patchLength) + "," + std::to_string(offset) + "," +
                 std::to_string(rangeLength) + "," + std::to_string(truncate) + "," + chunkHash + "," + Path(info) +
                 "," + std::to_string(totalSize) + "," + Flags({final, compress, hashMode}) + "," +
                 std::to_string(seekZero.Get()) + ")");
  }
  KOpResult::Ptr MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset, int64_t rangeLength,
                              Truncate truncate, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                              Compress compress, HashMode hashMode, SeekZero seekZero) override {
    std::string text = "MultiPutFile(";
    for (const KOpPutExtent& e : extents)
      text += Data(e.GetBuffer(), e.GetBufferLength()) + "@" + std::to_string(e.GetOffset()) + ";";
    return Plain(text + "," + std::to_string(startOffset) + "," + std::to_string(rangeLength) + "," +
                 std::to_string(truncate) + "," + Path(info) + "," + std::to_string(totalSize) + "," +
                 Flags({final, compress, hashMode}) + "," + std::to_string(seekZero.Get()) + ")");
  }
  KOpResult::Ptr RemoveFile() override { return Plain("RemoveFile()"); }
  KOpResultHashFile::Ptr HashFile(int64_t length, Compress compress, RetryCallback retry,
                                  ClientUsedCallback clientUsed) override {
    Log("HashFile(" + std::to_string(length) + "," + std::to_string(compress) + ")");
    // Proves the callbacks came through.
    if (retry) retry(*mSyncObjectInfo, KOpResult(true, 0, OP_RETRY_NONE), 7);
    if (clientUsed) clientUsed(reinterpret_cast<const unsigned char*>("abc"), 3, 11, TRUNCATE_OFF, 3, FINAL_ON);
    return Keep(std::make_shared<KOpResultHashFile>("00", 1, nullptr));
  }
  KOpResult::Ptr TruncateFile(int64_t length) override { return Plain("TruncateFile(" + std::to_string(length) + ")"); }
  KOpResult::Ptr CloseFile() override { return Plain("CloseFile()"); }
  KOpResult::Ptr Rename(const std::string& newPath) override { return Plain("Rename(" + newPath + ")"); }
  KOpResultIsDirectoryWritable::Ptr IsDirectoryWritable() override {
    Log("IsDirectoryWritable()");
    return Keep(std::make_shared<KOpResultIsDirectoryWritable>(true, 0, OP_RETRY_NONE, true, nullptr));
  }
  KOpResult::Ptr MakeDirectoryWritable() override { return Plain("MakeDirectoryWritable()"); }

 private:
  void Log(const std::string& call) { mLog->calls.push_back(call); }
  template <class R>
  std::shared_ptr<R> Keep(std::shared_ptr<R> result) {
    mLast = result;
    return result;
  }
  KOpResult::Ptr Plain(const std::string& call) {
    Log(call);
    return Keep(std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE));
  }
  static std::string Path(const SyncObjectInfo::Ptr& info) { return info ? info->GetPath() : "-"; }
  static std::string Data(const unsigned char* data, int64_t length) {
    return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)) : "null";
  }
  static std::string Flags(std::initializer_list<int> flags) {
    std::string text;
    for (int f : flags) text += std::to_string(f);
    return text;
  }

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

  int32_t Initialize(KShutdownFnList& list) override {
    mLog->calls.push_back("Initialize");
    return mInitializeAnswer;
  }
  KOpSysInfo::Ptr GetSysInfo() const override { return mSysInfo; }
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override {
    mLastSession = std::make_shared<FakeSession>(info, mLog);
    if (mScript) mScript(*mLastSession);
    return mLastSession;
  }
  KOpResult::Ptr InitializeDirectory() override {
    mLog->calls.push_back("InitializeDirectory");
    return mInitializeDirectoryAnswer;
  }
  SyncObjectInfo::Ptr FilterInfo(const KSyncConfig&, const KFileOps& master, const KFileOps& slave, FilterAction action,
                                 Copy copy, SyncObjectInfo::Ptr info) override {
    mLog->calls.push_back("FilterInfo(" + std::to_string(action) + "," + std::to_string(copy) + "," +
                          (info ? info->GetPath() : "-") + ")");
    return mFiltered;
  }
  bool GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length) override {
    mLog->calls.push_back("GetInexpensiveHash(" + std::to_string(length) + ")");
    return true;
  }
  KOpResult::Ptr ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                            KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                            KFileOpSession::SeekZero seekZero) override {
    mLog->calls.push_back("ClientUsed(" + std::to_string(length) + "," + std::to_string(offset) + "," +
                          std::to_string(truncate) + "," + std::to_string(totalSize) + "," + std::to_string(final) +
                          "," + std::to_string(seekZero.Get()) + ")");
    return ClientUsedNotSparse(data, length, offset, truncate, totalSize, final);
  }
};

// A reference the endpoint tests can pass where a configuration is expected;
// the code under test only hands it on.
inline const KSyncConfig& NoConfig() {
  alignas(64) static unsigned char storage[64] = {};
  return *reinterpret_cast<const KSyncConfig*>(storage);
}

}  // namespace fileopstest
