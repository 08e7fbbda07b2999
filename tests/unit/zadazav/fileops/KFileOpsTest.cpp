// The endpoint and session interfaces: URL kinds and texts, sides and copies,
// and the default operations (CreateOneDirectory, MultiPutFile, the hash over
// GetFile).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <typeindex>

#include "support/ScriptedOps.h"
#include "support/EventCapture.h"
#include "support/DesireRecorder.h"
#include "platform/text/KTextUtilities.h"

using namespace testsupport;

namespace {

// ---- interfaces ------------------------------------------------------------------

TEST(FileOpsInterface, DetermineURLType) {
  struct Case {
    std::string url;
    URLType type;
    std::string out;
  } cases[] = {
      {"HTTPS://Host/x", URL_TYPE_WEBDAV, "HTTPS://Host/x"},
      {"http://h/", URL_TYPE_WEBDAV, "http://h/"},
      {"file:///tmp/a", URL_TYPE_FILE, "/tmp/a"},
      {"FILE:///", URL_TYPE_FILE, "/"},
      {"file://host/tmp/a", URL_TYPE_LOCAL, "file://host/tmp/a"},
      {"vmdk://x", URL_TYPE_VMDK, "vmdk://x"},
      {"vhd://x", URL_TYPE_VHD, "vhd://x"},
      {"VHDX://x", URL_TYPE_VHDX, "VHDX://x"},
      {"", URL_TYPE_LOCAL, ""},
      // Meant as web URLs, never local folders: the reader refuses them.
      {"http:/", URL_TYPE_WEBDAV, "http:/"},
      {"http//h/x/", URL_TYPE_WEBDAV, "http//h/x/"},
      {"HTTP:h/x/", URL_TYPE_WEBDAV, "HTTP:h/x/"},
      {" http://h/x/", URL_TYPE_WEBDAV, " http://h/x/"},
      {"http/h/x", URL_TYPE_LOCAL, "http/h/x"},
      {"httpx://h/x", URL_TYPE_LOCAL, "httpx://h/x"},
      {"/data/src", URL_TYPE_LOCAL, "/data/src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string out = "unchanged";
    EXPECT_EQ(KFileOps::DetermineURLType(c.url, &out), c.type);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(KFileOps::DetermineURLType(c.url, nullptr), c.type);
  }
  EXPECT_EQ(NormalizeLocalPathOrURI("/a/b"), "/a/b");
  EXPECT_EQ(NormalizeLocalPathOrURI("http://h/a"), "http://h/a");
}

TEST(FileOpsInterface, DisplayURLDropsTheUserInformation) {
  EXPECT_EQ(KFileOpsDisplayURL("https://user:secret@store.example/dav/x"), "https://store.example/dav/x");
  EXPECT_EQ(KFileOpsDisplayURL("http://user@h.example:8080/a"), "http://h.example:8080/a");
  EXPECT_EQ(KFileOpsDisplayURL("https://u:p@h.example"), "https://h.example");
  EXPECT_EQ(KFileOpsDisplayURL("https://u:p@ss@h.example/x"), "https://h.example/x");
  // A password may hold "/", "?" or "#": everything to the last "@" goes,
  // so a path's "@" costs the shown form the text before it.
  EXPECT_EQ(KFileOpsDisplayURL("https://u:pa/ss@h.example/x"), "https://h.example/x");
  EXPECT_EQ(KFileOpsDisplayURL("https://u:pa?ss#@h.example/x"), "https://h.example/x");
  EXPECT_EQ(KFileOpsDisplayURL("https://h.example/a@b"), "https://b");
  EXPECT_EQ(KFileOpsDisplayURL("https://h.example/a"), "https://h.example/a");
  EXPECT_EQ(KFileOpsDisplayURL("/local/a@b"), "/local/a@b");
  EXPECT_EQ(KFileOpsDisplayURL(""), "");
}

TEST(FileOpsInterface, AppendPath) {
  class Backslash : public FakeSysInfo {
   public:
    Backslash() : FakeSysInfo("u", "r") {}
    char GetSlashChar() const override { return '\\'; }
  } info;
  const SyncObjectInfo::PathType rel = SyncObjectInfo::PATH_RELATIVE, loc = SyncObjectInfo::PATH_LOCALIZED_FULL;
  EXPECT_EQ(info.AppendPath(rel, "dir", "a"), "dir/a");
  EXPECT_EQ(info.AppendPath(rel, "dir/", "a"), "dir/a");
  EXPECT_EQ(info.AppendPath(rel, "", "a"), "a");
  EXPECT_EQ(info.AppendPath(rel, "dir", ""), "dir");
  EXPECT_EQ(info.AppendPath(loc, "C:\\d", "a"), "C:\\d\\a");
  EXPECT_EQ(info.AppendPath(loc, "C:\\d\\", "a"), "C:\\d\\a");
  EXPECT_EQ(info.AppendPath(loc, "d/", "a"), "d/\\a");
}

TEST(FileOpsInterface, SideHelpersAndCopies) {
  auto master = std::make_shared<FakeOps>("m", "rm", KFileOps::COPY_MASTER);
  auto slave = std::make_shared<FakeOps>("s", "rs", KFileOps::COPY_SLAVE);
  EXPECT_EQ(&KFileOps::_GetOps(*master, *slave, KFileOps::COPY_MASTER), master.get());
  EXPECT_EQ(&KFileOps::_GetOps(*master, *slave, KFileOps::COPY_SLAVE), slave.get());
  EXPECT_TRUE(KFileOps::_CopyIsReadOnly(KFileOps::COPY_MASTER));
  EXPECT_FALSE(KFileOps::_CopyIsReadOnly(KFileOps::COPY_SLAVE));
  EXPECT_TRUE(KFileOps::_CopyIsReadOnly(KFileOps::COPY_DUMP));
  EXPECT_TRUE(slave->GetDescendsFrom(*master, *slave, KFileOps::COPY_SLAVE));
  EXPECT_FALSE(slave->GetDescendsFrom(*master, *slave, KFileOps::COPY_MASTER));

  // The copy of facts with the permanent error set starts clear.
  master->mSysInfo->SetPermanentErrorOccurred();
  FakeSysInfo copy(*master->mSysInfo);
  EXPECT_TRUE(master->mSysInfo->GetPermanentErrorOccurred());
  EXPECT_FALSE(copy.GetPermanentErrorOccurred());
  EXPECT_EQ(copy.GetRawURL(), "rm");
  // The default addressable paths: the canonical path, the list replaced.
  std::vector<std::string> paths{"old", "older"};
  EXPECT_TRUE(copy.GetAddressablePaths("x", &paths));
  EXPECT_EQ(paths, std::vector<std::string>{"/canon/x"});
  EXPECT_TRUE(copy.GetAddressablePaths("x", nullptr));
}

TEST(FileOpsInterfaceDeathTest, BrokenInvariants) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto ops = std::make_shared<FakeOps>("m", "m", KFileOps::COPY_MASTER);
  EXPECT_DEATH(KFileOps::_GetOps(*ops, *ops, KFileOps::COPY_DUMP), "0");
  EXPECT_DEATH(KFileOps::_CopyIsReadOnly(static_cast<KFileOps::Copy>(3)), "0");
  EXPECT_DEATH(ops->mSysInfo->AppendPath(static_cast<SyncObjectInfo::PathType>(2), "a", "b"), "slash");
}

TEST(FileOpsInterface, SessionCopiesItsObjectInfoDeeply) {
  SyncObjectInfo::Ptr info = std::make_shared<SyncObjectInfo>(
      SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_LOCALIZED_FULL, "/x/y/", SyncObjectProperties::_GetDefault());
  FakeSession session(info, std::make_shared<CallLog>());
  EXPECT_TRUE(session.GetLocalized());
  EXPECT_EQ(session.GetSyncObjectInfo(), info);
  FakeSession copy(session);
  EXPECT_TRUE(copy.GetLocalized());
  EXPECT_NE(copy.GetSyncObjectInfo(), info);
  EXPECT_NE(copy.GetSyncObjectInfo()->GetProperties(), info->GetProperties());
  EXPECT_EQ(copy.GetSyncObjectInfo()->GetPath(), "/x/y/");
  EXPECT_FALSE(FakeSession(FileInfo("a"), std::make_shared<CallLog>()).GetLocalized());
}

TEST(FileOpsInterface, DefaultCreateOneDirectoryCreatesThisDirectory) {
  // A session that keeps the interface's default.
  class Plain : public FakeSession {
   public:
    using FakeSession::FakeSession;
    KOpResultCreateDirectory::Ptr CreateOneDirectory() override { return KFileOpSession::CreateOneDirectory(); }
  };
  auto log = std::make_shared<CallLog>();
  Plain session(FileInfo("d"), log);
  KOpResultCreateDirectory::Ptr r = session.CreateOneDirectory();
  EXPECT_EQ(log->calls, std::vector<std::string>{"CreateDirectory(-)"});
  EXPECT_EQ(r, session.mLast);
}

// ---- the default MultiPutFile ------------------------------------------------------

class MultiPut : public FakeSession {
 public:
  MultiPut(std::shared_ptr<CallLog> log) : FakeSession(FileInfo("f"), std::move(log)) {}
  KOpResult::Ptr MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset, int64_t rangeLength,
                              Truncate truncate, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                              Compress compress, HashMode hashMode, SeekZero seekZero) override {
    return KFileOpSession::MultiPutFile(extents, startOffset, rangeLength, truncate, info, totalSize, final, compress,
                                        hashMode, seekZero);
  }
};

