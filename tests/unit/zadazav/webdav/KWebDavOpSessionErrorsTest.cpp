// How WebDAV requests end: the retry advice by HTTP status (none once the
// endpoint has a permanent error; a 401 a refusal only when it ended the
// request, which every operation tells from one left by a challenge), the
// failure decision, the error number and printable text, and the error-log
// entry of a store without room, which the copy driver reads as a full disk.
#include <neon/ne_session.h>

#include <cerrno>

#include "support/OneShotServer.h"
#include "unit/zadazav/webdav/WebDavEndpointTestSupport.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/session/KSyncSession.h"

using namespace davxfertest;

namespace {

TEST(WebDavErrors, RetryAdviceByStatus) {
  struct Row {
    std::vector<int> statuses;
    KOpRetrySuggest suggest;
  };
  const Row rows[] = {
      {{300, 301, 303, 304, 305}, OP_RETRY_NEVER},
      {{302, 307}, OP_RETRY},
      {{400, 402, 404, 405, 406, 409, 410, 411, 412, 413, 414, 415, 416, 417, 418, 422, 424, 426}, OP_RETRY_NEVER},
      // a rejected password, a refused path: the same answer every time
      {{401, 403}, OP_RETRY_NEVER},
      {{407, 408, 420, 423}, OP_RETRY},
      {{500, 502, 504}, OP_RETRY},
      {{503}, OP_RETRY_EXTENDED},
      {{501, 505, 506, 507, 510}, OP_RETRY_NEVER},
      // Not in the table: retry, with a debug line.
      {{0, 100, 200, 306, 308, 399, 419, 421, 425, 427, 499, 508, 509, 511, 600, -1}, OP_RETRY},
  };
  for (const Row& row : rows) {
    for (int status : row.statuses) {
      EXPECT_EQ(row.suggest, KWebDavOpSession::_RetryForStatus(status, false)) << status;
      EXPECT_EQ(OP_RETRY, KWebDavOpSession::_RetryForStatus(status, true)) << status;
    }
  }
}

TEST(WebDavErrors, EndpointSettingDecidesAlwaysRetry) {
  auto ops = Endpoint({"--always_retry"});
  auto session = std::dynamic_pointer_cast<KWebDavOpSession>(ops->CreateSession(File("f", 1)));
  ASSERT_TRUE(session);
  EXPECT_EQ(OP_RETRY, session->MapNeonErrorToRetrySuggestion(0, 416));
  auto plain = std::dynamic_pointer_cast<KWebDavOpSession>(Endpoint()->CreateSession(File("f", 1)));
  EXPECT_EQ(OP_RETRY_NEVER, plain->MapNeonErrorToRetrySuggestion(0, 416));
}

// A 401 refuses the request only when the request ended on it: the
// library's authentication failure or the answer itself.  A transfer that
// broke off after an authentication challenge still shows the challenge's
// 401 and stays a transient fault.
TEST(WebDavErrors, OnlyA401ThatEndedTheRequestIsARefusal) {
  struct Row {
    int outcome, status;
    KOpRetrySuggest suggest;
  };
  const Row rows[] = {
      {NE_AUTH, 401, OP_RETRY_NEVER}, {-1, 401, OP_RETRY_NEVER},  {NE_TIMEOUT, 401, OP_RETRY},
      {NE_ERROR, 401, OP_RETRY},      {NE_CONNECT, 401, OP_RETRY}, {NE_ERROR, 403, OP_RETRY_NEVER},
      {-1, 403, OP_RETRY_NEVER},
  };
  auto session = std::dynamic_pointer_cast<KWebDavOpSession>(Endpoint()->CreateSession(File("f", 1)));
  auto always = std::dynamic_pointer_cast<KWebDavOpSession>(Endpoint({"--always_retry"})->CreateSession(File("f", 1)));
  ASSERT_TRUE(session && always);
  for (const Row& row : rows) {
    EXPECT_EQ(row.suggest, session->MapNeonErrorToRetrySuggestion(row.outcome, row.status))
        << row.outcome << " " << row.status;
    EXPECT_EQ(OP_RETRY, always->MapNeonErrorToRetrySuggestion(row.outcome, row.status));
  }
}

// An operation of the tables below, run on a session of a folder "d" or a
// file "f" of five bytes (SessionFor).
const unsigned char kData[] = "hello";
struct SessionOp {
  const char* name;
  SyncItemType type;
  std::function<KOpResult::Ptr(KFileOpSession&)> call;
};
KFileOpSession::Ptr SessionFor(KFileOps& endpoint, const SessionOp& op) {
  return endpoint.CreateSession(op.type == SYNCITEM_TYPE_DIRECTORY ? Object(op.type, "d") : File("f", 5));
}

// A 401 that ends the request refuses it for good, whether the server
// challenged for credentials or offered nothing to answer with (no
// WWW-Authenticate), and whether the library reports the answer as it came
// or the operation turns it into a failure of its own (PROPFIND, PROPPATCH).
// A transfer that broke off after a challenge keeps the challenge's 401 and
// is retried.  Each operation against each sequence of answers.
TEST(WebDavErrors, A401ThatEndsTheRequestIsNeverRetried) {
  typedef KFileOpSession S;
  const std::vector<SessionOp> ops = {
      {"attributes", SYNCITEM_TYPE_FILE,
       [](S& s) {
         return s.GetAttributes(S::NOT_FOUND_OK_OFF, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF, S::INCLUDE_PROPS_ON,
                                S::COMPRESS_OFF);
       }},
      {"listing", SYNCITEM_TYPE_DIRECTORY,
       [](S& s) {
         return s.GetDirectoryListing(nullptr, S::NOT_FOUND_OK_OFF, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF,
                                      S::INCLUDE_PROPS_ON, S::COMPRESS_OFF);
       }},
      {"set attributes", SYNCITEM_TYPE_FILE, [](S& s) { return s.SetAttributes(0x7, nullptr); }},
      {"delete", SYNCITEM_TYPE_FILE, [](S& s) { return s.RemoveFile(); }},
      {"delete a collection", SYNCITEM_TYPE_DIRECTORY, [](S& s) { return s.RemoveDirectory(); }},
      {"rename", SYNCITEM_TYPE_FILE, [](S& s) { return s.Rename("new"); }},
      {"upload", SYNCITEM_TYPE_FILE,
       [](S& s) {
         return s.PutFile(kData, 5, 0, S::TRUNCATE_ON, "", nullptr, 5, S::FINAL_ON, S::COMPRESS_OFF,
                          S::HASH_MODE_NORMAL, S::SeekZero());
       }},
      {"read", SYNCITEM_TYPE_FILE, [](S& s) { return s.GetFile(0, 5, S::COMPRESS_OFF); }},
  };
  const std::string bare = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // one per connection; empty: dropped
    std::string userInfo;
    KOpRetrySuggest retry;
  };
  const Case cases[] = {
      {"no challenge", {bare}, "", OP_RETRY_NEVER},
      {"no challenge, credentials at hand", {bare}, "u:p@", OP_RETRY_NEVER},
      {"credentials refused", {challenge, challenge}, "u:p@", OP_RETRY_NEVER},
      {"dropped after the challenge", {challenge, ""}, "u:p@", OP_RETRY},
  };
  for (const Case& c : cases) {
    for (const SessionOp& op : ops) {
      SCOPED_TRACE(std::string(c.name) + ": " + op.name);
      testsupport::SequenceServer server(c.answers);
      auto endpoint = EndpointAt(server.Port(), {}, c.userInfo);
      KFileOpSession::Ptr session = SessionFor(*endpoint, op);
      ASSERT_TRUE(session);
      const KOpResult::Ptr result = op.call(*session);
      EXPECT_NE(0, result->GetStatus());
      EXPECT_EQ(c.retry, result->GetRetrySuggest());
      EXPECT_EQ(c.answers.size(), server.Requests().size());
    }
  }
}

