// Root initialisation of storage-backed endpoints on a temporary tree, and
// the path facts of local-path endpoints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>

#include "support/ScriptedOps.h"
#include "support/EventCapture.h"
#include "zadazav/fileops/KLocalBaseOps.h"

using namespace testsupport;

namespace {

// ---- a temporary-directory back end ------------------------------------------

// The facts of the local back end: '/' separated, ancestors found slash by
// slash, the root flag giving the empty text.
class TreeSysInfo : public KLocalBaseOpSysInfo {
 public:
  TreeSysInfo(const std::string& url, const std::string& rawUrl) : KLocalBaseOpSysInfo(url, rawUrl, '/') {}
  int64_t GetSupportedProps() const override { return 0x17; }
  std::string GetPartialPath(const std::string& path, int start, int& end, bool first) const override {
    if (first) return std::string();
    const size_t pos = path.find('/', static_cast<size_t>(start));
    if (pos == std::string::npos || pos + 1 == path.size()) return std::string();
    end = static_cast<int>(pos + 1);
    return path.substr(0, pos + 1);
  }
};

struct TreeLog {
  std::vector<std::string> examined;
  std::vector<std::string> created;
  std::set<std::string> failAttributes;  // paths whose examination fails with EACCES
  std::set<std::string> failCreate;      // paths whose creation fails with EROFS
  int sessionsBeforeFailure = -1;        // the session of this number (from 0) is not made
  int sessions = 0;
};

class TreeSession : public FakeSession {
 public:
  TreeSession(SyncObjectInfo::Ptr info, std::shared_ptr<TreeSysInfo> facts, std::shared_ptr<TreeLog> log)
      : FakeSession(std::move(info), std::make_shared<CallLog>()), mFacts(std::move(facts)), mTree(std::move(log)) {}

  std::string Path() const {
    return mFacts->LocalizePath(mSyncObjectInfo->GetPath(), GetLocalized(),
                                mSyncObjectInfo->GetType() == SYNCITEM_TYPE_DIRECTORY);
  }
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk notFoundOk, DoNotLog, AttributesHashes, IncludeProps,
                                           Compress) override {
    const std::string path = Path();
    mTree->examined.push_back(path);
    if (mTree->failAttributes.count(path)) {
      return std::make_shared<KOpResultGetAttribute>(true, EACCES, OP_RETRY, nullptr, AnEvent());
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT && notFoundOk) {
        auto r = std::make_shared<KOpResultGetAttribute>(true, 0, OP_RETRY_NEVER, nullptr, nullptr);
        r->SetNotFound();
        return r;
      }
      return std::make_shared<KOpResultGetAttribute>(true, errno, OP_RETRY_NEVER, nullptr, AnEvent());
    }
    auto info = std::make_shared<SyncObjectInfo>(SyncItemTypeFromMode(static_cast<uint16_t>(st.st_mode)),
                                                 SyncObjectInfo::PATH_LOCALIZED_FULL, path,
                                                 std::make_shared<SyncObjectProperties>(st, nullptr, ""));
    return std::make_shared<KOpResultGetAttribute>(true, 0, OP_RETRY_NONE, info, nullptr);
  }
  // The local back end's way: this directory, with the permission bits of
  // the session's own object info.
  KOpResultCreateDirectory::Ptr CreateDirectory(SyncObjectInfo::Ptr info) override {
    const std::string path = Path();
    if (mTree->failCreate.count(path)) {
      return std::make_shared<KOpResultCreateDirectory>(true, EROFS, OP_RETRY_EXTENDED, false, AnEvent());
    }
    struct stat st;
    mSyncObjectInfo->GetProperties()->GetStructStat(&st);
    if (mkdir(path.c_str(), st.st_mode & 07777) != 0) {
      return std::make_shared<KOpResultCreateDirectory>(true, errno, OP_RETRY_NEVER, false, AnEvent());
    }
    mTree->created.push_back(path);
    return std::make_shared<KOpResultCreateDirectory>(true, 0, OP_RETRY_NONE, false, nullptr);
  }
  KOpResultCreateDirectory::Ptr CreateOneDirectory() override { return KFileOpSession::CreateOneDirectory(); }

 private:
  std::shared_ptr<TreeSysInfo> mFacts;
  std::shared_ptr<TreeLog> mTree;
};

