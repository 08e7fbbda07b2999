// Local path facts: how an engine path becomes a full local path under the
// root, for a '/' and a '\' endpoint, as a file, as a directory, already
// localized, and in the canonical and addressable forms; the root's name and
// the paths beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zadazav/fileops/KLocalBaseOps.h"

namespace {

using std::string;

// The path facts alone, with the answers a back end adds left trivial.
class PathFacts : public KLocalBaseOpSysInfo {
 public:
  PathFacts(const string& url, const string& rawUrl, char slash) : KLocalBaseOpSysInfo(url, rawUrl, slash) {}
  int64_t GetSupportedProps() const override { return 0; }
  string GetPartialPath(const string& path, int, int&, bool) const override { return path; }
};

TEST(LocalBaseOps, LocalizePathTable) {
  struct Case {
    char slash;
    string url, path;
    bool localized, directory;
    string expected;
  } cases[] = {
      {'/', "/r", "", false, false, "/r"},
      {'/', "/r", "", false, true, "/r/"},
      {'/', "/r", "a/b", false, false, "/r/a/b"},
      {'/', "/r", "/a/b/", false, false, "/r/a/b"},
      {'/', "/r", "a/b", false, true, "/r/a/b/"},
      {'/', "file:///r/", "a", false, false, "r/a"},
      {'/', "/r", "/x/y/", true, false, "/x/y"},
      {'/', "/r", "", true, true, "/"},
      {'\\', "C:\\r", "a/b", false, false, "C:\\r\\a\\b"},
      {'\\', "C:\\r", "\\a/b", false, true, "C:\\r\\a\\b\\"},
      {'\\', "C:\\r", "/a", false, false, "C:\\r\\a"},
      {'\\', "C:/r", "a/b", false, false, "C:/r\\a\\b"},  // the root is kept as given
      {'\\', "C:\\r", "x/y", true, false, "x\\y"},
  };
  for (const Case& c : cases) {
    const PathFacts info(c.url, "", c.slash);
    EXPECT_EQ(info.LocalizePath(c.path, c.localized, c.directory), c.expected)
        << c.url << " + " << c.path << (c.localized ? " localized" : "") << (c.directory ? " directory" : "");
  }
}

TEST(LocalBaseOps, CanonicalAndAddressablePaths) {
  const PathFacts info("/m", "/raw/m", '/');
  string canonical;
  ASSERT_TRUE(info.GetCanonicalPath("d/f", &canonical));
  EXPECT_EQ(canonical, "/m/d/f");
  ASSERT_TRUE(info.GetCanonicalPath("", &canonical));
  EXPECT_EQ(canonical, "/m");
  std::vector<string> paths{"stale"};
  ASSERT_TRUE(info.GetAddressablePaths("d/f", &paths));
  EXPECT_EQ(paths, (std::vector<string>{"/m/d/f", "/raw/m/d/f"}));
  EXPECT_EQ(info.LocalizeRawPath("d", false, true), "/raw/m/d/");
}

// Where the replacement of a root that is a file lies: its name, and another
// name in the folder that holds it; a root of no name has no such folder,
// and a name of more than one component is refused.
TEST(LocalBaseOps, NamesBesideTheRoot) {
  struct Case {
    string url;
    bool named;
    string name, beside;
  } cases[] = {
      {"/s/f", true, "f", "/s/f.t"},      {"s/f/", true, "f", "s/f.t"}, {"f", true, "f", "f.t"},
      {"/s//f//", true, "f", "/s//f.t"},  {"/f", true, "f", "/f.t"},
      {"/", false, "", ""},               {"", false, "", ""},          {"/s/..", false, "", ""},
      {"/s/.", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const PathFacts info(c.url, "", '/');
    string name = "untouched", beside = "untouched";
    EXPECT_EQ(info.GetRootName(&name), c.named);
    EXPECT_EQ(info.GetBesideRootPath("f.t", &beside), c.named);
    EXPECT_EQ(name, c.named ? c.name : "untouched");
    EXPECT_EQ(beside, c.named ? c.beside : "untouched");
  }
  const PathFacts info("/s/f", "", '/');
  string beside = "untouched";
  EXPECT_FALSE(info.GetBesideRootPath("a/b", &beside));
  EXPECT_FALSE(info.GetBesideRootPath("", &beside));
  EXPECT_EQ(beside, "untouched");
}

}  // namespace
