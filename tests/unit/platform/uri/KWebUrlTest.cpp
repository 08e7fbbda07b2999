// The exact reader of http and https URLs: the parts of the URLs it takes,
// the reason for each it refuses (a lenient reading, or the server, would
// have taken them for another place; a line would have shown a part of the
// password), which texts are meant as such URLs, the form a refusal line
// quotes, without user and password, and the form a line shows a master or
// slave in, its password masked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uri/KWebUrl.h"

namespace {

using KUtilities::ReadWebUrl;
using KUtilities::WebUrl;

TEST(WebUrl, ReadsWellFormedUrls) {
  struct Case {
    std::string text;
    bool tls;
    std::string userinfo, host;
    uint32_t port;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"http://dav.example/", false, "", "dav.example", 80, "/"},
      {"https://dav.example", true, "", "dav.example", 443, "/"},
      {"HTTPS://Dav.Example:8443/a/b", true, "", "Dav.Example", 8443, "/a/b"},
      {"http://127.0.0.1:18433/x/", false, "", "127.0.0.1", 18433, "/x/"},
      {"http://h:1/", false, "", "h", 1, "/"},
      {"http://h:65535/", false, "", "h", 65535, "/"},
      {"http://h:08080/", false, "", "h", 8080, "/"},
      {"http://[::1]:8080/x/", false, "", "[::1]", 8080, "/x/"},
      {"https://[2001:db8::7]/", true, "", "[2001:db8::7]", 443, "/"},
      {"http://[::ffff:127.0.0.1]/", false, "", "[::ffff:127.0.0.1]", 80, "/"},
      {"http://me:pa:ss@dav.example/", false, "me:pa:ss", "dav.example", 80, "/"},
      {"http://me%40home:p%25w@dav.example/", false, "me%40home:p%25w", "dav.example", 80, "/"},
      {"http://a!$&'()*+,;=~:b@h/", false, "a!$&'()*+,;=~:b", "h", 80, "/"},
      {"http://onlyme@my-host_1.example/", false, "onlyme", "my-host_1.example", 80, "/"},
      {"http://h/with%20blank/%C3%A9/", false, "", "h", 80, "/with%20blank/%C3%A9/"},
      {"http://h/a@b:c;d=e,f!$&'()*+~/", false, "", "h", 80, "/a@b:c;d=e,f!$&'()*+~/"},
      // names whose dots or escapes make no other collection
      {"http://h/a.b/..c/c../.../", false, "", "h", 80, "/a.b/..c/c../.../"},
      {"http://h/a%2Eb/%2E%2E%2E/", false, "", "h", 80, "/a%2Eb/%2E%2E%2E/"},
      {"http://h/a%252Fb/", false, "", "h", 80, "/a%252Fb/"},
      {"http://h/x%5C..%5Cimportant/", false, "", "h", 80, "/x%5C..%5Cimportant/"},
      // bytes a URL escapes, read as themselves (requests escape them)
      {"http://h/a b/", false, "", "h", 80, "/a b/"},
      {"http://h/caf\xc3\xa9/", false, "", "h", 80, "/caf\xc3\xa9/"},
      {"http://h/a[b]\\c/", false, "", "h", 80, "/a[b]\\c/"},
      {"http://u:p[x\xc3\xa9@h/", false, "u:p[x\xc3\xa9", "h", 80, "/"},
  };
  for (const Case& c : cases) {
    WebUrl url;
    url.port = 7;
    ASSERT_EQ(ReadWebUrl(c.text, &url), "") << c.text;
    EXPECT_EQ(url.tls, c.tls) << c.text;
    EXPECT_EQ(url.userinfo, c.userinfo) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.path, c.path) << c.text;
    EXPECT_EQ(ReadWebUrl(c.text, nullptr), "") << c.text;
  }
}

