// The remap layer: entries it refuses (with their events), initialisation
// (parameter checks, the reject-all root), routing tables, addressable
// paths, FilterInfo, root preparation, and the sessions: made-up
// directories, special children in listings, paths mapped back into the
// joined tree, and every change refused.
#include <gtest/gtest.h>

#include <map>

#include "KCommandFramework/events/KEvent.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"
#include "support/ScriptedOps.h"
#include "unit/zadazav/local/LocalFsTestSupport.h"
#include "zadazav/fileops/layers/KRejectAllOps.h"
#include "zadazav/fileops/layers/KRemapOpSession.h"
#include "zadazav/fileops/layers/KRemapOps.h"
#include "zadazav/local/KLocalFileOps.h"

namespace {

typedef KRemapOpSysInfo R;
typedef KFileOpSession S;

// An endpoint with chosen facts and nothing behind it.
KFileOps::Ptr Facts(bool remote = false, char slash = '/', URLType type = URL_TYPE_LOCAL, int64_t props = 0x17) {
  // A reject-all endpoint fits because it reports the facts it was built with and its Initialize
  // returns 0, so only the facts can decide what the remap layer does with it.
  return std::make_shared<KRejectAllOps>("", "", remote, slash, type, props, nullptr, KFileOps::COPY_MASTER, nullptr);
}

std::shared_ptr<KRemapOps> Remap() {
  return std::make_shared<KRemapOps>(nullptr, KFileOps::COPY_MASTER, nullptr);
}

SyncObjectInfo::Ptr Relative(const std::string& path, SyncItemType type = SYNCITEM_TYPE_DIRECTORY) {
  // The default type is a directory; tests that work on a file have to say so.
  return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path);
}

std::vector<testsupport::Fired> RemapEvents(testsupport::EventCapture& events) {
  // Keeps the remap layer's own code, so that other events fired on the way do not upset the
  // counts in the tests.
  return testsupport::EventCapture::WithCode(events.Take(), 290043);
}

class RemapTest : public ::testing::Test {
 protected:
  // Derived fixtures must call this first, as RemapSessionTest does, before they use the
  // configuration.
  void SetUp() override { localfstest::UseShippedConfig(); }
};

// A refused entry must leave no trace: the table stays as it was and the offered endpoint gets no
// parent. Paths are checked component by component and not normalised, so "a/../../etc" is refused
// as written and not reduced to something else.
TEST_F(RemapTest, RefusedEntries) {
  std::shared_ptr<KRemapOps> remap = Remap();
  KFileOps::Ptr first = Facts();
  ASSERT_EQ(remap->AddEntry("a", first), 0);
  // Accepting an entry makes the remap layer the parent of its endpoint, which is the counterpart
  // of the check on refused ones below.
  EXPECT_EQ(first->GetParent(), remap);
  struct Case {
    std::string path;
    KFileOps::Ptr ops;
    std::string message;
  } cases[] = {
      {"/a", Facts(), "Remap relative path starts with /"},
      {"a", Facts(), "Remap duplicate path"},
      {"b", nullptr, "Remap no ops"},
      {"a//b", Facts(), "Remap relative path has an empty, \".\" or \"..\" component"},
      {"a/../../etc", Facts(), "Remap relative path has an empty, \".\" or \"..\" component"},
      {"..", Facts(), "Remap relative path has an empty, \".\" or \"..\" component"},
      {"./x", Facts(), "Remap relative path has an empty, \".\" or \"..\" component"},
      {"x/", Facts(), "Remap relative path has an empty, \".\" or \"..\" component"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new capture for each case, so that exactly one event has to come from this one AddEntry.
    testsupport::EventCapture events;
    EXPECT_EQ(remap->AddEntry(c.path, c.ops), -1);
    std::vector<testsupport::Fired> fired = RemapEvents(events);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].fields, (std::vector<std::string>{c.path, c.message}));
    // The "no ops" case has no endpoint to ask.
    if (c.ops) {
      EXPECT_FALSE(c.ops->GetParent());
    }
  }
  ASSERT_EQ(remap->GetRemapSysInfo()->GetEntries().size(), 1u);
  // The duplicate "a" in the table did not replace the endpoint that was there first.
  EXPECT_EQ(remap->GetRemapSysInfo()->GetEntries().begin()->second.mOps, first);
}