const unsigned char* Bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

TEST(FileOpsInterface, MultiPutFileStopsAtTheFirstFailure) {
  auto log = std::make_shared<CallLog>();
  MultiPut session(log);
  KOpResult::EventPtr failure = AnEvent();
  session.mPutFile = [failure](int64_t offset, int64_t) {
    KSyncItemStats::Ptr stats = std::make_shared<KSyncItemStats>();
    stats->AddStorageChangedPaddedBytes(100 + offset);
    stats->AddStorageUsedBytes(offset == 0 ? 5000 : 3000);
    if (offset == 10) return std::make_shared<KOpResult>(true, 13, OP_RETRY, stats, failure);
    return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE, stats);
  };
  std::vector<KOpPutExtent> extents{KOpPutExtent(0, Bytes("aa"), 2), KOpPutExtent(10, Bytes("bb"), 2),
                                    KOpPutExtent(20, Bytes("cc"), 2)};
  KOpResult::Ptr r =
      session.MultiPutFile(extents, 0, 22, KFileOpSession::TRUNCATE_ON, FileInfo("last"), 22, KFileOpSession::FINAL_ON,
                           KFileOpSession::COMPRESS_OFF, KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero(8));
  EXPECT_EQ(log->calls, (std::vector<std::string>{"PutFile(aa,0,1,,-,22,100,8)", "PutFile(bb,10,0,,-,22,100,8)"}));
  EXPECT_EQ(r->GetStatus(), 13);
  EXPECT_EQ(r->GetRetrySuggest(), OP_RETRY);
  EXPECT_EQ(r->GetEvent(), failure);
  EXPECT_EQ(r->GetStats().GetStorageChangedPaddedBytes(), 210u);
  EXPECT_EQ(r->GetStats().GetStorageUsedBytes(), 5000);  // the largest, not the sum
}

