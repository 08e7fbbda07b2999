// The HTTP transport: the status of a finished transfer, the status texts,
// the preferences a connection takes when it is borrowed, the URL that logs
// show (passwords holding "/", "?", "#", "@"), the buffer's geometric growth,
// and requests against loopback servers (answers without a reason phrase,
// interim statuses, redirects, empty bodies, files the download may not
// open, interrupts and deadlines, answers beyond the cap, a trickle).
#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "ZarazOvevOridari/network/Zuravazid.h"
#include "platform/dirs/KDirectories.h"
#include "platform/filed/KFiledMessages.h"
#include "support/OneShotServer.h"
#include "support/ScratchDir.h"

namespace {

using Status = Zuravazid::Status;

struct StatusCase {
  bool interrupted;
  bool timedOut;
  int curlResult;
  int httpResult;
  Status expected;
  int connectResult = -1;  // a proxy's answer to the tunnel request
};

TEST(ZuravazidStatusTest, FinishedTransfersMapToOneStatus) {
  const StatusCase cases[] = {
      {true, true, CURLE_OK, 200, Zuravazid::kEarlyTermination},  // interrupted wins
      {false, true, CURLE_OK, 200, Zuravazid::kLocalTimeout},
      {false, false, CURLE_OK, 200, Zuravazid::kAllIsWell},
      {false, false, CURLE_OK, 299, Zuravazid::kAllIsWell},
      {false, false, CURLE_OK, 199, Zuravazid::kRemoteServerError},
      {false, false, CURLE_OK, 302, Zuravazid::kRemoteServerError},
      {false, false, CURLE_OK, 404, Zuravazid::kRemoteServerError},
      {false, false, CURLE_OK, -1, Zuravazid::kRemoteServerError},
      {false, false, CURLE_COULDNT_CONNECT, -1, Zuravazid::kCannotConnect},
      {false, false, CURLE_UNSUPPORTED_PROTOCOL, -1, Zuravazid::kBadUrl},
      {false, false, CURLE_URL_MALFORMAT, -1, Zuravazid::kBadUrl},
      {false, false, CURLE_COULDNT_RESOLVE_PROXY, -1, Zuravazid::kBadUrl},
      {false, false, CURLE_COULDNT_RESOLVE_HOST, -1, Zuravazid::kBadUrl},
      {false, false, CURLE_REMOTE_FILE_NOT_FOUND, -1, Zuravazid::kBadUrl},
      {false, false, CURLE_PARTIAL_FILE, 200, Zuravazid::kIncompleteTransport},
      {false, false, CURLE_GOT_NOTHING, -1, Zuravazid::kConnectionClosed},
      {false, false, CURLE_OPERATION_TIMEDOUT, -1, Zuravazid::kNetworkTimeout},
      {false, false, CURLE_FILESIZE_EXCEEDED, 200, Zuravazid::kAnswerTooLarge},
      {false, false, CURLE_SSL_CONNECT_ERROR, -1, Zuravazid::kSslEngine},
      {false, false, CURLE_SSL_ENGINE_INITFAILED, -1, Zuravazid::kSslEngine},
      {false, false, CURLE_PEER_FAILED_VERIFICATION, -1, Zuravazid::kSslCertRejection},
      {false, false, CURLE_SSL_CACERT_BADFILE, -1, Zuravazid::kSslCertRejection},
      {false, false, CURLE_SSL_ISSUER_ERROR, -1, Zuravazid::kSslCertRejection},
      {false, false, CURLE_WRITE_ERROR, 200, Zuravazid::kUncategorised},
      {false, false, 92, -1, Zuravazid::kUncategorised},  // no result at all
      // A proxy that refuses the tunnel (its credentials, say).
      {false, false, CURLE_RECV_ERROR, -1, Zuravazid::kRemoteServerError, 407},
      {false, false, CURLE_RECV_ERROR, -1, Zuravazid::kUncategorised, 200},
  };
  for (const StatusCase& c : cases)
    EXPECT_EQ(Zuravazid::_StatusFor(c.interrupted, c.timedOut, c.curlResult, c.httpResult, c.connectResult),
              c.expected)
        << "curl " << c.curlResult << " http " << c.httpResult;
}

TEST(ZuravazidStatusTest, EveryStatusHasItsText) {
  EXPECT_STREQ(Zuravazid::ErrorString(Zuravazid::kAllIsWell), "All is well");
  EXPECT_STREQ(Zuravazid::ErrorString(Zuravazid::kEarlyTermination), "Early termination (application shutdown?)");
  EXPECT_STREQ(Zuravazid::ErrorString(Zuravazid::kRemoteServerError), "Error reported by remote server");
  EXPECT_STREQ(Zuravazid::ErrorString(Zuravazid::kAnswerTooLarge), "Answer too large");
  EXPECT_STREQ(Zuravazid::ErrorString(2005), "Unrecognised error");
  EXPECT_STREQ(Zuravazid::ErrorString(-1), "Unrecognised error");
}

TEST(ZuravazidUrlTest, LogsShowNoCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/p/config/info_v3?system_id=S1&auth_key=a%2Bb", "https://h/p/config/info_v3?system_id=S1&auth_key=XXXXX"},
      {"https://h/p?system_id=S1&auth_key=abc&bucket_id=7", "https://h/p?system_id=S1&auth_key=XXXXX&bucket_id=7"},
      {"https://h/p?auth_key=abc", "https://h/p?auth_key=XXXXX"},
      {"https://h/p?auth_key=", "https://h/p?auth_key=XXXXX"},
      {"https://h/p?my_auth_key=abc", "https://h/p?my_auth_key=abc"},
      {"https://user:secret@h:8443/p?x=1", "https://h:8443/p?x=1"},
      {"http://user:se@cret@h/p", "http://h/p"},
      {"https://token@h/p", "https://h/p"},
      // Passwords holding the characters that end an authority.
      {"http://user:pa/ss@h/", "http://h/"},
      {"http://user:pa?ss@h:8080/p", "http://h:8080/p"},
      {"http://user:pa#ss@h/p?auth_key=k", "http://h/p?auth_key=XXXXX"},
      {"http://user:a/b?c#d@e@h/p", "http://h/p"},
      {"https://ab/c+d=@h/p", "https://h/p"},  // a token alone, Base64 with "/"
      // The "?" went with the user information: the key is still masked.
      {"http://u:p?system_id=S&auth_key=k@h/x", "http://h/x"},
      {"http://u:p?x@h/x?system_id=S&auth_key=k&y=1", "http://h/x?system_id=S&auth_key=XXXXX&y=1"},
      // An "@" of the path or query may end user information as well: the
      // log shows less of the address, never a password.
      {"https://h/p/user@x", "https://x"},
      {"https://h/p?mail=a@b&auth_key=k", "https://b&auth_key=XXXXX"},
      {"https://h/p", "https://h/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(Zuravazid::_UrlForLog(c.first), c.second) << c.first;
}

TEST(ZuravazidBufferTest, KeepsWhatItHolds) {
  Zuravazid::Buffer buffer(4);
  ASSERT_TRUE(buffer.Append("abc", 3));
  EXPECT_EQ(buffer.capacity, 4u);
  ASSERT_TRUE(buffer.Append("defg", 4));
  EXPECT_GE(buffer.capacity, 7u);
  ASSERT_TRUE(buffer.Append("", 0));
  EXPECT_EQ(buffer.Text(), "abcdefg");
  buffer.Realloc(0);
  EXPECT_EQ(buffer.storage, nullptr);
  EXPECT_EQ(buffer.Text(), "");
}

// An answer arriving in many small blocks: the buffer grows by a factor, so
// the number of new allocations (each a copy of everything so far) is about
// the logarithm of the blocks, not their number.
TEST(ZuravazidBufferTest, GrowsGeometrically) {
  struct Case {
    uint64_t initial;
    size_t block;
    size_t blocks;
  } cases[] = {{0, 1, 100000}, {512, 16384, 512}, {1024, 1000, 20000}, {1, 3, 50000}};
  for (const Case& c : cases) {
    Zuravazid::Buffer buffer(c.initial);
    const std::string block(c.block, 'x');
    int growths = 0;
    for (size_t i = 0; i < c.blocks; ++i) {
      const uint64_t before = buffer.capacity;
      ASSERT_TRUE(buffer.Append(block.data(), block.size()));
      if (buffer.capacity != before) ++growths;
    }
    const uint64_t total = uint64_t(c.block) * c.blocks;
    EXPECT_EQ(buffer.length, total);
    // Doubling from the first block's size: at most log2(blocks) + 2 steps.
    int bound = 2;
    for (size_t n = c.blocks; n > 1; n /= 2) ++bound;
    EXPECT_LE(growths, bound) << c.blocks << " blocks of " << c.block;
    EXPECT_LE(buffer.capacity, 2 * total + c.initial) << "no more than twice the content";
  }
}

// ---- requests ---------------------------------------------------------------------------

std::string UrlOf(const testsupport::SilentServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.Port()) + "/x";
}

// Answers one request with `head` and then `bodyBytes` bytes of body in
// blocks of `block`, pausing `pause` between blocks, until the body is sent
// or the client goes away (sends never raise SIGPIPE).
class StreamingServer {
 public:
  StreamingServer(std::string head, uint64_t bodyBytes, size_t block, std::chrono::milliseconds pause)
      : mHead(std::move(head)), mBodyBytes(bodyBytes), mBlock(block), mPause(pause) {
    mListener = testsupport::ListenOnLoopback(mPort, 1);
    mThread = std::thread([this] { Serve(); });
  }
  ~StreamingServer() {
    mThread.join();
    close(mListener);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/x"; }

 private:
  bool Send(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t sent = send(mConnection, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }
  void Serve() {
    mConnection = accept(mListener, nullptr, nullptr);
    if (mConnection < 0) return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = read(mConnection, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    const std::string block(mBlock, 'x');
    bool open = Send(mHead.data(), mHead.size());
    for (uint64_t left = mBodyBytes; open && left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      open = Send(block.data(), n);
      left -= n;
      if (mPause.count() > 0) std::this_thread::sleep_for(mPause);
    }
    close(mConnection);
  }

  std::string mHead;
  uint64_t mBodyBytes;
  size_t mBlock;
  std::chrono::milliseconds mPause;
  unsigned mPort = 0;
  int mListener = -1;
  int mConnection = -1;
  std::thread mThread;
};

// A loopback port nobody listens on.
std::string RefusedUrl() {
  testsupport::SilentServer gone;
  return UrlOf(gone);
}

class ZuravazidRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    // The filed messages of this case go to its own home, not to where an
    // earlier case's first message opened them.
    KUtilities::FiledMessages::_Close();
    Zuravazid::_SetPreferences("", "", false, true);
    Zuravazid::_BorrowConnection(&mConnection);
  }
  void TearDown() override { Zuravazid::_ReturnConnection(mConnection); }

  std::string Url(const testsupport::OneShotServer& server, const std::string& path = "/x") const {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
  }

  testsupport::ScratchDir mHome{"zuravazid"};
  Zuravazid::RemoteConnection* mConnection = nullptr;
  Zuravazid::BufferPtr mResponse = std::make_shared<Zuravazid::Buffer>();
};

struct AnswerCase {
  const char* answer;
  Status expected;
  int http;
  const char* body;
};

TEST_F(ZuravazidRequestTest, AnswersMapByTheirFinalStatus) {
  const AnswerCase cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", Zuravazid::kAllIsWell, 200, "hi"},
      // The status line without a reason phrase still says 200.
      {"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nhi", Zuravazid::kAllIsWell, 200, "hi"},
      {"HTTP/1.1 204 No Content\r\n\r\n", Zuravazid::kAllIsWell, 204, ""},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nc", Zuravazid::kAllIsWell, 201,
       "c"},
      // An error page is kept in the buffer.
      {"HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nfail", Zuravazid::kRemoteServerError, 500, "fail"},
      // Redirects are not followed.
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n",
       Zuravazid::kRemoteServerError, 302, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nshort", Zuravazid::kIncompleteTransport,
       200, "short"},
      {"", Zuravazid::kConnectionClosed, -1, ""},
  };
  for (const AnswerCase& c : cases) {
    testsupport::OneShotServer server(c.answer);
    EXPECT_EQ(mConnection->GetHttp(Url(server), {}, mResponse, 5), c.expected) << c.answer;
    EXPECT_EQ(mConnection->LastHttpResult(), c.http) << c.answer;
    EXPECT_EQ(mResponse->Text(), c.body) << c.answer;
  }
}