class TreeOps : public KRealOps {
 public:
  TreeOps(const std::string& root, const std::string& rawUrl = "")
      : KRealOps(root, rawUrl, nullptr, COPY_SLAVE),
        mFacts(std::make_shared<TreeSysInfo>(root, rawUrl)),
        mTree(std::make_shared<TreeLog>()) {}
  int32_t Initialize(KShutdownFnList&) override { return 0; }
  KOpSysInfo::Ptr GetSysInfo() const override { return mFacts; }
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override {
    if (mTree->sessions++ == mTree->sessionsBeforeFailure) return nullptr;
    return std::make_shared<TreeSession>(info, mFacts, mTree);
  }
  KOpResult::Ptr ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                            KFileOpSession::Truncate truncate, int64_t total, KFileOpSession::Final final,
                            KFileOpSession::SeekZero) override {
    return ClientUsedNotSparse(data, length, offset, truncate, total, final);
  }

  std::shared_ptr<TreeSysInfo> mFacts;
  std::shared_ptr<TreeLog> mTree;
};

// The ancestors of `dir` from the file-system root, each with a trailing slash.
std::vector<std::string> Ancestors(const std::string& dir) {
  std::vector<std::string> out;
  for (size_t pos = dir.find('/'); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
    out.push_back(dir.substr(0, pos + 1));
  }
  return out;
}

mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

class RootInit : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/fileops-root-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    mBase = dir;
    testsupport::EventLog::_Get().Take();
  }
  void TearDown() override { std::system(("rm -rf '" + mBase + "'").c_str()); }
  static bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  std::string mBase;
};

TEST_F(RootInit, AllAncestorsExist) {
  ASSERT_EQ(mkdir((mBase + "/root").c_str(), 0700), 0);
  auto ops = std::make_shared<TreeOps>(mBase + "/root");
  KOpResult::Ptr r = ops->InitializeDirectory();
  EXPECT_EQ(r->GetStatus(), 0);
  EXPECT_EQ(r->GetRetrySuggest(), OP_RETRY_NONE);
  EXPECT_TRUE(r->GetComplete());
  EXPECT_FALSE(r->GetEvent());
  EXPECT_TRUE(ops->mTree->created.empty());
  // The file-system root twice (the top, then the first pass), then every
  // ancestor down to the root's parent; never the root itself.
  std::vector<std::string> expected{"/"};
  for (const std::string& a : Ancestors(mBase + "/")) expected.push_back(a);
  EXPECT_EQ(ops->mTree->examined, expected);
}

TEST_F(RootInit, RootIsTheFileSystemRoot) {
  auto ops = std::make_shared<TreeOps>("/");
  KOpResult::Ptr r = ops->InitializeDirectory();
  EXPECT_EQ(r->GetStatus(), 0);
  EXPECT_EQ(ops->mTree->examined, std::vector<std::string>{"/"});
}

TEST_F(RootInit, MissingAncestorsTakeTheNearestExistingOnesPermissions) {
  ASSERT_EQ(chmod(mBase.c_str(), 0751), 0);
  auto ops = std::make_shared<TreeOps>(mBase + "/grand/parent/root");
  KOpResult::Ptr r = ops->InitializeDirectory();
  EXPECT_EQ(r->GetStatus(), 0);
  EXPECT_EQ(r->GetRetrySuggest(), OP_RETRY_NONE);
  EXPECT_EQ(ops->mTree->created, (std::vector<std::string>{mBase + "/grand/", mBase + "/grand/parent/"}));
  EXPECT_FALSE(IsDirectory(mBase + "/grand/parent/root"));  // the root is not created here
  for (const std::string& dir : ops->mTree->created) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751 & ~CurrentUmask()) << dir;
  }
  // Again: everything exists now and is only examined.
  auto again = std::make_shared<TreeOps>(mBase + "/grand/parent/root");
  EXPECT_EQ(again->InitializeDirectory()->GetStatus(), 0);
  EXPECT_TRUE(again->mTree->created.empty());
}