TEST(FileOpsInterface, MultiPutFileTruncatesOnlyAWriteFromTheStart) {
  auto log = std::make_shared<CallLog>();
  MultiPut session(log);
  std::vector<KOpPutExtent> extents{KOpPutExtent(4096, Bytes("aa"), 2), KOpPutExtent(8192, Bytes("bb"), 2)};
  KOpResult::Ptr r = session.MultiPutFile(extents, 4096, 4098, KFileOpSession::TRUNCATE_ON, FileInfo("last"), 9000,
                                          KFileOpSession::FINAL_OFF, KFileOpSession::COMPRESS_ON,
                                          KFileOpSession::HASH_MODE_NONE, KFileOpSession::SeekZero(0));
  EXPECT_EQ(log->calls,
            (std::vector<std::string>{"PutFile(aa,4096,0,,-,9000,011,0)", "PutFile(bb,8192,0,,last,9000,011,0)"}));
  EXPECT_TRUE(r->GetSuccess());
  EXPECT_EQ(r->GetStats().GetStorageUsedBytes(), -1);  // nobody reported any

  log->calls.clear();
  EXPECT_TRUE(session
                  .MultiPutFile({}, 0, 0, KFileOpSession::TRUNCATE_OFF, nullptr, 0, KFileOpSession::FINAL_ON,
                                KFileOpSession::COMPRESS_OFF, KFileOpSession::HASH_MODE_NORMAL,
                                KFileOpSession::SeekZero(0))
                  ->GetSuccess());
  EXPECT_TRUE(log->calls.empty());
}

