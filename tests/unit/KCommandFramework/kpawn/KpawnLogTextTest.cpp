// The text handlers log for a child's line: URLs lose their user information
// (also a password holding "@", several URLs in a line), the rest stays.
#include <gtest/gtest.h>

#include "KCommandFramework/kpawn/KpawnLogText.h"

namespace {

TEST(KpawnLogText, UrlsLoseTheirUserInformation) {
  struct Case {
    const char* line;
    const char* logged;
  } cases[] = {
      {"put https://user:secret@host/x failed", "put https://host/x failed"},
      {"https://user:p@ss@host:8443?q=a@b", "https://host:8443?q=a@b"},
      {"from ftp://a:b@one to 'dav://c:d@two' and http://three/x@y", "from ftp://one to 'dav://two' and http://three/x@y"},
      {"https://user@host", "https://host"},
      {"mail me at a@b, see https://host/", "mail me at a@b, see https://host/"},
      {"broken ://@", "broken ://"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KpawnLogText(c.line), c.logged) << c.line;
}

}  // namespace
