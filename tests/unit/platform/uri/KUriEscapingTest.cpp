// URI escaping: the escapers and their tables, unescaping, decomposing and
// composing URIs, and the escape of command texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uri/KUriEscaping.h"

namespace {

using namespace std::string_literals;

std::string Esc(void (*f)(const std::string&, std::string&), const std::string& in) {
  std::string out = "stale";
  f(in, out);
  return out;
}

TEST(UriEscaping, EscaperTable) {
  struct Case {
    std::string in, path, component, fileName;
  };
  const std::vector<Case> cases = {
      {"a b/@", "a%20b/%40", "a%20b%2f%40", "a b%2f@"},
      {"100%+x", "100%25%2bx", "100%25%2bx", "100%%2bx"},
      {"a\\b", "a%5cb", "a%5cb", "a%5cb"},
      {"line\r\nnext\t", "line%0d%0anext%09", "line%0d%0anext%09", "line%0d%0anext%09"},
      {"a\0b"s, "a%00b", "a%00b", "a%00b"},
      {"-._~AZaz09", "-._~AZaz09", "-._~AZaz09", "-._~AZaz09"},
      {"\xc3\xa9\x7f", "%c3%a9%7f", "%c3%a9%7f", "\xc3\xa9\x7f"},
      {":?#[]", "%3a%3f%23%5b%5d", "%3a%3f%23%5b%5d", "%3a%3f#%5b%5d"},
      {"!$&'()*,;=", "%21%24%26%27%28%29%2a%2c%3b%3d", "%21%24%26%27%28%29%2a%2c%3b%3d", "!$&'()*,;="},
      {"<>|\"^`{}", "%3c%3e%7c%22%5e%60%7b%7d", "%3c%3e%7c%22%5e%60%7b%7d", "%3c%3e%7c\"^`{}"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Esc(KUtilities::PathEscape, c.in), c.path) << c.in;
    EXPECT_EQ(Esc(KUtilities::PathComponentEscape, c.in), c.component) << c.in;
    EXPECT_EQ(Esc(KUtilities::FileNameEscape, c.in), c.fileName) << c.in;
  }
}

TEST(UriEscaping, EveryByteRoundTripsAndControlBytesAlwaysEscaped) {
  for (int b = 1; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    for (auto f : {KUtilities::PathEscape, KUtilities::PathComponentEscape, KUtilities::FileNameEscape}) {
      const std::string out = Esc(f, in);
      if (b < 0x20) {
        EXPECT_EQ(out.size(), 3u) << "byte " << b;
      }
      EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos);
      std::string back;
      if (out != "%") {
        EXPECT_EQ(KUtilities::PathUnescape(out, back), 0) << "byte " << b;
        EXPECT_EQ(back, in) << "byte " << b;
      }
    }
  }
}

TEST(UriEscaping, UnescapeTable) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"a%2Fb%2fc", "a/b/c"}, {"%41%62", "Ab"}, {"plain", "plain"}, {"", ""}, {"a%00b", "a"}, {"a\0%41"s, "a"}};
  for (const auto& c : good) {
    std::string out = "stale";
    EXPECT_EQ(KUtilities::PathUnescape(c.first, out), 0) << c.first;
    EXPECT_EQ(out, c.second) << c.first;
  }
  for (const char* bad : {"%", "ab%4", "%zz", "x%g1", "%4"}) {
    std::string out = "stale";
    EXPECT_EQ(KUtilities::PathUnescape(bad, out), -1) << bad;
    EXPECT_EQ(out, "") << bad;
  }
}

// The form paths are compared in: every escape decoded but those of "/",
// "?", "#" and "%" (in upper case), bare bytes as they stand (a bare "?" is
// not "%3F").
TEST(UriEscaping, NormalizeEscapesTable) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"", ""},
      {"/plain/path", "/plain/path"},
      {"%41%5a%61%7A%30%39", "AZaz09"},
      {"%2d%2E%5f%7e", "-._~"},
      {"%3a%3F%23%2f%40%21%24%26%27%28%29%2a%2b%2c%3b%3d%5b%5d", ":%3F%23%2F@!$&'()*+,;=[]"},
      {"%e2%82%ac%20%25%00", "\xE2\x82\xAC %25\0"s},
      {"?#:@%3f", "?#:@%3F"},
      {"%2541", "%2541"},
      {"a\0b"s, "a\0b"s},
  };
  for (const auto& c : good) {
    std::string out = "stale";
    EXPECT_EQ(KUtilities::PathNormalizeEscapes(c.first, out), 0) << c.first;
    EXPECT_EQ(out, c.second) << c.first;
  }
  for (const char* bad : {"%", "ab%4", "%zz", "x%g1", "/a%"}) {
    std::string out = "stale";
    EXPECT_EQ(KUtilities::PathNormalizeEscapes(bad, out), -1) << bad;
    EXPECT_EQ(out, "") << bad;
  }
}