// ---- HashFileViaGetFile -----------------------------------------------------------

// A file of `size` bytes (byte i is i * 7 mod 251) read through GetFile.
class HashSession : public FakeSession {
 public:
  HashSession(int64_t size, std::shared_ptr<CallLog> log) : FakeSession(FileInfo("h", size), std::move(log)) {
    mContent.resize(static_cast<size_t>(size));
    for (size_t i = 0; i < mContent.size(); ++i) mContent[i] = static_cast<unsigned char>(i * 7 % 251);
    mGetFile = [this](int64_t offset, int64_t length, Compress) {
      const int64_t n = std::max<int64_t>(0, std::min<int64_t>(length, static_cast<int64_t>(mContent.size()) - offset));
      KOpResultGetFile::DataPtr data(new unsigned char[static_cast<size_t>(length) + 10]);
      if (n > 0) std::memcpy(data.get(), mContent.data() + offset, static_cast<size_t>(n));
      auto r = std::make_shared<KOpResultGetFile>(true, 0, OP_RETRY_NONE, data, n, offset, nullptr);
      r->GetStats().AddStorageChangedPaddedBytes(1);
      return r;
    };
  }
  KOpResultHashFile::Ptr HashFile(int64_t length, Compress compress, RetryCallback retry,
                                  ClientUsedCallback clientUsed) override {
    return HashFileViaGetFile(length, compress, retry, clientUsed);
  }
  std::string Sha1(size_t length) const {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(mContent.data(), length, md);
    std::string hex;
    KUtilities::BufferToHexString(md, SHA_DIGEST_LENGTH, hex);
    return hex;
  }
  std::vector<unsigned char> mContent;
};

TEST(FileOpsInterface, HashReadsWholeChunksAndAShortLastOne) {
  const int64_t size = 2 * 1048576 + 524288;
  auto log = std::make_shared<CallLog>();
  HashSession session(size, log);
  KOpResultHashFile::Ptr r = session.HashFile(-1, KFileOpSession::COMPRESS_ON, nullptr, nullptr);
  EXPECT_EQ(log->calls, (std::vector<std::string>{"GetFile(0,1048576,1)", "GetFile(1048576,1048576,1)",
                                                  "GetFile(2097152,524288,1)"}));
  ASSERT_TRUE(r->GetSuccess());
  EXPECT_EQ(r->GetHash(), session.Sha1(size));
  EXPECT_EQ(r->GetHashedLength(), size);
  EXPECT_EQ(r->GetStats().GetStorageChangedPaddedBytes(), 3u);  // every read's statistics summed

  // A shorter length than the file: only that much.
  log->calls.clear();
  r = session.HashFile(1000, KFileOpSession::COMPRESS_OFF, nullptr, nullptr);
  EXPECT_EQ(r->GetHash(), session.Sha1(1000));
  EXPECT_EQ(log->calls, std::vector<std::string>{"GetFile(0,1000,0)"});
}