TEST(WebUrl, RefusesWhatItCannotReadExactly) {
  const std::string notDigits = "its port is not all digits (is a \"/\" missing after it?)";
  const std::string notNumber = "its port is not a number";
  const std::string outside = "its port is outside 1-65535";
  const std::string query = "it holds a query (\"?\"; one that belongs to a name or a password is written %3F)";
  const std::string fragment = "it holds a fragment (\"#\"; one that belongs to a name or a password is written %23)";
  const std::string scheme = "it does not begin with \"http://\" or \"https://\"";
  const std::string badPercent = " holds a \"%\" not followed by two hex digits (a \"%\" itself is written %25)";
  const std::string control = " holds a control byte";
  const std::string empty = "its path holds an empty segment (\"//\"), which a server reads as one \"/\"";
  const std::string dots =
      "its path holds a \".\" or \"..\" segment (also one escaped as %2E), which a server reads as another "
      "collection";
  const std::string slash =
      "its path holds an escaped \"/\" (%2F), which a server reads as a separator (no name of a file or folder "
      "holds a \"/\")";
  const std::string trailing = "it ends with a blank (a blank that ends a name is written %20)";
  const std::string blank = "its user information holds a blank (a blank of the user or the password is written %20)";
  struct Case {
    std::string text, reason;
  };
  const std::vector<Case> cases = {
      // ports: a lenient parser took the digits before the typo, or wrapped
      {"http://127.0.0.1:18433typo/", notDigits},
      {"http://127.0.0.1:18433typo/sub/", notDigits},
      {"http://127.0.0.1:1843x/", notDigits},
      {"http://h:80:90/", notDigits},
      {"http://h:-1/", notNumber},
      {"http://h:x80/", notNumber},
      {"http://h:99999/", outside},
      {"http://h:0/", outside},
      {"http://h:00000/", outside},
      {"http://h:4294967376/", outside},
      {"http://h:/", "its port is empty"},
      {"http://h:", "its port is empty"},
      // queries and fragments: dropped by a lenient parser
      {"http://127.0.0.1:18433?q/", query},
      {"http://127.0.0.1:18433#f/", fragment},
      {"http://h/x?y/", query},
      {"http://u:pa#ss@h/", fragment},
      // hosts
      {"http:///x/", "it names no host"},
      {"http://", "it names no host"},
      {"http://u:p@/x/", "it names no host"},
      {"http://:8080/x/", "it names no host"},
      {"http://h!st/", "its host holds a byte that no host name holds"},
      {"http://h st/", "its host holds a byte that no host name holds"},
      {"http://h\xc3\xa9/", "its host holds a byte that no host name holds"},
      {"http://h\\x/", "its host holds a byte that no host name holds"},
      {"http://[::1/", "its IPv6 address has no closing \"]\""},
      {"http://[zz]/", "its IPv6 address holds a byte no such address holds"},
      {"http://[127.0.0.1]/", "its IPv6 address holds no \":\""},
      {"http://[]/", "its IPv6 address holds no \":\""},
      {"http://[::1]x/", "its IPv6 address is followed by something other than \":\" and a port"},
      {"http://[::1]:99999/", outside},
      // user information
      {"http://u@p@h/", "its user information holds more than one \"@\" (an \"@\" of the user or the password is written "
                        "%40)"},
      {"http://u:p%w@h/", "its user information" + badPercent},
      {"http://u:p%4@h/", "its user information" + badPercent},
      {"http://u:p%00@h/", "its user information holds an escaped zero byte (%00)"},
      // a blank, which a line that quotes the URL takes for the value's end
      {"http://u:pa ss@h/", blank},
      {"http://pa ss@h/x/", blank},
      {"https://u :p@h:1/", blank},
      {"http://u:p\tw@h/", "its user information" + control},
      // paths
      {"http://h/a\tb/", "its path" + control},
      {"http://h/a\nb/", "its path" + control},
      {"http://u:p\x7fw@h/", "its user information" + control},
      {"http://h/a%zz/", "its path" + badPercent},
      {"http://h/a%2", "its path" + badPercent},
      {"http://h/a%00b/", "its path holds an escaped zero byte (%00)"},
      // paths a server reads as another collection than the one they spell
      {"http://h//important/", empty},
      {"http://h/important//", empty},
      {"http://h/a//b", empty},
      {"http://h//", empty},
      {"http://h/./important/", dots},
      {"http://h/x/../important/", dots},
      {"http://h/important/./", dots},
      {"http://h/important/.", dots},
      {"http://h/..", dots},
      {"http://h/%2e%2E/important/", dots},
      {"http://h/.%2e/important/", dots},
      {"http://h/x/%2E/", dots},
      {"http://h/x%2F..%2Fimportant/", slash},
      {"http://h/%2Fimportant/", slash},
      {"http://h/a%2fb", slash},
      // blanks at the ends, as a pasted value brings them
      {" http://127.0.0.1:80/lead/", "it begins with a blank"},
      {"\thttp://h/", "it begins with a blank"},
      {"http://127.0.0.1:80/lead/ ", trailing},
      {"http://h ", trailing},
      {" http://h/x/ ", "it begins with a blank"},
      // schemes that do not begin "http://" or "https://"
      {"http//127.0.0.1:18433/x/", scheme},
      {"http:/127.0.0.1:18433/x/", scheme},
      {"HTTP:127.0.0.1/x/", scheme},
      {"https//h/x/", scheme},
      {"http:\\\\h\\x", scheme},
      {"ftp://h/x/", scheme},
      {"", scheme},
  };
  for (const Case& c : cases) {
    WebUrl url;
    url.host = "untouched";
    EXPECT_EQ(ReadWebUrl(c.text, &url), c.reason) << c.text;
    EXPECT_EQ(url.host, "untouched") << c.text;
  }
}