// The joined tree presents one set of facts, so entries must agree on the slash, on being remote
// and on the low mask bits. The type and higher bits may differ. Against 0x17 (binary 10111), 0x1F
// adds bit 3 and is accepted, while 0x15 lacks bit 1 and is refused.
TEST_F(RemapTest, InitialisationChecksEveryEntryAgainstTheFirst) {
  struct Case {
    const char* what;
    KFileOps::Ptr second;
    int result;
    const char* message;
  } cases[] = {
      {"higher mask bits and type", Facts(false, '/', URL_TYPE_WEBDAV, 0x1F), 0, nullptr},
      {"slash", Facts(false, '\\'), -1, "Remap parameter mismatch"},
      {"remote", Facts(true), -1, "Remap parameter mismatch"},
      {"mask bit 1", Facts(false, '/', URL_TYPE_LOCAL, 0x15), -1, "Remap parameter mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<KRemapOps> remap = Remap();
    // This entry is the yardstick: a mismatch is reported for "c", and the facts of the joined
    // tree come from here, LOCAL even where "c" is WEBDAV.
    ASSERT_EQ(remap->AddEntry("a/b", Facts()), 0);
    ASSERT_EQ(remap->AddEntry("c", c.second), 0);
    testsupport::EventCapture events;
    EXPECT_EQ(remap->Initialize(testsupport::NoShutdownList()), c.result);
    std::vector<testsupport::Fired> fired = RemapEvents(events);
    if (c.message) {
      ASSERT_EQ(fired.size(), 1u);
      EXPECT_EQ(fired[0].fields, (std::vector<std::string>{"c", c.message}));
    } else {
      EXPECT_TRUE(fired.empty());
      // The reject-all root, made from the first entry's facts.
      const R::RelativeMap& entries = remap->GetRemapSysInfo()->GetEntries();
      ASSERT_EQ(entries.count(""), 1u);
      // The root is last in the map's order, so a walk from the front meets the more specific
      // entries before it.
      EXPECT_EQ(entries.rbegin()->first, "");
      EXPECT_EQ(entries.at("").mSynthetic, R::SYNTHETIC_FULL);
      EXPECT_EQ(entries.at("").mOps->GetSysInfo()->GetType(), URL_TYPE_LOCAL);
      EXPECT_EQ(remap->GetSysInfo()->GetType(), URL_TYPE_LOCAL);
    }
  }
  testsupport::EventCapture events;
  // With nothing added there is no first entry to take facts from, so initialisation fails, and
  // the event has an empty path.
  EXPECT_EQ(Remap()->Initialize(testsupport::NoShutdownList()), -1);
  std::vector<testsupport::Fired> fired = RemapEvents(events);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].fields, (std::vector<std::string>{"", "Remap no relative paths"}));

  // A failing entry stops the loop; no root is added.
  auto failing = std::make_shared<testsupport::FakeOps>("", "", KFileOps::COPY_MASTER);
  // The value 7 is arbitrary; it is unlike the layer's own -1, which shows that the entry's answer
  // is passed up unchanged.
  failing->mInitializeAnswer = 7;
  std::shared_ptr<KRemapOps> remap = Remap();
  ASSERT_EQ(remap->AddEntry("x", failing), 0);
  EXPECT_EQ(remap->Initialize(testsupport::NoShutdownList()), 7);
  EXPECT_EQ(remap->GetRemapSysInfo()->GetEntries().count(""), 0u);
  // A root given by the caller is kept.
  std::shared_ptr<KRemapOps> rooted = Remap();
  KFileOps::Ptr primary = Facts();
  ASSERT_EQ(rooted->AddEntry("", primary), 0);
  ASSERT_EQ(rooted->Initialize(testsupport::NoShutdownList()), 0);
  // An explicit "" entry takes the place of the reject-all root, so paths outside the other
  // entries reach the primary.
  EXPECT_EQ(rooted->GetRemapSysInfo()->GetEntries().at("").mOps, primary);
}

