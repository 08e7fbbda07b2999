// Glob lists: the glob-to-expression rule, name and path lists, the endpoint
// that stands for the local side, and the notice for a glob that does not compile.
#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <memory>
#include <string>
#include <vector>

#include "support/ScriptedOps.h"
#include "support/EventCapture.h"
#include "zadazav/glob/KGlobRegex.h"
#include "zadazav/glob/KSyncGlob.h"
#include "zadazav/utils/KZadAzavUtils.h"

namespace {

using std::string;
using std::vector;
typedef KSyncGlob::OpsPtr OpsPtr;

// Test endpoints over the scripted back end.  A local tree addresses a path
// by its full path under its root (and its second root); a remote store by
// the path itself; a blind endpoint addresses nothing.
class GlobSysInfo : public testsupport::FakeSysInfo {
 public:
  GlobSysInfo(bool remote, vector<string> roots, bool addressable)
      : FakeSysInfo("glob", "glob"), mRemote(remote), mRoots(std::move(roots)), mAddressable(addressable) {}
  bool IsRemoteNetworkFileStore() const override { return mRemote; }
  bool GetAddressablePaths(const string& path, vector<string>* paths) const override {
    if (paths) paths->clear();
    if (!mAddressable) return false;
    if (paths) {
      if (mRemote) paths->push_back("remote:" + path);
      for (const string& root : mRoots) paths->push_back(path.empty() ? root : root + "/" + path);
    }
    return true;
  }