TEST(FileOpsInterface, HashOfNothingReadsNothing) {
  auto log = std::make_shared<CallLog>();
  HashSession session(100, log);
  KOpResultHashFile::Ptr r = session.HashFile(0, KFileOpSession::COMPRESS_OFF, nullptr, nullptr);
  EXPECT_TRUE(log->calls.empty());
  EXPECT_EQ(r->GetHash(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(r->GetHashedLength(), 0);
}

TEST(FileOpsInterface, HashFailureSuggestion) {
  struct Case {
    const char* name;
    int64_t failAt;
    bool retryCallback;
    KOpRetrySuggest expected;
  } cases[] = {
      {"first chunk, no retry callback", 0, false, OP_RETRY_EXTENDED},
      {"later chunk", 1048576, false, OP_RETRY_NEVER},
      {"first chunk with a retry callback", 0, true, OP_RETRY_NEVER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<CallLog>();
    HashSession session(3 * 1048576, log);
    auto read = session.mGetFile;
    KOpResult::EventPtr failure = AnEvent();
    session.mGetFile = [&, read](int64_t offset, int64_t length, KFileOpSession::Compress compress) {
      if (offset == c.failAt) {
        return std::make_shared<KOpResultGetFile>(true, 5, OP_RETRY_EXTENDED, nullptr, 0, offset, failure);
      }
      return read(offset, length, compress);
    };
    KFileOpSession::RetryCallback retry;
    if (c.retryCallback) retry = [](const SyncObjectInfo&, const KOpResult&, int) { return false; };
    KOpResultHashFile::Ptr r = session.HashFile(-1, KFileOpSession::COMPRESS_OFF, retry, nullptr);
    EXPECT_EQ(r->GetStatus(), -1);
    EXPECT_EQ(r->GetRetrySuggest(), c.expected);
    EXPECT_EQ(r->GetEvent(), failure);
    EXPECT_EQ(r->GetHashedLength(), -1);
    EXPECT_EQ(static_cast<int64_t>(log->calls.size()), c.failAt / 1048576 + 1);
  }
}

TEST(FileOpsInterface, HashRetriesAndAccountsAsTheCallbacksSay) {
  auto log = std::make_shared<CallLog>();
  HashSession session(1048576 + 10, log);
  auto read = session.mGetFile;
  int flaky = 1;  // the first read of the second chunk fails once
  session.mGetFile = [&, read](int64_t offset, int64_t length, KFileOpSession::Compress compress) {
    if (offset > 0 && flaky-- > 0) {
      return std::make_shared<KOpResultGetFile>(true, 5, OP_RETRY, nullptr, 0, offset, AnEvent());
    }
    return read(offset, length, compress);
  };
  std::vector<std::string> asked;
  KFileOpSession::RetryCallback retry = [&](const SyncObjectInfo& info, const KOpResult& r, int attempt) {
    asked.push_back(info.GetPath() + ":" + std::to_string(r.GetStatus()) + ":" + std::to_string(attempt));
    return r.GetStatus() != 0 && attempt < 3;
  };
  std::vector<std::string> accounted;
  KFileOpSession::ClientUsedCallback clientUsed = [&](const unsigned char* data, int64_t length, int64_t offset,
                                                      KFileOpSession::Truncate truncate, int64_t total,
                                                      KFileOpSession::Final final) {
    accounted.push_back(std::to_string(length) + "@" + std::to_string(offset) + " t" + std::to_string(truncate) +
                        " of " + std::to_string(total) + " f" + std::to_string(final));
    KSyncItemStats::Ptr stats = std::make_shared<KSyncItemStats>();
    stats->AddClientUsed(KClientUsed(0, -1, length));
    return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE, stats);
  };
  KOpResultHashFile::Ptr r = session.HashFile(1048576 + 10, KFileOpSession::COMPRESS_ON, retry, clientUsed);
  ASSERT_TRUE(r->GetSuccess());
  EXPECT_EQ(r->GetHash(), session.Sha1(1048576 + 10));
  // The repeated read goes without compression.
  EXPECT_EQ(log->calls,
            (std::vector<std::string>{"GetFile(0,1048576,1)", "GetFile(1048576,10,1)", "GetFile(1048576,10,0)"}));
  EXPECT_EQ(asked, (std::vector<std::string>{"h:0:0", "h:0:0", "h:5:0", "h:0:1", "h:0:0"}));
  EXPECT_EQ(accounted, (std::vector<std::string>{"1048576@0 t0 of 1048586 f0", "10@1048576 t0 of 1048586 f1"}));
  EXPECT_EQ(r->GetStats().GetClientUsed(), KClientUsed(0, -1, 1048586));

  // With the length -1 the accounting never sees Final, and sees the size -1.
  accounted.clear();
  flaky = 0;
  session.HashFile(-1, KFileOpSession::COMPRESS_OFF, nullptr, clientUsed);
  EXPECT_EQ(accounted, (std::vector<std::string>{"1048576@0 t0 of -1 f0", "10@1048576 t0 of -1 f0"}));
}

TEST(FileOpsInterface, HashEndsWhenAReadDeliversNothing) {
  testsupport::EventLog::_Get().Take();
  auto log = std::make_shared<CallLog>();
  HashSession session(1048576 + 100, log);
  session.mContent.resize(1048576);  // the file shrank after its size was recorded
  KOpResultHashFile::Ptr r = session.HashFile(-1, KFileOpSession::COMPRESS_OFF, nullptr, nullptr);
  EXPECT_EQ(log->calls.size(), 2u);  // no third read of the same piece
  EXPECT_EQ(r->GetStatus(), -1);
  EXPECT_EQ(r->GetRetrySuggest(), OP_RETRY_NEVER);
  ASSERT_TRUE(r->GetEvent());
  EXPECT_EQ(r->GetEvent()->mEventCode, 285001);
  std::vector<testsupport::Fired> fired = testsupport::EventLog::Notices(testsupport::EventLog::_Get().Take());
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].fields, (std::vector<std::string>{"h", "1048576", "1048676"}));
}