TEST(WebUrl, TellsTextsMeantAsWebUrls) {
  for (const char* meant :
       {"http://h/", "HTTPS://h/", "http:/h/x", "Http:h", "http//h/x", "HTTPS//h", "https:", " http://h/", "\t https:"})
    EXPECT_TRUE(KUtilities::LooksLikeWebUrl(meant)) << meant;
  for (const char* local : {"http/h/x", "https/x", "httpx://h/", "htp://h/", "./http://h/", "/srv/http:x", "", "http",
                            " /srv/http:x", " "})
    EXPECT_FALSE(KUtilities::LooksLikeWebUrl(local)) << local;
}

// The user information goes, and nothing else: when it is in doubt where it
// ends (a password whose unescaped "/", "?" or "#" would end the address
// early reads as a path holding an "@"), the address is not shown at all,
// neither the password nor a host that is not the URL's.
TEST(WebUrl, ShownWithoutUserInformation) {
  struct Case {
    std::string text, shown;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:18433typo/", "http://127.0.0.1:18433typo/"},
      {"http://alice:secret@127.0.0.1:18433typo/sub/", "http://127.0.0.1:18433typo/sub/"},
      {"https://a:b@c@h:1x/", "https://h:1x/"},
      {"http//alice:secret@h/x/", "http//h/x/"},
      {"http:/alice:secret@h/x/", "http:/h/x/"},
      {"HTTP:alice:secret@h/x/", "HTTP:h/x/"},
      {"https//alice:secret@h/x/", "https//h/x/"},
      {" http://alice:secret@h/x/ ", " http://h/x/ "},
      {"http://host:80x/dir/", "http://host:80x/dir/"},
      {"http://h/a\nb\x7f/", "http://h/a%0ab%7f/"},
      {"", ""},
      // in doubt
      {"http://host:80x/dir@x/", "http://..."},
      {"http://u:pa/ss@h:1x/", "http://..."},
      {"http://u:pa#ss@h/", "http://..."},
      {"http://u:pa?ss@h/", "http://..."},
      {"http://alice:secret@h:1x/a@b/", "http://..."},
  };
  for (const Case& c : cases) EXPECT_EQ(KUtilities::WebUrlShown(c.text), c.shown) << c.text;
}