// A refused server certificate stays refused for the run: nothing is
// retried, whatever the status and the always-retry setting.
TEST(WebDavErrors, APermanentErrorIsNeverRetried) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"--always_retry"}}) {
    auto ops = Endpoint(words);
    auto session = std::dynamic_pointer_cast<KWebDavOpSession>(ops->CreateSession(File("f", 1)));
    ASSERT_TRUE(session);
    session->GetWebDavSysInfo()->SetPermanentErrorOccurred();
    for (int status : {0, 500, 503, 416}) EXPECT_EQ(OP_RETRY_NEVER, session->MapNeonErrorToRetrySuggestion(1, status));
  }
}

// A store's 507 Insufficient Storage, to the whole request or to a property
// of a PROPPATCH, leaves ENOSPC in the thread's error log, so that the copy
// driver gives the temporary back and tries the file again alone, as on a
// full disk; no other refusal does.  Each writing operation against each
// answer.
TEST(WebDavErrors, AStoreWithoutRoomIsAWantOfSpace) {
  typedef KFileOpSession S;
  const std::vector<SessionOp> ops = {
      {"upload", SYNCITEM_TYPE_FILE,
       [](S& s) {
         return s.PutFile(kData, 5, 0, S::TRUNCATE_ON, "", nullptr, 5, S::FINAL_OFF, S::COMPRESS_OFF,
                          S::HASH_MODE_NORMAL, S::SeekZero());
       }},
      {"ranged upload", SYNCITEM_TYPE_FILE,
       [](S& s) {
         return s.PutFile(kData, 2, 3, S::TRUNCATE_OFF, "", nullptr, 5, S::FINAL_OFF, S::COMPRESS_OFF,
                          S::HASH_MODE_NORMAL, S::SeekZero());
       }},
      {"move over", SYNCITEM_TYPE_FILE, [](S& s) { return s.MoveFileOver("new"); }},
      {"copy over", SYNCITEM_TYPE_FILE, [](S& s) { return s.CopyFileOver("new"); }},
      {"set attributes", SYNCITEM_TYPE_FILE, [](S& s) { return s.SetAttributes(0x7, nullptr); }},
      {"create directory", SYNCITEM_TYPE_DIRECTORY, [](S& s) { return s.CreateDirectory(nullptr); }},
  };
  const auto propstat = [](const char* status) {
    return testsupport::Answer(
        "207 Multi-Status",
        std::string("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/f</D:href><D:propstat><D:prop>"
                    "<D:getlastmodified/></D:prop><D:status>HTTP/1.1 ") +
            status + "</D:status></D:propstat></D:response></D:multistatus>");
  };
  struct Case {
    const char* name;
    std::string answer;
    bool setAttributesOnly;  // a multi-status answer, which only a PROPPATCH reads
    bool noRoom;
  };
  const Case cases[] = {
      {"507", testsupport::Answer("507 Insufficient Storage", ""), false, true},
      {"500", testsupport::Answer("500 Internal Server Error", ""), false, false},
      {"413", testsupport::Answer("413 Request Entity Too Large", ""), false, false},
      {"409", testsupport::Answer("409 Conflict", ""), false, false},
      {"a property refused with 507", propstat("507 Insufficient Storage"), true, true},
      {"a property refused with 500", propstat("500 Internal Server Error"), true, false},
  };
  for (const Case& c : cases) {
    for (const SessionOp& op : ops) {
      if (c.setAttributesOnly && std::string(op.name) != "set attributes") continue;
      SCOPED_TRACE(std::string(c.name) + ": " + op.name);
      testsupport::OneShotServer server(c.answer);
      auto endpoint = EndpointAt(server.Port());
      KFileOpSession::Ptr session = SessionFor(*endpoint, op);
      ASSERT_TRUE(session);
      KSyncError::_ClearLog();
      EXPECT_NE(0, op.call(*session)->GetStatus());
      EXPECT_EQ(c.noRoom, KSyncSession::KSyncSessionInfo::_FailedForWantOfSpace());
      KSyncError::KErrorLog entry;
      KSyncError::_Pop(&entry);
      EXPECT_FALSE(entry.mOperation.empty());
      if (c.noRoom) {
        EXPECT_EQ(ENOSPC, entry.mCode);
      } else {
        EXPECT_NE(ENOSPC, entry.mCode);
      }
    }
  }
}

