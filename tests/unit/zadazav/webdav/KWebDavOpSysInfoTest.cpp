// The WebDAV endpoint's facts: URL parsing, credentials, request paths, the
// ancestor walk, the paths beside a root that is a file, proxy choice,
// User-Agent and the library's use count.
#include "support/ScratchDir.h"
#include "unit/zadazav/webdav/WebDavEndpointTestSupport.h"

using namespace davxfertest;

namespace {

TEST(WebDavSysInfo, ParsesUrls) {
  struct Case {
    std::string url;
    bool ssl;
    uint32_t port;
    std::string path, user, password;
  };
  const Case cases[] = {
      {"https://dav.example", true, 443, "/", "", ""},
      {"http://dav.example:8080", false, 8080, "/", "", ""},
      // A scheme in capitals is TLS all the same.
      {"HTTPS://dav.example/a/b", true, 443, "/a/b/", "", ""},
      {"http://dav.example/with%20blank/", false, 80, "/with blank/", "", ""},
      // Split at the first colon; user and password percent-decoded.
      {"http://me:pa:ss@dav.example/", false, 80, "/", "me", "pa:ss"},
      {"http://me%40home:p%25w@dav.example/", false, 80, "/", "me@home", "p%w"},
      {"http://onlyme@dav.example/", false, 80, "/", "onlyme", ""},
      {"https://dav.example:08443/x", true, 8443, "/x/", "", ""},
      // An escaped "\" is a byte of the name (requests escape it again).
      {"http://dav.example/x%5C..%5Cy/", false, 80, "/x\\..\\y/", "", ""},
  };
  for (const Case& c : cases) {
    auto facts = Facts(c.url);
    ASSERT_EQ(0, facts->ParseUrl()) << c.url;
    EXPECT_EQ(c.ssl, facts->GetUseSSL()) << c.url;
    EXPECT_EQ(c.port, facts->GetPort()) << c.url;
    EXPECT_EQ("dav.example", facts->GetHostname()) << c.url;
    EXPECT_EQ(c.path, facts->GetPath()) << c.url;
    EXPECT_EQ(c.user, facts->GetUsername()) << c.url;
    EXPECT_EQ(c.password, facts->GetPassword()) << c.url;
  }
  EXPECT_EQ(-1, Facts("")->ParseUrl());
  EXPECT_EQ(-1, Facts("")->Initialize(testsupport::NoShutdownList()));
  // What the URL reader refuses (platform/uri/KWebUrl.h) is no endpoint: a
  // lenient reading took these for port 18433 and the top collection, or
  // wrapped the port; the server reads the paths as another collection.
  for (const char* url : {"http://dav.example:18433typo/", "http://dav.example:18433?q/", "http://dav.example:-1/",
                          "http://dav.example:99999/", "http:///x/", "http://dav.example/a%zz/",
                          // paths a server reads as another collection
                          "http://dav.example/x%2F..%2Fy/", "http://dav.example//y/", "http://dav.example/./y/",
                          "http://dav.example/x/%2E%2E/y/",
                          // a pasted value's blanks
                          " http://dav.example/y/", "http://dav.example/y/ "}) {
    EXPECT_EQ(-1, Facts(url)->ParseUrl()) << url;
    EXPECT_EQ(-1, Facts(url)->Initialize(testsupport::NoShutdownList())) << url;
  }
}

TEST(WebDavSysInfo, PasswordFileFillsMissingPasswords) {
  testsupport::ScratchDir scratch;
  const std::string file =
      scratch.Write("passwords", "dav.example filed secret\nother.example x y\n", 0600);
  struct Case {
    std::string url, user, password;
  };
  const Case cases[] = {
      // No password in the URL: the host's entry replaces both.
      {"http://urluser@dav.example/", "filed", "secret"},
      {"http://dav.example/", "filed", "secret"},
      // A password in the URL wins.
      {"http://a:b@dav.example/", "a", "b"},
      // No entry for the host: the URL's user stays, without password.
      {"http://urluser@third.example/", "urluser", ""},
  };
  for (const Case& c : cases) {
    auto facts = Facts(c.url, {"--webdav_password_file", file});
    ASSERT_EQ(0, facts->Initialize(testsupport::NoShutdownList())) << c.url;
    EXPECT_EQ(c.user, facts->GetUsername()) << c.url;
    EXPECT_EQ(c.password, facts->GetPassword()) << c.url;
  }
  EXPECT_EQ(-1, Facts("http://dav.example/", {"--webdav_password_file", scratch / "missing"})
                    ->Initialize(testsupport::NoShutdownList()));
}

TEST(WebDavSysInfo, LocalizesRequestPaths) {
  auto facts = Facts("http://dav.example/root/");
  ASSERT_EQ(0, facts->ParseUrl());
  struct Case {
    std::string path;
    bool localized, directory;
    std::string expected;
  };
  const Case cases[] = {
      {"/a b/c", false, false, "/root/a%20b/c"},
      {"/a b/c", false, true, "/root/a%20b/c/"},
      {"x.txt", false, false, "/root/x.txt"},
      {"", false, false, "/root"},
      {"", false, true, "/root/"},
      {"/kept as/is/", true, false, "/kept as/is"},
      {"/", true, false, "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, facts->LocalizePath(c.path, c.localized, c.directory)) << c.path;
  }
  // The server's top collection is "/" as a file too, never an empty path.
  auto top = Facts("http://dav.example");
  ASSERT_EQ(0, top->ParseUrl());
  EXPECT_EQ("/", top->LocalizePath("", false, false));
  EXPECT_EQ("/", top->LocalizePath("", false, true));
  EXPECT_EQ("/x", top->LocalizePath("x", false, false));
  // A root whose name holds "\": escaped in every request path.
  auto backslash = Facts("http://dav.example/x%5C..%5Cy/");
  ASSERT_EQ(0, backslash->ParseUrl());
  EXPECT_EQ("/x%5c..%5cy/f", backslash->LocalizePath("f", false, false));
  EXPECT_EQ("/x%5c..%5cy/", backslash->LocalizePath("", false, true));
  std::string canonical;
  EXPECT_TRUE(facts->GetCanonicalPath("d/e f", &canonical));
  EXPECT_EQ("/root/d/e%20f", canonical);
}

// A root that is a file: its name unescaped (as a relative path names it),
// and the request path of another name in the collection that holds it,
// escaped as every request path is.
TEST(WebDavSysInfo, NamesBesideTheRoot) {
  auto facts = Facts("http://dav.example/a%20b/the%20file");
  ASSERT_EQ(0, facts->ParseUrl());
  std::string name, beside;
  ASSERT_TRUE(facts->GetRootName(&name));
  EXPECT_EQ("the file", name);
  ASSERT_TRUE(facts->GetBesideRootPath("the file.t", &beside));
  EXPECT_EQ("/a%20b/the%20file.t", beside);
  EXPECT_FALSE(facts->GetBesideRootPath("x/y", &beside));
  auto top = Facts("http://dav.example/");
  ASSERT_EQ(0, top->ParseUrl());
  EXPECT_FALSE(top->GetRootName(&name));
  EXPECT_FALSE(top->GetBesideRootPath("x", &beside));
}

TEST(WebDavSysInfo, WalksAncestors) {
  auto facts = Facts("http://dav.example/");
  int end = -7;
  EXPECT_EQ("/", facts->GetPartialPath("/a/b", 0, end, true));
  EXPECT_EQ(1, end);
  EXPECT_EQ("/ab/", facts->GetPartialPath("/ab/cd", 2, end, false));
  EXPECT_EQ(4, end);
  EXPECT_EQ("", facts->GetPartialPath("nodelimiter", 0, end, false));
  EXPECT_EQ(0, end);
}

TEST(WebDavSysInfo, ProxyAndUserAgentFromTheConfiguration) {
  auto facts = Facts("http://dav.example/", {"--user_agent", "first", "--user_agent", "second"});
  EXPECT_EQ("kzadazav/6.0.1610 first second", facts->GetUserAgentHeader());
  facts->SetProxyInfo("proxy.example", -1);
  EXPECT_TRUE(facts->UseProxy());
  EXPECT_FALSE(facts->GetUseProxy());
  facts->SetProxyInfo("proxy.example", 0);
  EXPECT_FALSE(facts->UseProxy());
  EXPECT_FALSE(facts->GetUseProxy());
  facts->SetProxyInfo("proxy.example", 3128);
  EXPECT_TRUE(facts->GetUseProxy());
}

TEST(WebDavSysInfo, SocketLayerHeldWhileAnyEndpointLives) {
  const int before = KWebDavOpSysInfo::_GetNeonUsers();
  {
    auto one = Facts("http://a.example/");
    auto two = Facts("http://b.example/");
    EXPECT_EQ(before + 2, KWebDavOpSysInfo::_GetNeonUsers());
  }
  EXPECT_EQ(before, KWebDavOpSysInfo::_GetNeonUsers());
}

TEST(WebDavSysInfo, UnreadableCaFileIsReportedAndDoesNotFail) {
  auto facts = Facts("https://dav.example/", {"--certpath", "/nonexistent/ca.pem"});
  Notices();
  EXPECT_EQ(0, facts->Initialize(testsupport::NoShutdownList()));
  EXPECT_TRUE(facts->IsInitialized());
  std::vector<testsupport::Fired> fired = Notices();
  ASSERT_EQ(1u, testsupport::EventCapture::WithCode(fired, 198006).size());
  EXPECT_EQ("/nonexistent/ca.pem", testsupport::EventCapture::WithCode(fired, 198006)[0].fields.at(0));
}

TEST(WebDavSysInfo, PlainHttpNeedsNoCaFile) {
  // No TLS, no certificates: the missing file is no news to the user.
  auto facts = Facts("http://dav.example/", {"--certpath", "/nonexistent/ca.pem"});
  Notices();
  EXPECT_EQ(0, facts->Initialize(testsupport::NoShutdownList()));
  EXPECT_TRUE(testsupport::EventCapture::WithCode(Notices(), 198006).empty());
  EXPECT_TRUE(facts->GetCAList().empty());
}

TEST(WebDavSysInfo, StorageServerIsLearntOnceUnlessExtensionsAreOff) {
  // Hard links are kept by the storage server alone.
  auto facts = Facts("http://dav.example/");
  EXPECT_FALSE(facts->IsStorageServer());
  EXPECT_FALSE(facts->GetHardLinksSupported());
  facts->LearnStorageServer();
  EXPECT_TRUE(facts->IsStorageServer());
  EXPECT_TRUE(facts->GetHardLinksSupported());
  auto plain = Facts("http://dav.example/", {"--disable_webdav++"});
  plain->LearnStorageServer();
  EXPECT_FALSE(plain->IsStorageServer());
  EXPECT_FALSE(plain->GetHardLinksSupported());
}

}  // namespace