// Where a line must not show user information: the widest span that may
// hold it, and whether the reader splits it there.
TEST(WebUrl, FindsWhereTheUserInformationMayLie) {
  const size_t none = std::string::npos;
  struct Case {
    std::string text;
    size_t begin, end;
    bool certain;
  };
  const std::vector<Case> cases = {
      {"http://h/x/", none, none, true},
      {"http://u:p@h/x/", 7, 11, true},
      {"HTTPS://u@v:p@h", 8, 14, true},
      {"http//u:p@h/", 6, 10, true},
      {" http:u@h/", 6, 8, true},
      {"x --slave=http://u:p@h/", 17, 21, true},
      {"http://u:pa/ss@h/", 7, 15, false},
      {"http://h/a@b/", 7, 11, false},
      {"http://u:p#q@h/", 7, 13, false},
      {"/srv/a@b", none, none, true},
  };
  for (const Case& c : cases) {
    const KUtilities::WebUrlUserInfo found = KUtilities::FindWebUrlUserInfo(c.text);
    EXPECT_EQ(found.begin, c.begin) << c.text;
    EXPECT_EQ(found.end, c.end) << c.text;
    EXPECT_EQ(found.certain, c.certain) << c.text;
  }
}

// A master or slave as a line shows it: a URL the reader reads by its parts,
// the password masked, so an "@" of the path stays where it is and the line
// names the place the run writes to; anything else by the one rule over the
// whole value, so a blank in a password refused above leaves nothing of it.
TEST(WebUrl, MaskedAsRead) {
  struct Case {
    std::string value, shown;
  };
  const std::vector<Case> cases = {
      {"http://u:secret@h:1/x/", "http://u:XXX@h:1/x/"},
      {"HTTPS://u:p:q@Dav.Example/x", "HTTPS://u:XXX@Dav.Example/x"},
      {"http://127.0.0.1:8/important/@127.0.0.1:8/x/", "http://127.0.0.1:8/important/@127.0.0.1:8/x/"},
      {"http://u:p%40w@127.0.0.1:8/important/@h:8/x/", "http://u:XXX@127.0.0.1:8/important/@h:8/x/"},
      {"http://u:p%20w@h/a b/", "http://u:XXX@h/a b/"},
      {"http://onlyme@h/", "http://onlyme@h/"},
      {"http://u:@h/", "http://u:@h/"},
      {"http://@h/", "http://@h/"},
      {"http://h/x/", "http://h/x/"},
      // not read: the rule, to the last "@"
      {"http://u:pa ss@h/x/", "http://u:XXX@h/x/"},
      {"http://u:pa/ss@h:1/x/", "http://u:XXX@h:1/x/"},
      {" http://u:pa ss@h/x/", " http://u:XXX@h/x/"},
      {"http://u:p@h:1x/a b@c/", "http://u:XXX@c/"},
      {"/local/a b:c@d", "/local/a b:c@d"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KUtilities::WebUrlMasked(c.value, "XXX"), c.shown) << c.value;
}

// The URL the engine reads where the job runner hands it the password apart:
// only the blanks of the user information are escaped, so a blank at an end
// (a pasted value's) or in the path stays and is read as before.
TEST(WebUrl, UserInfoBlanksEscaped) {
  struct Case {
    std::string text, escaped;
  };
  const std::vector<Case> cases = {
      {"http://u:pa ss@h/a b/", "http://u:pa%20ss@h/a b/"},
      {"HTTPS:// u : p @h", "HTTPS://%20u%20:%20p%20@h"},
      {"http://u:pa ss@h/x/ ", "http://u:pa%20ss@h/x/ "},
      {" http://u:pa ss@h/", " http://u:pa ss@h/"},
      {"http://h/a b@c/", "http://h/a b@c/"},
      {"http://u:pa ss/x@h/", "http://u:pa ss/x@h/"},
      {"http:/u:pa ss@h/", "http:/u:pa ss@h/"},
  };
  for (const Case& c : cases) EXPECT_EQ(KUtilities::WithUserInfoBlanksEscaped(c.text), c.escaped) << c.text;
}

}  // namespace