TEST(WebDavErrors, NumbersAndTextsWithoutARequest) {
  EXPECT_EQ(0, KWebDavOpSession::_RemapNetworkErrors(0, nullptr));
  EXPECT_EQ(5, KWebDavOpSession::_RemapNetworkErrors(5, nullptr));
  ne_session* session = ne_session_create("http", "127.0.0.1", 1);
  struct Case {
    int outcome;
    std::string error;
    int number;
    std::string text;
  };
  const Case cases[] = {
      {5, "Could not connect", 5000, "Could not connect"},
      {-1, "ignored", 0, ""},
      {1, "tab\there", 1000, "tab?here"},
      {1, "caf\xc3\xa9", 1000, "caf??"},
      {1, "del\x7f", 1000, "del?"},
  };
  for (const Case& c : cases) {
    ne_set_error(session, "%s", c.error.c_str());
    std::string text;
    EXPECT_EQ(c.number, KWebDavOpSession::_GetErrorDetails(c.outcome, nullptr, session, text)) << c.error;
    EXPECT_EQ(c.text, text) << c.error;
  }
  ne_session_destroy(session);
}

TEST(WebDavErrors, NumbersAndTextsOfAnsweredRequests) {
  struct Case {
    std::string status;
    bool failingReader;  // a body reader that refuses the (2xx) body
    int remapped, number;
    std::string text;
  };
  const Case cases[] = {
      {"404 Not Found", false, -1, 404, "Not Found"},
      {"503 Service Unavailable", false, -1, 503, "Service Unavailable"},
      {"207 Multi-Status", false, 0, 0, ""},
      {"204 No Content", false, 0, 0, ""},
      {"409 Conflict", false, -1, 409, "Conflict"},
      // A library error after a 2xx status line keeps the library's code.
      {"200 OK", true, 1, 1200, ""},
  };
  for (const Case& c : cases) {
    testsupport::OneShotServer server(testsupport::Answer(c.status, "body"));
    ne_session* session = ne_session_create("http", "127.0.0.1", server.Port());
    ne_request* request = ne_request_create(session, "GET", "/x");
    if (c.failingReader) {
      ne_add_response_body_reader(
          request, ne_accept_2xx, [](void*, const char*, size_t length) { return length ? -1 : 0; }, nullptr);
    }
    const int outcome = KWebDavOpSession::_RemapNetworkErrors(ne_request_dispatch(request), request);
    EXPECT_EQ(c.remapped, outcome) << c.status;
    if (outcome != 0) {
      std::string text;
      EXPECT_EQ(c.number, KWebDavOpSession::_GetErrorDetails(outcome, request, session, text)) << c.status;
      if (!c.text.empty()) {
        EXPECT_EQ(c.text, text) << c.status;
      }
      if (c.failingReader) {
        EXPECT_FALSE(text.empty());
      }
    }
    ne_request_destroy(request);
    ne_session_destroy(session);
  }
}

}  // namespace
