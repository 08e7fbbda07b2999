// The WebDAV session's refusals and the answers it gives without sending
// anything: no-session before initialisation, truncate, upload refusals,
// patches and multi-range writes toward a plain server, and the cached
// HTTP session per thread.
#include <thread>

#include "unit/zadazav/webdav/WebDavEndpointTestSupport.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/webdav/neon/KNeonAdapter.h"

using namespace davxfertest;
using testsupport::EventCapture;

namespace {

const unsigned char kData[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::shared_ptr<KWebDavOpSession> Session(const std::shared_ptr<KWebDavOps>& ops, int64_t size = 16) {
  return std::dynamic_pointer_cast<KWebDavOpSession>(ops->CreateSession(File("dir/f.bin", size)));
}

TEST(WebDavSession, NoSessionBeforeInitialize) {
  auto config = Config();
  KWebDavOps ops("http://127.0.0.1:1/", "http://127.0.0.1:1/", nullptr, KFileOps::COPY_SLAVE, *config);
  EXPECT_FALSE(ops.CreateSession(File("f", 1)));
}

TEST(WebDavSession, TruncateFailsWithoutSending) {
  auto session = Session(Endpoint());
  Notices();
  for (int64_t size : {0, 16}) {
    KOpResult::Ptr result = session->TruncateFile(size);
    EXPECT_FALSE(result->GetComplete());
    EXPECT_EQ(-1, result->GetStatus());
    EXPECT_EQ(OP_RETRY_NEVER, result->GetRetrySuggest());
    ASSERT_TRUE(result->GetEvent() && result->GetEvent()->IsValid());
    EXPECT_EQ(12000, result->GetEvent()->mEventCode / 1000 * 1000);
    KSyncError::KErrorLog entry;
    KSyncError::_Pop(&entry);
    EXPECT_EQ("truncate", entry.mOperation);
  }
  std::vector<testsupport::Fired> fired = Notices();
  ASSERT_EQ(2u, fired.size());
  EXPECT_EQ(std::to_string(ENOSYS), fired[0].fields.at(1));
  EXPECT_EQ("/dav/dir/f.bin", fired[0].fields.at(3));
}

TEST(WebDavSession, UploadRefusals) {
  struct Case {
    const char* name;
    const unsigned char* data;
    int64_t offset, length, fileSize;
    std::string field;  // the code the notice carries
  };
  const Case cases[] = {
      {"offset below -1", kData, -2, 16, 16, "27"},
      {"no data", nullptr, 0, 16, 16, "32"},
      {"range past the file", kData, 8, 16, 16, "27"},
  };
  auto ops = Endpoint();
  for (const Case& c : cases) {
    auto session = Session(ops);
    Notices();
    KOpResult::Ptr result =
        session->PutFile(c.data, c.length, c.offset, KFileOpSession::TRUNCATE_OFF, "", nullptr, c.fileSize,
                         KFileOpSession::FINAL_OFF, KFileOpSession::COMPRESS_OFF, KFileOpSession::HASH_MODE_NORMAL,
                         KFileOpSession::SeekZero());
    EXPECT_NE(0, result->GetStatus()) << c.name;
    ASSERT_TRUE(result->GetEvent() && result->GetEvent()->IsValid()) << c.name;
    EXPECT_EQ(19000, result->GetEvent()->mEventCode / 1000 * 1000) << c.name;
    EXPECT_EQ(c.field, result->GetEvent()->mFields.at(1).Text()) << c.name;
    EXPECT_FALSE(result->GetEvent()->mEngineeringOnly) << c.name;
    // The state is closed again: the next chunk starts at 0.
    EXPECT_EQ(-1, session->GetHandle()) << c.name;
  }
}

TEST(WebDavSession, ReadAtANegativeOffsetIsRefused) {
  auto session = Session(Endpoint());
  KOpResultGetFile::Ptr negative = session->GetFile(-1, 10, KFileOpSession::COMPRESS_OFF);
  EXPECT_EQ(-1, negative->GetStatus());
  EXPECT_EQ(OP_RETRY, negative->GetRetrySuggest());
  ASSERT_TRUE(negative->GetEvent()->IsValid());
  EXPECT_EQ(193027, negative->GetEvent()->mEventCode);
}

TEST(WebDavSession, PlainServerGetsNoPatch) {
  auto session = Session(Endpoint());
  Notices();
  KOpResult::Ptr result = session->PatchFile(kData, 16, 0, 16, KFileOpSession::TRUNCATE_OFF, "", nullptr, 16,
                                             KFileOpSession::FINAL_OFF, KFileOpSession::COMPRESS_OFF,
                                             KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero());
  EXPECT_EQ(-1, result->GetStatus());
  EXPECT_EQ(OP_RETRY_NEVER, result->GetRetrySuggest());
  ASSERT_TRUE(result->GetEvent()->IsValid());
  EXPECT_EQ(240000, result->GetEvent()->mEventCode / 1000 * 1000);
  KSyncError::KErrorLog entry;
  KSyncError::_Pop(&entry);
  EXPECT_EQ("patch file", entry.mOperation);
}

TEST(WebDavSession, MultiRangeRefusalNamesItsRange) {
  auto ops = Endpoint();
  ops->GetWebDavSysInfo()->LearnStorageServer();
  auto session = Session(ops, 100);
  const std::vector<KOpPutExtent> extents = {KOpPutExtent(10, kData, 4), KOpPutExtent(50, kData, 2)};
  const size_t envelope = KWebDavOpSession::_BuildMultiPartBody(extents, 100).size();
  KOpResult::Ptr result =
      session->MultiPutFile(extents, -2, 42, KFileOpSession::TRUNCATE_OFF, nullptr, 100, KFileOpSession::FINAL_OFF,
                            KFileOpSession::COMPRESS_OFF, KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero());
  EXPECT_EQ(-1, result->GetStatus());
  ASSERT_TRUE(result->GetEvent()->IsValid());
  EXPECT_EQ(240000, result->GetEvent()->mEventCode / 1000 * 1000);
  const auto& fields = result->GetEvent()->mFields;
  ASSERT_EQ(7u, fields.size());
  EXPECT_EQ("27", fields[1].Text());
  EXPECT_EQ("-2", fields[4].Text());
  EXPECT_EQ(std::to_string(envelope), fields[5].Text());
  EXPECT_EQ("42", fields[6].Text());
  KSyncError::KErrorLog entry;
  KSyncError::_Pop(&entry);
  EXPECT_EQ("multi-put file", entry.mOperation);
}

TEST(WebDavSession, CachedSessionPerThread) {
  auto ops = Endpoint();
  auto session = Session(ops);
  ne_session* first = session->GetNeonSession();
  session->ReleaseNeonSession(first, false);
  EXPECT_EQ(first, session->GetNeonSession());
  const tovrineon::SessionSettings* settings = tovrineon::GetSessionSettings(first);
  ASSERT_TRUE(settings);
  EXPECT_EQ(1250000u, settings->mSendBuffer);
  EXPECT_FALSE(settings->mKeepaliveSystemDefault);
  ne_session* other = nullptr;
  std::thread([&] {
    other = session->GetNeonSession();
    session->ReleaseNeonSession(other, true);
  }).join();
  EXPECT_NE(first, other);
  session->ReleaseNeonSession(first, true);
  EXPECT_NE(nullptr, session->GetNeonSession());

  // A cache time of 0: an idle session is never young enough.
  auto ageless = Session(Endpoint({"--session_cache_seconds", "0"}));
  ne_session* old = ageless->GetNeonSession();
  ageless->ReleaseNeonSession(old, false);
  ne_session* fresh = ageless->GetNeonSession();
  EXPECT_TRUE(fresh);
  EXPECT_EQ(fresh, ageless->GetWebDavSysInfo()->GetNeonSessionInfo()->mSession);
  EXPECT_EQ(0u, ageless->GetWebDavSysInfo()->GetNeonSessionInfo()->mLastReleaseUSecs);

  auto uncached = Session(Endpoint({"--nocachesession", "--keepalive_disable"}));
  ne_session* once = uncached->GetNeonSession();
  EXPECT_TRUE(tovrineon::GetSessionSettings(once)->mKeepaliveSystemDefault);
  uncached->ReleaseNeonSession(once, false);
  // Released and destroyed: the record holds none.
  EXPECT_FALSE(uncached->GetWebDavSysInfo()->GetNeonSessionInfo()->mSession);
}

}  // namespace