TEST_F(ZuravazidRequestTest, TextGetKeepsNothingOfAFailedAnswer) {
  testsupport::OneShotServer server("HTTP/1.1 500 Oops\r\nContent-Length: 11\r\n\r\n<html></html>");
  std::string text = "left over";
  EXPECT_EQ(mConnection->GetHttp(Url(server), {}, text, 5), Zuravazid::kRemoteServerError);
  EXPECT_EQ(text, "");
}

TEST_F(ZuravazidRequestTest, PostSendsItsHeadersInOrderAndAnEmptyBody) {
  testsupport::OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(mConnection->PostHttp(Url(server), std::string(), {"X-One: 1", "Content-Type: text/plain"}, mResponse, 5),
            Zuravazid::kAllIsWell);
  const std::string& request = server.Request();
  EXPECT_EQ(request.rfind("POST /x HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Content-Length: 0\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("User-Agent: zarazovevoridari/1.0\r\n"), std::string::npos) << request;
  EXPECT_LT(request.find("X-One: 1"), request.find("Content-Type: text/plain")) << request;
  EXPECT_EQ(request.find("Pragma"), std::string::npos) << "no proxy, no Pragma";
  EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
}

TEST_F(ZuravazidRequestTest, ProgressLinesShowSizesAndNoKey) {
  Zuravazid::RemoteConnection* shown = nullptr;
  Zuravazid::_SetPreferences("", "", true, true);
  Zuravazid::_BorrowConnection(&shown);
  testsupport::OneShotServer server("HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_EQ(shown->GetHttp(Url(server, "/x?system_id=S&auth_key=sekrit"), {}, mResponse, 5), Zuravazid::kAllIsWell);
  Zuravazid::_ReturnConnection(shown);
  const std::string lines = mHome.Read("filedmessages");
  const std::string url = Url(server, "/x?system_id=S&auth_key=XXXXX");
  EXPECT_NE(lines.find("GET begin from " + url + " @ "), std::string::npos) << lines;
  EXPECT_NE(lines.find("GET complete 0 bytes from " + url + " @ "), std::string::npos) << lines;
  EXPECT_EQ(lines.find("sekrit"), std::string::npos) << lines;
}

TEST_F(ZuravazidRequestTest, AConnectionKeepsThePreferencesOfItsBorrowing) {
  EXPECT_FALSE(Zuravazid::_SetPreferences("", "", false, true)) << "unchanged";
  EXPECT_TRUE(Zuravazid::_SetPreferences("", "basic", false, true)) << "the scheme alone changed";
  testsupport::OneShotServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy");
  EXPECT_TRUE(Zuravazid::_SetPreferences("http://127.0.0.1:" + std::to_string(proxy.Port()), "", false, true));
  // Borrowed before the proxy was set: straight to the server.
  testsupport::OneShotServer direct("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect");
  EXPECT_EQ(mConnection->GetHttp(Url(direct), {"X-Mine: 1"}, mResponse, 5), Zuravazid::kAllIsWell);
  EXPECT_EQ(mResponse->Text(), "direct");
  // Borrowed after: through the proxy, which gets the absolute address and
  // "Pragma: no-cache" after the caller's lines.
  Zuravazid::RemoteConnection* later = nullptr;
  Zuravazid::_BorrowConnection(&later);
  EXPECT_EQ(later->GetHttp("http://192.0.2.1/far", {"X-Mine: 1"}, mResponse, 5), Zuravazid::kAllIsWell);
  Zuravazid::_ReturnConnection(later);
  EXPECT_EQ(mResponse->Text(), "proxy");
  const std::string& request = proxy.Request();
  EXPECT_EQ(request.rfind("GET http://192.0.2.1/far HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_LT(request.find("X-Mine: 1"), request.find("Pragma: no-cache")) << request;
  Zuravazid::_SetPreferences("", "", false, true);
}

TEST_F(ZuravazidRequestTest, OnlyHttpAndHttpsAreSpoken) {
  const std::string file = mHome.Write("local", "not for the network");
  EXPECT_EQ(mConnection->GetHttp("file://" + file, {}, mResponse, 5), Zuravazid::kBadUrl);
  EXPECT_EQ(mResponse->length, 0u);
  EXPECT_EQ(mConnection->GetHttp("ftp://127.0.0.1/x", {}, mResponse, 5), Zuravazid::kBadUrl);
  EXPECT_EQ(mConnection->GetHttp(RefusedUrl(), {}, mResponse, 5), Zuravazid::kCannotConnect);
}

TEST_F(ZuravazidRequestTest, DownloadsNeverOpenThroughALinkOrIntoAMissingFolder) {
  const std::string refused = RefusedUrl();  // 2101 had the request been sent
  EXPECT_EQ(mConnection->GetHttpFile(refused, {}, mHome / "missing/file", 5), Zuravazid::kLocalFileSystem);
  const std::string target = mHome.Write("target", "keep");
  ASSERT_EQ(0, symlink(target.c_str(), (mHome / "link").c_str()));
  EXPECT_EQ(mConnection->GetHttpFile(refused, {}, mHome / "link", 5), Zuravazid::kLocalFileSystem);
  EXPECT_EQ(mHome.Read("target"), "keep");

  testsupport::OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata");
  EXPECT_EQ(mConnection->GetHttpFile(Url(server), {}, mHome / "got", 5), Zuravazid::kAllIsWell);
  EXPECT_EQ(mHome.Read("got"), "data");
}

TEST_F(ZuravazidRequestTest, ADownloadIntoAnOpenFileStopsAtItsLimit) {
  struct Case {
    const char* answer;
    uint64_t limit;
    Status expected;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata", 4, Zuravazid::kAllIsWell},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ndata+", 4, Zuravazid::kLocalFileSystem},
      // Without a length the body is cut at the limit all the same.
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\ndata+", 4, Zuravazid::kLocalFileSystem},
  };
  for (const Case& c : cases) {
    testsupport::OneShotServer server(c.answer);
    const int fd = ::open((mHome / "part").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mConnection->GetHttpFile(Url(server), {}, fd, c.limit, 5), c.expected) << c.answer;
    ::close(fd);
    EXPECT_LE(mHome.Read("part").size(), c.limit) << c.answer;
  }
}

TEST_F(ZuravazidRequestTest, InterruptAndDeadlineEndAHangingRequest) {
  testsupport::SilentServer silent;
  std::thread interrupter([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mConnection->Interrupt();
  });
  EXPECT_EQ(mConnection->GetHttp(UrlOf(silent), {}, mResponse, 0), Zuravazid::kEarlyTermination);
  interrupter.join();
  // The interrupt was used up; the next request runs to its deadline.
  EXPECT_EQ(mConnection->GetHttp(UrlOf(silent), {}, mResponse, 1), Zuravazid::kLocalTimeout);
}

// Every answer into memory is capped: announced or not, by GET or POST, into
// a buffer or into text; the bytes up to the cap may stay, never more.
TEST_F(ZuravazidRequestTest, AnAnswerBeyondTheCapIsRefused) {
  const uint64_t cap = Zuravazid::kMaxAnswerBytes;
  const std::string closing = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  auto announcing = [](uint64_t bytes) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string head;
    uint64_t body;
    bool post;
    Status expected;
  } cases[] = {
      {"announced, at the cap", announcing(cap), cap, false, Zuravazid::kAllIsWell},
      {"announced, a byte beyond", announcing(cap + 1), cap + 1, false, Zuravazid::kAnswerTooLarge},
      {"announced, far beyond", announcing(uint64_t(1) << 40), 4u << 20, false, Zuravazid::kAnswerTooLarge},
      {"unannounced, at the cap", closing, cap, false, Zuravazid::kAllIsWell},
      {"unannounced, a byte beyond", closing, cap + 1, false, Zuravazid::kAnswerTooLarge},
      {"unannounced, beyond, POST", closing, 2 * cap, true, Zuravazid::kAnswerTooLarge},
  };
  for (const Case& c : cases) {
    StreamingServer server(c.head, c.body, 65536, std::chrono::milliseconds(0));
    const Status status = c.post ? mConnection->PostHttp(server.Url(), std::string("q"), {}, mResponse, 30)
                                 : mConnection->GetHttp(server.Url(), {}, mResponse, 30);
    EXPECT_EQ(status, c.expected) << c.name;
    EXPECT_LE(mResponse->length, cap) << c.name;
    if (c.expected == Zuravazid::kAllIsWell) {
      EXPECT_EQ(mResponse->length, cap) << c.name;
    }
  }
  StreamingServer server(closing, cap + 1, 65536, std::chrono::milliseconds(0));
  std::string text = "left over";
  EXPECT_EQ(mConnection->GetHttp(server.Url(), {}, text, 30), Zuravazid::kAnswerTooLarge);
  EXPECT_TRUE(text.empty()) << text.size() << " bytes kept";
}

// A server that sends a byte now and then never lets the call outlive its
// time-out: it ends with the time-out's status (the ceiling is generous;
// the point is that it ends).
TEST_F(ZuravazidRequestTest, ATricklingAnswerEndsAtTheTimeOut) {
  const std::string heads[] = {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n",
                               "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};
  for (const std::string& head : heads) {
    StreamingServer server(head, 100000, 1, std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mConnection->GetHttp(server.Url(), {}, mResponse, 1), Zuravazid::kLocalTimeout) << head;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << head;
    EXPECT_GT(mResponse->length, 0u) << "the trickle was received: " << head;
  }
}

}  // namespace