TEST_F(RootInit, FailuresEndTheWalk) {
  struct Case {
    const char* name;
    std::function<void(TreeLog&, const std::string& base)> script;
    int32_t status;
    KOpRetrySuggest suggest;
    std::vector<std::string> debugLines;
  } cases[] = {
      {"an ancestor cannot be examined",
       [](TreeLog& t, const std::string& base) { t.failAttributes.insert(base + "/a/"); },
       EACCES,
       OP_RETRY,
       {"getAttributes failed"}},
      {"an ancestor cannot be created",
       [](TreeLog& t, const std::string& base) { t.failCreate.insert(base + "/a/"); },
       EROFS,
       OP_RETRY_EXTENDED,
       {"createdir failed"}},
      {"no session for the top",
       [](TreeLog& t, const std::string&) { t.sessionsBeforeFailure = 0; },
       -1,
       OP_RETRY_NEVER,
       {"Unable to create session for initializing directory."}},
      {"no session for a later ancestor",
       [](TreeLog& t, const std::string&) { t.sessionsBeforeFailure = 2; },
       -1,
       OP_RETRY_NEVER,
       {"Unable to create session.  Path: /tmp/"}},
      {"the top cannot be examined",
       [](TreeLog& t, const std::string&) { t.failAttributes.insert("/"); },
       EACCES,
       OP_RETRY,
       {"getstatus failed"}},
  };
  const bool levelWas = KEventPublisher::_GetInstance()->GetComponentLevel(
      KEventPublisher::_GetComponentId("fileops/real"), KDEBUG_VVV_Level);
  const bool on[KDebugLevelCount] = {true, true, true};
  KEventPublisher::_GetInstance()->SetComponentLevels(KEventPublisher::_GetComponentId("fileops/real"), on);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ops = std::make_shared<TreeOps>(mBase + "/a/b/root");
    c.script(*ops->mTree, mBase);
    KOpResult::Ptr r = ops->InitializeDirectory();
    EXPECT_EQ(r->GetStatus(), c.status);
    EXPECT_EQ(r->GetRetrySuggest(), c.suggest);
    EXPECT_FALSE(r->GetEvent());
    EXPECT_FALSE(IsDirectory(mBase + "/a/b"));  // nothing below the failure
    EXPECT_EQ(testsupport::EventLog::DebugLines(testsupport::EventLog::_Get().Take()), c.debugLines);
  }
  const bool restore[KDebugLevelCount] = {true, levelWas, levelWas};
  KEventPublisher::_GetInstance()->SetComponentLevels(KEventPublisher::_GetComponentId("fileops/real"), restore);
}

TEST_F(RootInit, APermanentErrorForbidsRetriesEvenOnSuccess) {
  auto ops = std::make_shared<TreeOps>(mBase + "/root");
  ops->mFacts->SetPermanentErrorOccurred();
  KOpResult::Ptr r = ops->InitializeDirectory();
  EXPECT_EQ(r->GetStatus(), 0);
  EXPECT_EQ(r->GetRetrySuggest(), OP_RETRY_NEVER);
  std::vector<testsupport::Fired> fired = testsupport::EventLog::Notices(testsupport::EventLog::_Get().Take());
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].code, 31040);
  EXPECT_EQ(fired[0].fields, (std::vector<std::string>{"0", "2"}));
}