TEST(FileOpsInterface, HashFailuresWithoutAReasonGetOne) {
  testsupport::EventLog::_Get().Take();
  // A failed read without an event.
  auto log = std::make_shared<CallLog>();
  HashSession session(10, log);
  session.mGetFile = [](int64_t offset, int64_t, KFileOpSession::Compress) {
    return std::make_shared<KOpResultGetFile>(true, 5, OP_RETRY, nullptr, 0, offset, nullptr);
  };
  KOpResultHashFile::Ptr r = session.HashFile(-1, KFileOpSession::COMPRESS_OFF, nullptr, nullptr);
  EXPECT_EQ(r->GetRetrySuggest(), OP_RETRY);
  ASSERT_TRUE(r->GetEvent());
  EXPECT_EQ(r->GetEvent()->mEventCode, 285003);

  // No recorded size to hash to.
  FakeSession bare(SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "b"), log);
  bare.GetSyncObjectInfo()->SetProperties(nullptr);
  r = bare.HashFileViaGetFile(-1, KFileOpSession::COMPRESS_OFF, nullptr, nullptr);
  EXPECT_EQ(r->GetStatus(), -1);
  ASSERT_TRUE(r->GetEvent());
  EXPECT_EQ(r->GetEvent()->mEventCode, 285002);
  testsupport::EventLog::_Get().Take();
}

}  // namespace