TEST(UriEscaping, DecomposeTable) {
  struct Case {
    std::string uri;
    bool unescapePath;
    std::vector<std::string> parts;  // scheme user password host path
  };
  const std::vector<Case> cases = {
      {"https://user:pw@host:8443/a%20b/c", false, {"https", "user", "pw", "host:8443", "/a%20b/c"}},
      {"https://user:pw@host:8443/a%20b/c", true, {"https", "user", "pw", "host:8443", "/a b/c"}},
      {"https://host", false, {"", "", "", "", ""}},
      {"no slashes at all", false, {"", "", "", "", ""}},
      {"https://user@host/", false, {"https", "user", "", "host", "/"}},
      {"https://u:p:q@host/x", false, {"https", "u", "p:q", "host", "/x"}},
      {"https://:pw@host/x", false, {"https", "", "", "host", "/x"}},
      {"//host/x", false, {"", "", "", "host", "/x"}},
      {"https://us%40er:p%3aw%2f@host/", false, {"https", "us@er", "p:w/", "host", "/"}},
      {"https://u:%zz@host/", false, {"https", "u", "", "host", "/"}},
      {"webdav://h/p@x", false, {"webdav", "", "", "h", "/p@x"}},
      {"file:///tmp/x", false, {"file", "", "", "", "/tmp/x"}},
      {"https://host/bad%zz", true, {"https", "", "", "host", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> p(5, "stale");
    KUtilities::DecomposeURI(c.uri, p[0], p[1], p[2], p[3], p[4], c.unescapePath);
    EXPECT_EQ(p, c.parts) << c.uri;
  }
}

TEST(UriEscaping, ComposeTable) {
  struct Case {
    std::string scheme, user, password, host, path;
    bool escapePath;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https", "", "", "host", "", false, "https://host/"},
      {"https", "", "", "host", "///", false, "https://host/"},
      {"https", "", "", "host", "///a/b", false, "https://host/a/b"},
      {"https", "", "", "host", "a/b", false, "https://host/a/b"},
      {"https", "", "pw", "host", "/a", false, "https://host/a"},
      {"https", "u", "", "host:8443", "/a", false, "https://u@host:8443/a"},
      {"https", "us@er", "p:w/ x", "host", "a b", true, "https://us%40er:p%3aw%2f%20x@host/a%20b"},
      {"https", "u", "p", "host", "/a b", false, "https://u:p@host/a b"},
      {"file", "", "", "", "/tmp/x", false, "file:///tmp/x"},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    KUtilities::ComposeURI(c.scheme, c.user, c.password, c.host, c.path, c.escapePath, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(UriEscaping, ComposeThenDecomposeGivesThePartsBack) {
  const std::string user = "name@example.com", password = "p@ss:w/rd %41\xc3\xa9", path = "/dir with blanks/f#1";
  std::string uri;
  KUtilities::ComposeURI("https", user, password, "dav.example:443", path, true, uri);
  std::string s, u, p, h, pa;
  KUtilities::DecomposeURI(uri, s, u, p, h, pa, true);
  EXPECT_EQ(s, "https");
  EXPECT_EQ(u, user);
  EXPECT_EQ(p, password);
  EXPECT_EQ(h, "dav.example:443");
  EXPECT_EQ(pa, path);
  // The output may be one of the inputs.
  std::string host = "host";
  KUtilities::ComposeURI("https", "", "", host, "x", false, host);
  EXPECT_EQ(host, "https://host/x");
}

TEST(UriEscaping, CommandEscape) {
  std::string out;
  EXPECT_EQ(KUtilities::CommandEscape("a\nb\n", out), 0);
  EXPECT_EQ(out, "a\x7f" "b\x7f");
  std::string back;
  EXPECT_EQ(KUtilities::CommandUnescape(out, back), 0);
  EXPECT_EQ(back, "a\nb\n");
  EXPECT_EQ(KUtilities::CommandEscape("a\nb\x7f" "c\n", out), -1);
  EXPECT_EQ(out, "a\x7f" "b\x7f" "c\n");
}

}  // namespace
