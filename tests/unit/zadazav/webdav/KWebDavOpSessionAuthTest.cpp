// The credential and certificate callbacks and the pre-send hook of the
// WebDAV session, called as the HTTP library calls them: Basic credentials
// before a challenge only over TLS, one Authorization header at most, the
// 255-byte limit of the library's buffers, and the certificate decision
// (notices naming what verification found, pinning of an accepted
// certificate, a refusal that stands).
#include <neon/ne_auth.h>
#include <neon/ne_ssl.h>
#include <neon/ne_string.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "TestPaths.h"
#include "support/ScratchDir.h"
#include "unit/zadazav/webdav/WebDavEndpointTestSupport.h"

using namespace davxfertest;
using testsupport::EventCapture;

namespace {

// The header lines the pre-send hook leaves after `existing`.
std::string PreSend(const std::shared_ptr<KWebDavOpSysInfo>& facts, const std::string& existing) {
  ne_session* session = ne_session_create("http", "127.0.0.1", 1);
  ne_request* request = ne_request_create(session, "GET", "/");
  ne_buffer* header = ne_buffer_create();
  ne_buffer_zappend(header, existing.c_str());
  KWebDavOpSession::preSendCallback(request, facts.get(), header);
  std::string lines(header->data);
  ne_buffer_destroy(header);
  ne_request_destroy(request);
  ne_session_destroy(session);
  return lines;
}

TEST(WebDavAuth, BasicBeforeAChallengeOnlyOverTls) {
  const std::string basic = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";  // alice:secret
  struct Case {
    std::string url, existing;
    bool added;
  };
  const Case cases[] = {
      {"https://alice:secret@dav.example/", "", true},
      {"http://alice:secret@dav.example/", "", false},
      {"https://alice@dav.example/", "", false},
      {"https://alice:secret@dav.example/", "Authorization: Basic eA==\r\n", false},
  };
  for (const Case& c : cases) {
    auto facts = Facts(c.url);
    ASSERT_EQ(0, facts->ParseUrl());
    const std::string lines = PreSend(facts, c.existing);
    EXPECT_NE(std::string::npos, lines.find("User-Agent: kzadazav/6.0.1610\r\n")) << c.url;
    EXPECT_EQ(c.added, lines.find(basic) != std::string::npos) << c.url;
    EXPECT_EQ(lines.find("Authorization:"), lines.rfind("Authorization:")) << c.url;
  }
}

TEST(WebDavAuth, CredentialsForTheFirstChallengeOnly) {
  auto facts = Facts("https://dav.example/");
  const std::string longName(300, 'u');
  facts->SetUserAuthInfo(longName, "pw");
  char user[NE_ABUFSIZ], password[NE_ABUFSIZ];
  EXPECT_EQ(0, KWebDavOpSession::AuthorizationCallback(facts.get(), "realm", 0, user, password));
  EXPECT_EQ(std::string(255, 'u'), user);
  EXPECT_EQ("pw", std::string(password));
  EXPECT_EQ(-1, KWebDavOpSession::AuthorizationCallback(facts.get(), "realm", 1, user, password));
  // The proxy never gets the server's pair.
  EXPECT_EQ(-1, KWebDavOpSession::ProxyAuthorizationCallback(facts.get(), "proxy", 0, user, password));
}

class WebDavCertificates : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = mScratch.Path();
    const std::string command = std::string(TOVRI_SOURCE_DIR) + "/tests/dav/test-ca.sh " + dir + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "openssl cannot make test certificates";
    mFirst = ne_ssl_cert_read((dir + "/server.pem").c_str());
    mSecond = ne_ssl_cert_read((dir + "/selfsigned.pem").c_str());
    ASSERT_TRUE(mFirst && mSecond);
    Notices();
  }
  void TearDown() override {
    if (mFirst) ne_ssl_cert_free(mFirst);
    if (mSecond) ne_ssl_cert_free(mSecond);
  }
  // Standard input reads `answers` from here on.
  void Answer(const std::string& answers) {
    const std::string path = mScratch.Path() + "/answers";
    std::ofstream(path) << answers;
    ASSERT_TRUE(std::freopen(path.c_str(), "r", stdin));
  }
  static std::vector<long long> Codes() {
    std::vector<long long> codes;
    for (const testsupport::Fired& f : Notices()) codes.push_back(f.code);
    return codes;
  }

  testsupport::ScratchDir mScratch;
  ne_ssl_certificate* mFirst = nullptr;
  ne_ssl_certificate* mSecond = nullptr;
};

