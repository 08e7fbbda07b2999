// The text handlers log for a child's line: URLs lose their user information
// (also a password holding "@", "/", "?" or "#", several URLs in a line,
// quoted ones), the rest stays; an "@" later in a URL's word costs the line
// the text before it, never a password.
#include <gtest/gtest.h>

#include "KCommandFramework/kpawn/KpawnLogText.h"

namespace {

TEST(KpawnLogText, UrlsLoseTheirUserInformation) {
  struct Case {
    const char* line;
    const char* logged;
  } cases[] = {
      {"put https://user:secret@host/x failed", "put https://host/x failed"},
      {"https://user:p@ss@host:8443?q=a", "https://host:8443?q=a"},
      {"https://user:p@ss@host:8443?q=a@b", "https://b"},
      {"from ftp://a:b@one to 'dav://c:d@two' and http://three/x@y", "from ftp://one to 'dav://two' and http://y"},
      {"put http://u:pa/ss@h/x failed", "put http://h/x failed"},
      {"put http://u:pa?ss@h/x http://v:pa#ss@i/y", "put http://h/x http://i/y"},
      {"the URL \"http://u:pa ss@h/x/\" cannot", "the URL \"http://h/x/\" cannot"},
      {"https://user@host", "https://host"},
      {"mail me at a@b, see https://host/", "mail me at a@b, see https://host/"},
      {"broken ://@", "broken ://"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KpawnLogText(c.line), c.logged) << c.line;
}

}  // namespace