// An endpoint whose facts walk the way the WebDAV back end's do: the top is
// the slash alone, and the walk ends when a part reaches the root's length.
TEST_F(RootInit, WalkEndsAtTheRootsLength) {
  class DavFacts : public KRealOpSysInfo {
   public:
    DavFacts() : KRealOpSysInfo("https://h/dav/jobs/7", "https://h/dav/jobs/7") {}
    bool IsRemoteNetworkFileStore() const override { return true; }
    char GetSlashChar() const override { return '/'; }
    URLType GetType() const override { return URL_TYPE_WEBDAV; }
    int64_t GetSupportedProps() const override { return 0xff; }
    std::string LocalizePath(const std::string& path, bool localized, bool directory) const override {
      std::string result = localized ? path : "/dav/jobs/7/" + path;
      if (!result.empty() && directory && result.back() != '/') result += '/';
      if (!result.empty() && !directory && result.back() == '/') result.pop_back();
      return result;
    }
    std::string GetPartialPath(const std::string& path, int start, int& end, bool first) const override {
      if (first) {
        end = 1;
        return "/";
      }
      end = 0;
      const size_t pos = path.find('/', static_cast<size_t>(start));
      if (pos == std::string::npos) return std::string();
      end = static_cast<int>(pos + 1);
      return path.substr(0, pos + 1);
    }
  };
  class DavOps : public FakeOps {
   public:
    DavOps() : FakeOps("https://h/dav/jobs/7", "https://h/dav/jobs/7", KFileOps::COPY_SLAVE) {}
    KOpSysInfo::Ptr GetSysInfo() const override { return mDavFacts; }
    KOpResult::Ptr InitializeDirectory() override {
      // The storage-backed walk, reached through a stand-alone base object.
      class Walker : public KRealOps {
       public:
        explicit Walker(DavOps& owner) : KRealOps("", "", nullptr, COPY_SLAVE), mOwner(owner) {}
        int32_t Initialize(KShutdownFnList&) override { return 0; }
        KOpSysInfo::Ptr GetSysInfo() const override { return mOwner.mDavFacts; }
        KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override {
          mOwner.mExamined.push_back(info->GetPath());
          return mOwner.CreateSession(info);
        }
        KOpResult::Ptr ClientUsed(const unsigned char*, int64_t, int64_t, KFileOpSession::Truncate, int64_t,
                                  KFileOpSession::Final, KFileOpSession::SeekZero) override {
          return nullptr;
        }
        DavOps& mOwner;
      };
      return std::make_shared<Walker>(*this)->InitializeDirectory();
    }
    std::shared_ptr<DavFacts> mDavFacts = std::make_shared<DavFacts>();
    std::vector<std::string> mExamined;
  };
  auto ops = std::make_shared<DavOps>();
  ops->mScript = [](FakeSession& s) {
    s.mAttributes = [&s] {
      return std::make_shared<KOpResultGetAttribute>(true, 0, OP_RETRY_NONE, s.GetSyncObjectInfo(), nullptr);
    };
  };
  KOpResult::Ptr r = ops->InitializeDirectory();
  EXPECT_EQ(r->GetStatus(), 0);
  EXPECT_EQ(ops->mExamined, (std::vector<std::string>{"/", "/dav/", "/dav/jobs/"}));
  // The permanent-error event names a remote WebDAV store.
  ops->mDavFacts->SetPermanentErrorOccurred();
  testsupport::EventLog::_Get().Take();
  EXPECT_EQ(ops->InitializeDirectory()->GetRetrySuggest(), OP_RETRY_NEVER);
  std::vector<testsupport::Fired> fired = testsupport::EventLog::Notices(testsupport::EventLog::_Get().Take());
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].fields, (std::vector<std::string>{"1", "3"}));
}

TEST_F(RootInit, FilterInfoAndCanonicalPathOfTheBase) {
  auto ops = std::make_shared<TreeOps>("/data/src");
  SyncObjectInfo::Ptr info = FileInfo("a");
  EXPECT_EQ(ops->FilterInfo(NoConfig(), *ops, *ops, KFileOps::FILTER_ACTION_WRITE_START, KFileOps::COPY_SLAVE, info),
            info);
  EXPECT_FALSE(ops->FilterInfo(NoConfig(), *ops, *ops, KFileOps::FILTER_ACTION_DELETE, KFileOps::COPY_MASTER, nullptr));
  // The storage-backed version, on facts that do not replace it.
  const KRealOpSysInfo& base = *ops->mFacts;
  std::string out;
  EXPECT_TRUE(base.KRealOpSysInfo::GetCanonicalPath("", &out));
  EXPECT_EQ(out, "/data/src");
  EXPECT_TRUE(base.KRealOpSysInfo::GetCanonicalPath("", nullptr));
  TreeSysInfo slashRoot("/", "");
  EXPECT_TRUE(slashRoot.KRealOpSysInfo::GetCanonicalPath("", &out));
  EXPECT_EQ(out, "");
}

// ---- local-path facts --------------------------------------------------------