TEST_F(WebDavCertificates, RefusedWithoutConsoleAndForTheRun) {
  auto facts = Facts("https://127.0.0.1/");
  ASSERT_EQ(0, facts->ParseUrl());
  EXPECT_EQ(-1, KWebDavOpSession::SSLVerifyCallback(facts.get(), NE_SSL_EXPIRED | NE_SSL_IDMISMATCH, mFirst));
  // Both notices name the server and everything verification found.
  const std::string found = "the certificate has expired, the certificate was issued for another host name";
  const std::vector<testsupport::Fired> fired = Notices();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].code, 206067);
  EXPECT_EQ(fired[0].fields, (std::vector<std::string>{"127.0.0.1", found}));
  EXPECT_EQ(fired[1].code, 206013);
  EXPECT_EQ(fired[1].fields, (std::vector<std::string>{"127.0.0.1", found + "; refused for this run"}));
  EXPECT_TRUE(facts->GetPermanentErrorOccurred());
  EXPECT_EQ(-1, KWebDavOpSession::SSLVerifyCallback(facts.get(), NE_SSL_UNTRUSTED, mFirst));
  EXPECT_TRUE(Codes().empty());
}

TEST_F(WebDavCertificates, AnAcceptedCertificateIsPinned) {
  auto facts = Facts("https://127.0.0.1/", {"--allow_console_prompts"});
  Answer("y\nn\n");
  EXPECT_EQ(0, KWebDavOpSession::SSLVerifyCallback(facts.get(), NE_SSL_UNTRUSTED, mFirst));
  EXPECT_EQ(0, KWebDavOpSession::SSLVerifyCallback(facts.get(), NE_SSL_UNTRUSTED, mFirst));
  EXPECT_EQ((std::vector<long long>{206069}), Codes());
  // Another certificate is asked about again, and this answer is no.
  EXPECT_EQ(-1, KWebDavOpSession::SSLVerifyCallback(facts.get(), NE_SSL_UNTRUSTED, mSecond));
  EXPECT_EQ((std::vector<long long>{206069, 206013}), Codes());
  EXPECT_TRUE(facts->GetPermanentErrorOccurred());
  EXPECT_EQ(-1, KWebDavOpSession::SSLVerifyCallback(facts.get(), NE_SSL_UNTRUSTED, mFirst));
}

TEST_F(WebDavCertificates, AcceptBadCertAcceptsEachAfresh) {
  auto facts = Facts("https://127.0.0.1/", {"--accept_bad_cert"});
  EXPECT_EQ(0, KWebDavOpSession::SSLVerifyCallback(facts.get(), NE_SSL_NOTYETVALID, mFirst));
  EXPECT_EQ(0, KWebDavOpSession::SSLVerifyCallback(facts.get(), NE_SSL_UNTRUSTED, mSecond));
  EXPECT_EQ((std::vector<long long>{206066, 206069}), Codes());
  EXPECT_FALSE(facts->GetPermanentErrorOccurred());
}

TEST(WebDavCertificateTexts, EveryFailureNamed) {
  struct Case {
    int failures;
    std::string text;
  };
  const Case cases[] = {
      {NE_SSL_UNTRUSTED, "the certificate's issuer is not trusted"},
      {NE_SSL_NOTYETVALID | NE_SSL_REVOKED, "the certificate is not yet valid, the certificate has been revoked"},
      {NE_SSL_BADCHAIN, "a certificate of its chain failed verification"},
      {0x200 | NE_SSL_EXPIRED, "the certificate has expired, verification failed (514)"},
      {0, "verification failed (0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(KWebDavOpSession::_CertificateFailureText(c.failures), c.text) << c.failures;
}

}  // namespace