// A path goes to the deepest entry that is the path itself or a directory above it, and the rest
// of the path is what that entry sees. With "a" and "a/b", the path "a/b/x" goes to "a/b" as "x",
// and "a/c" goes to "a" as "c".
TEST_F(RemapTest, Routing) {
  struct Entries {
    std::vector<std::string> paths;  // "" is the primary master; without it the reject-all root
  };
  struct Case {
    std::vector<std::string> entries;
    std::string path;
    std::string entry;
    std::string remainder;
    // NONE means the entry answers alone. PARTIAL marks a directory that lies inside an entry and
    // has another entry below it: "a/b" inside "a" with "a/b/c" below. FULL is anything that falls
    // to the reject-all root, even "ab", which shares only letters with "a/b" and not a whole
    // component.
    R::Synthetic synthetic;
    // The next component of each entry below the path, once per name: "a/b/c" and "a/b/d" give the
    // path "a" the single child "b". An entry further down shows up only through that component.
    std::map<std::string, std::pair<std::string, R::Synthetic>> children;  // name -> path, kind
  } cases[] = {
      {{"", "a", "a/b"}, "a/b/x", "a/b", "x", R::SYNTHETIC_NONE, {}},
      {{"", "a", "a/b"}, "a/c", "a", "c", R::SYNTHETIC_NONE, {}},
      {{"", "a", "a/b"}, "a", "a", "", R::SYNTHETIC_NONE, {{"b", {"a/b", R::SYNTHETIC_PARTIAL}}}},
      {{"", "a", "a/b"}, "x/y", "", "x/y", R::SYNTHETIC_NONE, {}},
      {{"", "a", "a/b"}, "", "", "", R::SYNTHETIC_NONE, {{"a", {"a", R::SYNTHETIC_PARTIAL}}}},
      {{"a", "a/b/c"}, "a/b", "a", "b", R::SYNTHETIC_PARTIAL, {{"c", {"a/b/c", R::SYNTHETIC_PARTIAL}}}},
      {{"a/b/c", "a/b/d"}, "a", "", "a", R::SYNTHETIC_FULL, {{"b", {"a/b", R::SYNTHETIC_PARTIAL}}}},
      {{"a/b", "c"},
       "",
       "",
       "",
       R::SYNTHETIC_FULL,
       {{"a", {"a", R::SYNTHETIC_PARTIAL}}, {"c", {"c", R::SYNTHETIC_PARTIAL}}}},
      {{"a/b", "c"}, "ab", "", "ab", R::SYNTHETIC_FULL, {}},
      {{"a/b", "c"}, "c/d/e", "c", "d/e", R::SYNTHETIC_NONE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::shared_ptr<KRemapOps> remap = Remap();
    std::map<std::string, KFileOps::Ptr> endpoints;
    // Every path gets an endpoint of its own, kept by path, so that the pointer found by a lookup
    // tells which entry was chosen.
    for (const std::string& p : c.entries) ASSERT_EQ(remap->AddEntry(p, endpoints[p] = Facts()), 0);
    // Must come before the lookups, since the root that catches unmatched paths is added here when
    // the case has none.
    ASSERT_EQ(remap->Initialize(testsupport::NoShutdownList()), 0);
    const R::Ptr& info = remap->GetRemapSysInfo();
    std::shared_ptr<R::PathInfo> route = info->GetPathInfo(c.path, R::GET_SPECIAL_CHILDREN);
    EXPECT_EQ(route->mRelativePath, c.entry);
    EXPECT_EQ(route->mUniquePath, c.remainder);
    EXPECT_EQ(route->mSynthetic, c.synthetic);
    EXPECT_EQ(route->mOps, info->GetEntries().at(c.entry).mOps);
    // Asked for but without entries below, the children are an empty map and not null, so the loop
    // can run.
    ASSERT_TRUE(route->mSpecialChildren);
    std::map<std::string, std::pair<std::string, R::Synthetic>> children;
    for (const auto& child : *route->mSpecialChildren) {
      children[child.first] = {child.second.mPath, child.second.mSynthetic};
      // The endpoint of an entry in the child's subtree.
      bool inSubtree = false;
      for (const auto& e : endpoints)
        if (e.second == child.second.mOps && e.first.compare(0, child.second.mPath.size(), child.second.mPath) == 0)
          inSubtree = true;
      EXPECT_TRUE(inSubtree) << child.first;
    }
    EXPECT_EQ(children, c.children);
    // A lookup for the path only leaves the map null, so callers must ask for the children before
    // they use them.
    EXPECT_FALSE(info->GetPathInfo(c.path, R::GET_PATH_ONLY)->mSpecialChildren);
  }
}

// An endpoint whose addressable paths name it and the path.
class Named : public KRejectAllOpSysInfo {
 public:
  explicit Named(const std::string& name) : KRejectAllOpSysInfo("", "", false, '/', URL_TYPE_LOCAL, 0x17), mName(name) {}
  // Puts the name in front of the path it was given, so an expected string such as "a:x" shows
  // both which endpoint was asked and that the path had already been cut down to that entry.
  bool GetCanonicalPath(const std::string& path, std::string* out) const override {
    if (out) *out = mName + ":" + path;
    return true;
  }
  std::string mName;
};

class NamedOps : public testsupport::FakeOps {
 public:
  explicit NamedOps(const std::string& name) : FakeOps("", "", COPY_MASTER), mNamed(std::make_shared<Named>(name)) {}
  // Replaces the facts of the fake while its call log and scripted answers stay usable, which the
  // FilterInfo checks below rely on.
  KOpSysInfo::Ptr GetSysInfo() const override { return mNamed; }
  std::shared_ptr<Named> mNamed;
};

TEST_F(RemapTest, AddressablePathsAndFilterInfo) {
  std::shared_ptr<KRemapOps> withPrimary = Remap();
  auto primary = std::make_shared<NamedOps>("primary");
  auto a = std::make_shared<NamedOps>("a");
  ASSERT_EQ(withPrimary->AddEntry("", primary), 0);
  ASSERT_EQ(withPrimary->AddEntry("a", a), 0);
  ASSERT_EQ(withPrimary->Initialize(testsupport::NoShutdownList()), 0);
  std::vector<std::string> paths;
  EXPECT_TRUE(withPrimary->GetSysInfo()->GetAddressablePaths("a/x", &paths));
  // An object can be addressed through each entry that covers it, the deepest first: "a" sees "x"
  // and the primary sees the full "a/x".
  EXPECT_EQ(paths, (std::vector<std::string>{"a:x", "primary:a/x"}));
  std::string canonical;
  EXPECT_TRUE(withPrimary->GetSysInfo()->GetCanonicalPath("a/x", &canonical));
  // The canonical path has a single answer, the one from the deepest entry.
  EXPECT_EQ(canonical, "a:x");

  std::shared_ptr<KRemapOps> rejectRoot = Remap();
  ASSERT_EQ(rejectRoot->AddEntry("a", std::make_shared<NamedOps>("a")), 0);
  ASSERT_EQ(rejectRoot->Initialize(testsupport::NoShutdownList()), 0);
  EXPECT_TRUE(rejectRoot->GetSysInfo()->GetAddressablePaths("a/x", &paths));
  // The vector still held two paths from the call before, so it is refilled and not appended to.
  // The reject-all root contributes no address.
  EXPECT_EQ(paths, (std::vector<std::string>{"a:x"}));
  // No entry covers "b/x", so the question falls to the reject-all root, which has no canonical
  // path to give.
  EXPECT_FALSE(rejectRoot->GetSysInfo()->GetCanonicalPath("b/x", &canonical));

  // FilterInfo: a new object from the entry is mapped back; the entry's own
  // answer when unchanged is the caller's very object.
  SyncObjectInfo::Ptr info = Relative("a/x", SYNCITEM_TYPE_FILE);
  SyncObjectInfo::Ptr filtered = withPrimary->FilterInfo(testsupport::NoConfig(), *withPrimary, *withPrimary,
                                                         KFileOps::FILTER_ACTION_COMPARE, KFileOps::COPY_MASTER, info);
  // The entry is asked with its own relative path, "x", and never learns of the "a" in front.
  EXPECT_EQ(a->mLog->Last(), "FilterInfo(0,0,x)");
  // The entry's path "filtered" gets the prefix of its entry back, so the caller stays within the
  // joined tree.
  EXPECT_EQ(filtered->GetPath(), "a/filtered");
  // Mapping the path back makes a new info but shares the property object with the entry's.
  EXPECT_EQ(filtered->GetProperties(), a->mFiltered->GetProperties());
  a->mFiltered = nullptr;
  EXPECT_EQ(withPrimary->FilterInfo(testsupport::NoConfig(), *withPrimary, *withPrimary,
                                    KFileOps::FILTER_ACTION_COMPARE, KFileOps::COPY_MASTER, info),
            info);
  EXPECT_TRUE(withPrimary->GetInexpensiveHash(info, 5));
  EXPECT_EQ(a->mLog->Last(), "GetInexpensiveHash(5)");
}

// Preparing the root reaches all entries, and one failure does not keep the others from being
// prepared.
TEST_F(RemapTest, RootPreparation) {
  auto one = std::make_shared<testsupport::FakeOps>("", "", KFileOps::COPY_MASTER);
  auto two = std::make_shared<testsupport::FakeOps>("", "", KFileOps::COPY_MASTER);
  std::shared_ptr<KRemapOps> remap = Remap();
  ASSERT_EQ(remap->AddEntry("a", one), 0);
  ASSERT_EQ(remap->AddEntry("b", two), 0);
  ASSERT_EQ(remap->Initialize(testsupport::NoShutdownList()), 0);
  // No failure is scripted yet, but the joined answer is already a refusal, with the code 280003
  // that the read-only layer uses and not the 300003 of a plain reject-all endpoint. Both entries
  // were still called, as the logs show.
  KOpResult::Ptr refused = remap->InitializeDirectory();
  ASSERT_TRUE(refused->GetEvent());
  EXPECT_EQ(refused->GetEvent()->mEventCode, 280003);
  EXPECT_EQ(one->mLog->Last(), "InitializeDirectory");
  EXPECT_EQ(two->mLog->Last(), "InitializeDirectory");

  one->mInitializeDirectoryAnswer = std::make_shared<KOpResult>(testsupport::AnEvent());
  auto second = testsupport::AnEvent();
  two->mInitializeDirectoryAnswer = std::make_shared<KOpResult>(second);
  KOpResult::Ptr failed = remap->InitializeDirectory();
  // The first entry's failure is returned as the very object it gave and takes precedence over the
  // layer's own refusal.
  EXPECT_EQ(failed, one->mInitializeDirectoryAnswer);
  ASSERT_TRUE(failed->GetEvent());
  bool attached = false;
  // The later failure is not lost: its event hangs below the first one's as a child. The search
  // accepts it at any position, as other children may be there.
  for (const auto& child : failed->GetEvent()->mChildren) attached = attached || child == second;
  EXPECT_TRUE(attached);
}

// Sessions over local trees: master "primary" at the root and "extra" at a/b.
class RemapSessionTest : public RemapTest {
 protected:
  void SetUp() override {
    // The base prepares the shipped configuration, so it has to run before the configuration
    // object is fetched.
    RemapTest::SetUp();
    mConfig = localfstest::Config();
  }
  KFileOps::Ptr Local(const std::string& folder) {
    // The root ends in a slash, and relative paths are put behind it.
    const std::string root = mScratch.Path() + "/" + folder + "/";
    return std::make_shared<KLocalFileOps>(root, root, nullptr, KFileOps::COPY_MASTER, *mConfig);
  }
  // Collects a listing by name, so comparisons do not depend on the order in which the directory
  // is read. The value holds the type and the path in the joined tree, which shows whether the
  // layer mapped the entry back.
  std::map<std::string, std::pair<SyncItemType, std::string>> List(const KFileOpSession::Ptr& session,
                                                                   KOpResult::Ptr* result = nullptr,
                                                                   S::NotFoundOk notFoundOk = S::NOT_FOUND_OK_OFF) {
    std::map<std::string, std::pair<SyncItemType, std::string>> seen;
    KOpResult::Ptr listed = session->GetDirectoryListing(
        [&](const std::string& name, const SyncObjectInfo::Ptr& info) {
          seen[name] = {info->GetType(), info->GetPath()};
        },
        notFoundOk, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF, S::INCLUDE_PROPS_ON, S::COMPRESS_OFF);
    // Most callers want the entries alone; the result is stored only when a place for it is given.
    if (result) *result = listed;
    return seen;
  }
  static KOpResultGetAttribute::Ptr Attributes(const KFileOpSession::Ptr& session,
                                               S::NotFoundOk notFoundOk = S::NOT_FOUND_OK_OFF) {
    return session->GetAttributes(notFoundOk, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF, S::INCLUDE_PROPS_ON,
                                  S::COMPRESS_OFF);
  }

  testsupport::ScratchDir mScratch{"remap-test"};
  std::shared_ptr<KSyncConfig> mConfig;
};

// Without a primary, directories above the entries exist nowhere on disk and are made up by the
// layer. Even "elsewhere", which leads to no entry, is reported as an existing directory, only
// with nothing in it.
TEST_F(RemapSessionTest, RejectAllRootIsMadeUp) {
  mScratch.MakeDir("one");
  mScratch.Write("one/file", "1");
  mScratch.MakeDir("two");
  std::shared_ptr<KRemapOps> remap = Remap();
  ASSERT_EQ(remap->AddEntry("a/b", Local("one")), 0);
  ASSERT_EQ(remap->AddEntry("c", Local("two")), 0);
  ASSERT_EQ(remap->Initialize(testsupport::NoShutdownList()), 0);

  struct Case {
    std::string path;
    // A child that leads to an entry has the type NOT_YET_KNOWN in the listing of its parent. Its
    // own attributes, fetched in the loop below, say that it is a directory.
    std::map<std::string, std::pair<SyncItemType, std::string>> listing;
  } cases[] = {
      {"", {{"a", {SYNCITEM_TYPE_NOT_YET_KNOWN, "a"}}, {"c", {SYNCITEM_TYPE_NOT_YET_KNOWN, "c"}}}},
      {"a", {{"b", {SYNCITEM_TYPE_NOT_YET_KNOWN, "a/b"}}}},
      {"elsewhere", {}},
      {"a/b", {{"file", {SYNCITEM_TYPE_FILE, "a/b/file"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    KFileOpSession::Ptr session = remap->CreateSession(Relative(c.path));
    KOpResultGetAttribute::Ptr attributes = Attributes(session);
    ASSERT_TRUE(attributes->GetSuccess());
    EXPECT_FALSE(attributes->GetNotFound());
    EXPECT_EQ(attributes->GetSyncObjectInfo()->GetType(), SYNCITEM_TYPE_DIRECTORY);
    // For "a/b" the attributes come from the entry's root, whose own relative path is empty, so
    // this also checks the mapping back.
    EXPECT_EQ(attributes->GetSyncObjectInfo()->GetPath(), c.path);
    KOpResult::Ptr listed;
    EXPECT_EQ(List(session, &listed), c.listing);
    EXPECT_TRUE(listed->GetSuccess());
  }
  // A file inside an entry, read through the joined tree.
  KFileOpSession::Ptr file = remap->CreateSession(Relative("a/b/file", SYNCITEM_TYPE_FILE));
  KOpResultGetAttribute::Ptr attributes = Attributes(file);
  EXPECT_EQ(attributes->GetSyncObjectInfo()->GetPath(), "a/b/file");
  // The info from the attributes is used for the next session, which works only if its path leads
  // back to the same entry once more.
  KOpResultGetFile::Ptr read =
      remap->CreateSession(attributes->GetSyncObjectInfo())->GetFile(0, 1, S::COMPRESS_OFF);
  ASSERT_TRUE(read->GetSuccess()) << read->GetStatus() << " " << (read->GetEvent() ? read->GetEvent()->mEventCode : 0);
  EXPECT_EQ(read->GetResultData()[0], '1');
}

TEST_F(RemapSessionTest, NestedEntriesReplaceAndExtendTheirParent) {
  mScratch.MakeDir("primary");
  mScratch.MakeDir("primary/a");
  // A file in the primary at the place where an entry is mounted below; its name must come from
  // the entry and its content stay hidden.
  mScratch.Write("primary/a/b", "shadowed");
  mScratch.Write("primary/a/own", "mine");
  mScratch.MakeDir("extra");
  mScratch.Write("extra/x", "extra");
  mScratch.MakeDir("deep");
  std::shared_ptr<KRemapOps> remap = Remap();
  ASSERT_EQ(remap->AddEntry("", Local("primary")), 0);
  ASSERT_EQ(remap->AddEntry("a/b", Local("extra")), 0);
  // The primary has no "q", so the way to this entry has to be made up although a real root
  // exists.
  ASSERT_EQ(remap->AddEntry("q/r", Local("deep")), 0);
  ASSERT_EQ(remap->Initialize(testsupport::NoShutdownList()), 0);

  typedef std::map<std::string, std::pair<SyncItemType, std::string>> Listing;
  struct Case {
    const char* what;
    std::string path;
    // The path expected in the attributes, always that of the joined tree and never the one inside
    // the entry.
    std::string attributesPath;  // the directory reported (made up or the entry's)
    Listing listing;
  } cases[] = {
      // The primary's a/b (a file) gives way to the entry below it.
      {"special child replaces", "a", "a",
       {{"b", {SYNCITEM_TYPE_NOT_YET_KNOWN, "a/b"}}, {"own", {SYNCITEM_TYPE_FILE, "a/own"}}}},
      {"entry's root mapped back", "a/b", "a/b", {{"x", {SYNCITEM_TYPE_FILE, "a/b/x"}}}},
      // Missing in the primary: made up, even with NotFoundOk off.
      {"missing in the primary", "q", "q", {{"r", {SYNCITEM_TYPE_NOT_YET_KNOWN, "q/r"}}}},
      // a holds an entry below it: listed as a special child, not as the primary's directory.
      {"root of the primary", "", "", {{"a", {SYNCITEM_TYPE_NOT_YET_KNOWN, "a"}}, {"q", {SYNCITEM_TYPE_NOT_YET_KNOWN, "q"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KFileOpSession::Ptr session = remap->CreateSession(Relative(c.path));
    // With NOT_FOUND_OK_OFF a missing object would be an error, so success for "q" shows that the
    // made-up directory takes the place of the primary's not-found answer.
    KOpResultGetAttribute::Ptr attributes = Attributes(session, S::NOT_FOUND_OK_OFF);
    ASSERT_TRUE(attributes->GetSuccess());
    EXPECT_FALSE(attributes->GetNotFound());
    EXPECT_EQ(attributes->GetSyncObjectInfo()->GetType(), SYNCITEM_TYPE_DIRECTORY);
    EXPECT_EQ(attributes->GetSyncObjectInfo()->GetPath(), c.attributesPath);
    EXPECT_EQ(List(session), c.listing);
  }
  // A missing root of the primary: the inner not-found answer, special children still listed.
  mScratch.MakeDir("gone");
  std::shared_ptr<KRemapOps> gone = Remap();
  // The folder "gone" exists but "missing" does not, so the root of this primary cannot be found.
  ASSERT_EQ(gone->AddEntry("", Local("gone/missing")), 0);
  ASSERT_EQ(gone->AddEntry("z", Local("extra")), 0);
  ASSERT_EQ(gone->Initialize(testsupport::NoShutdownList()), 0);
  KOpResult::Ptr listed;
  EXPECT_EQ(List(gone->CreateSession(Relative("")), &listed, S::NOT_FOUND_OK_ON),
            (std::map<std::string, std::pair<SyncItemType, std::string>>{{"z", {SYNCITEM_TYPE_NOT_YET_KNOWN, "z"}}}));
  // Unlike "q", the path "" is an entry itself and is not made up, so the not-found answer stays.
  // The cast is needed because List hands the result out as the base type.
  EXPECT_TRUE(std::static_pointer_cast<KOpResultGetDirectoryListing>(listed)->GetNotFound());
}

// The back end is a real local tree that could carry out these changes, so the unchanged files at
// the end show that the refusal comes from the layer and that nothing was forwarded.
TEST_F(RemapSessionTest, EveryChangeIsRefused) {
  mScratch.MakeDir("primary");
  mScratch.Write("primary/f", "data");
  std::shared_ptr<KRemapOps> remap = Remap();
  ASSERT_EQ(remap->AddEntry("", Local("primary")), 0);
  ASSERT_EQ(remap->Initialize(testsupport::NoShutdownList()), 0);
  KFileOpSession::Ptr session = remap->CreateSession(Relative("f", SYNCITEM_TYPE_FILE));
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>("xy");
  // The calls run in the order written while the list is built, and the checks come afterwards. A
  // change that got through, such as RemoveFile, would therefore show in the file at the end.
  std::vector<std::pair<std::string, KOpResult::Ptr>> refused = {
      {"PutFile", session->PutFile(bytes, 2, 0, S::TRUNCATE_ON, "", nullptr, 2, S::FINAL_ON, S::COMPRESS_OFF,
                                   S::HASH_MODE_NORMAL, S::SeekZero())},
      {"CreateOneDirectory", remap->CreateSession(Relative("newdir"))->CreateOneDirectory()},
      {"RemoveFile", session->RemoveFile()},
      {"Rename", session->Rename("g")},
      {"TruncateFile", session->TruncateFile(0)},
      {"SetAttributes", session->SetAttributes(2, nullptr)},
      {"CreateSoftLink", session->CreateSoftLink("t")},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.first);
    ASSERT_TRUE(r.second->GetEvent());
    // The same code as for the root preparation above and for the writes the read-only layer
    // refuses.
    EXPECT_EQ(r.second->GetEvent()->mEventCode, 280003);
  }
  // PutFile with truncation would have left "xy" and TruncateFile an empty file; after RemoveFile
  // or Rename there would be no file here.
  EXPECT_EQ(mScratch.Read("primary/f"), "data");
  EXPECT_FALSE(testsupport::PathExists(mScratch.File("primary/newdir")));
  // Reads pass: the hash of the entry's file.
  KOpResultHashFile::Ptr hashed = remap->CreateSession(Attributes(session)->GetSyncObjectInfo())
                                       ->HashFile(4, S::COMPRESS_OFF, nullptr, nullptr);
  ASSERT_TRUE(hashed->GetSuccess());
  // The hash covers the 4 bytes of the file, so it equals the SHA-1 of "data" computed on its own.
  EXPECT_EQ(hashed->GetHash(), testsupport::Sha1Hex("data"));
}

}  // namespace