TEST(LocalPathFacts, LocalizePath) {
  TreeSysInfo facts("/data/src", "");
  struct Case {
    std::string path;
    bool localized, directory;
    std::string expected;
  } cases[] = {
      {"a/b.txt", false, false, "/data/src/a/b.txt"},
      {"/a/b.txt", false, false, "/data/src/a/b.txt"},
      {"a/dir", false, true, "/data/src/a/dir/"},
      {"a/dir/", false, false, "/data/src/a/dir"},
      {"a//dir//", false, false, "/data/src/a//dir/"},
      {"", false, true, "/data/src/"},
      {"", false, false, "/data/src"},
      {"/x/y/", true, false, "/x/y"},
      {"/x/y", true, true, "/x/y/"},
      {"", true, true, "/"},
      {"", true, false, ""},
      {"//a", false, false, "/data/src//a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.localized ? " localized" : "") + (c.directory ? " directory" : ""));
    EXPECT_EQ(facts.LocalizePath(c.path, c.localized, c.directory), c.expected);
  }
  EXPECT_EQ(facts.GetRootPath(), "/data/src/");
  EXPECT_EQ(facts.GetType(), URL_TYPE_FILE);
  EXPECT_FALSE(facts.IsRemoteNetworkFileStore());
}

TEST(LocalPathFacts, CanonicalAndAddressablePaths) {
  TreeSysInfo facts("/data/src", "file:///data/src");
  std::string out;
  EXPECT_TRUE(facts.GetCanonicalPath("", &out));
  EXPECT_EQ(out, "/data/src");
  EXPECT_TRUE(facts.GetCanonicalPath("a/dir/", &out));
  EXPECT_EQ(out, "/data/src/a/dir");
  EXPECT_TRUE(facts.GetCanonicalPath("a//", &out));
  EXPECT_EQ(out, "/data/src/a");  // both trailing slashes gone
  EXPECT_TRUE(facts.GetCanonicalPath("x", nullptr));

  std::vector<std::string> paths{"stale"};
  EXPECT_TRUE(facts.GetAddressablePaths("a/b", &paths));
  EXPECT_EQ(paths, (std::vector<std::string>{"/data/src/a/b", "data/src/a/b"}));
  EXPECT_TRUE(facts.GetAddressablePaths("a/b", nullptr));
  EXPECT_EQ(facts.LocalizeRawPath("a", false, false), "data/src/a");

  TreeSysInfo plain("/data/src", "");
  EXPECT_TRUE(plain.GetAddressablePaths("a/b", &paths));
  EXPECT_EQ(paths, std::vector<std::string>{"/data/src/a/b"});

  TreeSysInfo slashRoot("/", "");
  EXPECT_TRUE(slashRoot.GetCanonicalPath("", &out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(slashRoot.GetCanonicalPath("a", &out));
  EXPECT_EQ(out, "/a");

  TreeSysInfo empty("", "");
  EXPECT_EQ(empty.LocalizePath("/a/b", false, false), "a/b");
  EXPECT_EQ(empty.LocalizePath("", false, true), "/");
}

TEST(LocalPathFacts, RootPaths) {
  struct Case {
    std::string url, root;
  } cases[] = {
      {"/data/src", "/data/src/"},
      {"/data/src/", "/data/src/"},
      {"relative/dir", "relative/dir/"},
      {"file:///data/src", "data/src/"},
      {"FILE:///Volumes/x", "Volumes/x/"},
      {"file:///", "/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KLocalBaseOpSysInfo::_MakeRootPath(c.url, '/'), c.root) << c.url;
}

TEST(LocalPathFacts, BackslashSeparator) {
  class Windows : public KLocalBaseOpSysInfo {
   public:
    Windows() : KLocalBaseOpSysInfo("C:\\data", "", '\\') {}
    int64_t GetSupportedProps() const override { return 0; }
    std::string GetPartialPath(const std::string&, int, int&, bool) const override { return ""; }
  } facts;
  EXPECT_EQ(facts.LocalizePath("a/b.txt", false, false), "C:\\data\\a\\b.txt");
  EXPECT_EQ(facts.LocalizePath("/a/b.txt", false, false), "C:\\data\\a\\b.txt");
  EXPECT_EQ(facts.LocalizePath("a/dir", false, true), "C:\\data\\a\\dir\\");
  EXPECT_EQ(facts.AppendPath(SyncObjectInfo::PATH_LOCALIZED_FULL, "C:\\data", "a"), "C:\\data\\a");
}

}  // namespace