 private:
  bool mRemote;
  vector<string> mRoots;
  bool mAddressable;
};

OpsPtr Endpoint(bool remote, vector<string> roots, bool addressable) {
  auto ops = std::make_shared<testsupport::FakeOps>("glob", "glob", KFileOps::COPY_MASTER);
  ops->mSysInfo = std::make_shared<GlobSysInfo>(remote, std::move(roots), addressable);
  return ops;
}
OpsPtr Local(vector<string> roots) { return Endpoint(false, std::move(roots), true); }
OpsPtr Remote() { return Endpoint(true, vector<string>(), true); }
OpsPtr Blind() { return Endpoint(false, vector<string>(), false); }

TEST(GlobRules, GlobToRegex) {
  struct Case {
    string glob, regex;
  } cases[] = {
      {"*.txt", ".*\\.txt"},     {"{x,y}z", "(x|y)z"},     {"a,b", "a\\,b"},      {"a}b", "ab"},
      {"^", "\\^"},              {"^d", "\\d"},            {"my file", "my\\ file"}, {"{a,{b,c}}", "(a|(b|c))"},
      {"a?c", "a.c"},            {"A_z9", "A_z9"},         {"[x]", "\\[x\\]"},    {"{b", "(b"},
      {"a/b\\c", "a\\/b\\\\c"},  {"\xc3\xa9", "\\\xc3\\\xa9"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kglob::GlobToRegex(c.glob), c.regex) << c.glob;
}

TEST(GlobRules, BaseName) {
  EXPECT_EQ(KZadAzavUtils::_BaseName("a/b/c", '/'), "c");
  EXPECT_EQ(KZadAzavUtils::_BaseName("abc", '/'), "abc");
  EXPECT_EQ(KZadAzavUtils::_BaseName("a/b/", '/'), "");
  EXPECT_EQ(KZadAzavUtils::_BaseName("a\\b", '\\'), "b");
  EXPECT_EQ(KZadAzavUtils::_FromUTF8("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
}

// The table: list kind, glob, the expression it becomes, and item paths of a
// local master rooted at /Users/u with whether each is on the list.
TEST(GlobRules, MatchTable) {
  struct Case {
    bool full;
    string glob, regex, path;
    bool match;
    string matched;  // expected when it matches
  } cases[] = {
      // Name lists: the last component, anchored at both ends, case ignored.
      {false, "*.tmp", "^.*\\.tmp$", "dir/file.TMP", true, "^.*\\.tmp$"},
      {false, "*.tmp", "^.*\\.tmp$", "x.tmp", true, "^.*\\.tmp$"},
      {false, "*.tmp", "^.*\\.tmp$", "dir/file.tmp.bak", false, ""},
      {false, "*.tmp", "^.*\\.tmp$", "x.tmp/y", false, ""},
      {false, "{a,b}?", "^(a|b).$", "deep/er/bz", true, "^(a|b).$"},
      {false, "Cache", "^Cache$", "Cache/inner", false, ""},
      // Path lists: relative globs match at any depth, after a separator.
      {true, "Cache", "(^|.*[\\\\\\/])Cache", "a/cache", true, "(^|.*[\\\\\\/])Cache on /Users/u/a/cache"},
      {true, "Cache", "(^|.*[\\\\\\/])Cache", "a/Cache2", false, ""},
      {true, "Cache", "(^|.*[\\\\\\/])Cache", "xCache", false, ""},
      {true, "a/b", "(^|.*[\\\\\\/])a\\/b", "a/b", true, "(^|.*[\\\\\\/])a\\/b on /Users/u/a/b"},
      // Absolute globs are not prefixed: they match the full local path only.
      {true, "/Users/u/Documents/*", "\\/Users\\/u\\/Documents\\/.*", "Documents/x", true,
       "\\/Users\\/u\\/Documents\\/.* on /Users/u/Documents/x"},
      {true, "/Documents/*", "\\/Documents\\/.*", "Documents/x", false, ""},
      {true, "*.log", ".*\\.log", "deep/down/run.LOG", true, ".*\\.log on /Users/u/deep/down/run.LOG"},
      {true, "*.log", ".*\\.log", "run.log.1", false, ""},
      {true, "", "", "a", false, ""},
  };
  const OpsPtr master = Local({"/Users/u"}), slave = Remote();
  for (const Case& c : cases) {
    std::unique_ptr<KSyncGlob> list;
    if (c.full)
      list.reset(new KSyncGlobFull("test list"));
    else
      list.reset(new KSyncGlobFinal("test list"));
    EXPECT_EQ(list->GlobToRegex(c.glob), c.regex) << c.glob;
    ASSERT_TRUE(list->AddGlob(c.glob)) << c.glob;
    string matched = "stale", errors = "stale";
    EXPECT_EQ(list->MatchPath(c.path, master, slave, &matched, &errors), c.match) << c.glob << " ~ " << c.path;
    EXPECT_EQ(matched, c.matched) << c.glob << " ~ " << c.path;
    EXPECT_EQ(errors, "");
  }
}

// Lists of plain globs answer by comparing texts; every answer, and the
// pattern reported, must be what the list's expressions give.
TEST(GlobRules, PlainGlobsAnswerAsTheirExpressions) {
  struct Plain {
    string glob;
    bool plain;
  } globs[] = {
      {"Cache", true},     {"/Users/u/Library/Caches/x.db", true}, {"a,b", true},   {"my file.txt", true},
      {"^*^?^{^}^,^^^[^]^\\", true}, {"a^", true},          {"[x]", true},   {"", true},
      {"\\share\\c", true}, {"*.tmp", false},                  {"a?", false},   {"{a,b}", false},
      {"a}b", false},      {"^d", false},                          {"a<b", false},  {"it's", false},
      {"\xc3\xa9", false}, {"tab\there", false},
  };
  for (const Plain& g : globs) {
    string text;
    EXPECT_EQ(KSyncGlob::_PlainText(g.glob, &text), g.plain) << g.glob;
  }
  const string texts[] = {
      "cache", "CACHE", "a/Cache", "a\\cache", "a/xcache", "cache/b", "a\nb/cache", string("a\0b/cache", 9),
      "/users/U/Library/Caches/x.db", "/Users/u/Library/Caches/x.db/y", "a,b", "x/A,B", "My File.TXT",
      "*?{},^[]\\", "a^", "[X]", "", "/", "\\share\\c", "z\\share\\C", "cache\n",
  };
  for (const Plain& g : globs) {
    if (!g.plain) continue;
    KSyncGlobFull full("path");
    KSyncGlobFinal final("name");
    ASSERT_TRUE(full.AddGlob(g.glob));
    ASSERT_TRUE(final.AddGlob(g.glob));
    for (const KSyncGlob* list : {static_cast<const KSyncGlob*>(&full), static_cast<const KSyncGlob*>(&final)}) {
      const boost::regex expression(list->GlobToRegex(g.glob), boost::regex::icase);
      for (const string& text : texts) {
        const bool expected = boost::regex_match(text, expression);
        string matched = "stale", errors = "stale";
        EXPECT_EQ(list->MatchToList(text, &matched, &errors), expected) << g.glob << " ~ " << text;
        EXPECT_EQ(matched, expected ? expression.str() : string()) << g.glob << " ~ " << text;
        EXPECT_EQ(errors, "");
      }
    }
  }
  // A wildcard glob after plain ones sends the whole list back to its
  // expressions, keeping their order.
  KSyncGlobFull mixed("path");
  ASSERT_TRUE(mixed.AddGlobs({"other", "*.tmp", "x.tmp"}));
  string matched;
  EXPECT_TRUE(mixed.MatchToList("d/x.tmp", &matched, nullptr));
  EXPECT_EQ(matched, ".*\\.tmp");
  EXPECT_TRUE(mixed.MatchToList("d/OTHER", &matched, nullptr));
  EXPECT_EQ(matched, "(^|.*[\\\\\\/])other");
}

TEST(GlobRules, ItemsAndObjectsMatchByTheirPath) {
  KSyncGlobFinal names("exclude file");
  ASSERT_TRUE(names.AddGlob("*.tmp"));
  const OpsPtr master = Local({"/r"}), slave = Local({"/s"});
  KSyncSessionTree::SyncItemPtr item = KSyncSessionTree::SyncItem::_Create("d/a.tmp", KSyncSessionTree::ZADAZAV_NOTES_OFF);
  EXPECT_TRUE(names.Match(*item, master, slave));
  EXPECT_TRUE(names.Match(SyncObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "a.TMP"), master, slave));
  EXPECT_FALSE(names.Match(SyncObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "a.tmpx"), master, slave));
}

TEST(GlobRules, LocalSideAndAddressablePaths) {
  const OpsPtr local = Local({"/m"}), local2 = Local({"/s", "/s2"}), remote = Remote(), remote2 = Remote();
  EXPECT_EQ(KSyncGlob::_LocalFileOps(local, remote), local);
  EXPECT_EQ(KSyncGlob::_LocalFileOps(local, local2), local);
  EXPECT_EQ(KSyncGlob::_LocalFileOps(remote, local2), local2);
  EXPECT_EQ(KSyncGlob::_LocalFileOps(remote, remote2), remote);

  vector<string> paths{"old"};
  ASSERT_TRUE(KSyncGlob::_GetAddressablePaths("a/b", remote, local2, &paths));
  EXPECT_EQ(paths, (vector<string>{"/s/a/b", "/s2/a/b", "a/b"}));
  ASSERT_TRUE(KSyncGlob::_GetAddressablePaths("a/b", remote, remote2, &paths));
  EXPECT_EQ(paths, (vector<string>{"remote:a/b", "a/b"}));
  EXPECT_FALSE(KSyncGlob::_GetAddressablePaths("a/b", Blind(), remote, &paths));

  // The master is remote and the slave local: the slave's forms are the candidates.
  KSyncGlobFull full("include path");
  ASSERT_TRUE(full.AddGlob("/s2/*"));
  string matched;
  EXPECT_TRUE(full.MatchPath("x", remote, local2, &matched, nullptr));
  EXPECT_EQ(matched, "\\/s2\\/.* on /s2/x");
  EXPECT_FALSE(full.MatchPath("x", local, remote, &matched, nullptr));
  EXPECT_EQ(matched, "");
  // A path the local side cannot address matches nothing, for either kind.
  KSyncGlobFinal final("exclude item");
  ASSERT_TRUE(final.AddGlob("*"));
  EXPECT_FALSE(final.MatchPath("x", Blind(), remote, nullptr, nullptr));
  ASSERT_TRUE(full.AddGlob("*"));
  EXPECT_FALSE(full.MatchPath("x", Blind(), remote, nullptr, nullptr));
}

TEST(GlobRules, EmptyListMatchesNothingAndLeavesOutputsAlone) {
  KSyncGlobFull full("exclude path");
  KSyncGlobFinal final("exclude file");
  string matched = "kept", errors = "kept";
  EXPECT_TRUE(full.GetEmpty());
  EXPECT_FALSE(full.MatchPath("a", Local({"/r"}), Remote(), &matched, &errors));
  EXPECT_FALSE(final.MatchPath("a", Local({"/r"}), Remote(), &matched, &errors));
  EXPECT_EQ(matched, "kept");
  EXPECT_EQ(errors, "kept");
  EXPECT_TRUE(full.AddGlobs({}));
}

TEST(GlobRules, BadGlobIsLeftOutWithANotice) {
  testsupport::EventLog& log = testsupport::EventLog::_Get();
  log.Take();
  KSyncGlobFull list("exclude path");
  EXPECT_FALSE(list.AddGlobs({"a", "{b", "c"}));
  EXPECT_FALSE(list.GetEmpty());
  std::vector<testsupport::Fired> fired = log.Take();
  std::vector<testsupport::Fired> notices = testsupport::EventLog::Notices(fired);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].code, 39043);
  EXPECT_EQ(notices[0].fields, (vector<string>{"exclude path", "(^|.*[\\\\\\/])(b", "{b"}));
  EXPECT_EQ(testsupport::EventLog::DebugLines(fired),
            (vector<string>{"Adding exclude path regex: (^|.*[\\\\\\/])a from GLOB: a",
                            "Adding exclude path regex: (^|.*[\\\\\\/])c from GLOB: c"}));

  // The two good globs were kept; "b" was not.
  const OpsPtr master = Local({"/r"}), slave = Remote();
  EXPECT_TRUE(list.MatchPath("x/a", master, slave, nullptr, nullptr));
  EXPECT_TRUE(list.MatchPath("c", master, slave, nullptr, nullptr));
  EXPECT_FALSE(list.MatchPath("b", master, slave, nullptr, nullptr));

  KSyncGlobFinal bad("exclude file");
  EXPECT_FALSE(bad.AddGlob("{x"));
  EXPECT_TRUE(bad.GetEmpty());
  EXPECT_FALSE(bad.MatchPath("(x", master, slave, nullptr, nullptr));
  log.Take();
}

TEST(GlobRules, DebugLineText) {
  testsupport::EventLog& log = testsupport::EventLog::_Get();
  log.Take();
  KSyncGlobFinal list("exclude file");
  ASSERT_TRUE(list.AddGlob("*.tmp"));
  EXPECT_EQ(testsupport::EventLog::DebugLines(log.Take()),
            vector<string>{"Adding exclude file regex: ^.*\\.tmp$ from GLOB: *.tmp"});
}

}  // namespace
