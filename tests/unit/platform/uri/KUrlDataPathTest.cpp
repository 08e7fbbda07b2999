// The path where an endpoint's address keeps its data, as the daemon tells
// it: the path of a web URL the engine reads (given its password apart),
// none for one it refuses (read as given, a pasted blank at an end
// included), the path after the user information of any other URL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uri/KUrlDataPath.h"

namespace {

TEST(UrlDataPath, TheEnginesReading) {
  struct Case {
    std::string value;
    bool named;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"http://u:p@h:1/x/", true, "/x/"},
      {"https://h/a%20b/c/", true, "/a b/c/"},
      {"http://127.0.0.1:8/important/@127.0.0.1:8/x/", true, "/important/@127.0.0.1:8/x/"},
      {"http://u:p%20w@h/x/", true, "/x/"},
      // a blank of the password: the job runner hands the engine the password apart
      {"http://u:pa ss@h/x/", true, "/x/"},
      // refused by the engine: no path, nothing of the password
      {"http://u:pa ss@h/x/ ", false, ""},
      {"http://h/x/ ", false, ""},
      {" http://h/x/", false, ""},
      {"\thttp://u:p@h/x/\n", false, ""},
      {"http://u:pa/ss@h/x/", false, ""},
      {"http://h:1x/x/", false, ""},
      // other URLs: after the user information the rule finds
      {"smb://u:pa/ss@host/share/", true, "/share/"},
      {" smb://host/share/ ", true, "/share/"},
      {"/local/path", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string path = "stale";
    EXPECT_EQ(KUtilities::UrlDataPath(c.value, path), c.named) << "[" << c.value << "]";
    EXPECT_EQ(path, c.path) << "[" << c.value << "]";
  }
}

}  // namespace
