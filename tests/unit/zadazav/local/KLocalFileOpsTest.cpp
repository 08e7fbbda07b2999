// The local endpoint: its facts, the ancestor walk of its root, the
// permission policy of a non-root engine, the extended attributes it leaves
// out of compared information, its client-used accounting and its trial of
// whether its file system makes hard links.
#include "support/ScriptedOps.h"
#include "unit/zadazav/local/LocalFsTestSupport.h"

using namespace localfstest;

namespace {

TEST(LocalFsFacts, SupportedPropertiesFollowTheXattrOptionAndThePath) {
  UseShippedConfig();
  auto plain = Config();
  auto xattr = Config({"--enable_xattr"});
  EXPECT_EQ(0x17, KLocalOpSysInfo("/a/", "/a/", *plain).GetSupportedProps());
  EXPECT_EQ(0x1f, KLocalOpSysInfo("/a/", "/a/", *xattr).GetSupportedProps());
  EXPECT_EQ(0x17, KLocalOpSysInfo("", "", *xattr).GetSupportedProps());

  KLocalOpSysInfo facts("/data/tree", "/data/tree", *Config({"--no_fsync", "--buffer_size=4096"}));
  EXPECT_TRUE(facts.GetNoFsync());
  EXPECT_EQ("xattr", facts.GetInternalNs());
  EXPECT_EQ(4096, facts.GetReadWriteBufferSize());
  EXPECT_EQ("/data/tree/", facts.GetRootPath());
  EXPECT_EQ('/', facts.GetSlashChar());
  EXPECT_FALSE(facts.IsRemoteNetworkFileStore());
}

TEST(LocalFsFacts, PartialPathsWalkTheRootsAncestors) {
  UseShippedConfig();
  KLocalOpSysInfo facts("/a/b/", "/a/b/", *Config());
  struct Case {
    std::string path;
    int start;
    bool first;
    std::string expected;
    int end;  // -7: left alone
  };
  const Case cases[] = {
      {"/a/b/", 0, false, "/", 1}, {"/a/b/", 1, false, "/a/", 3}, {"/a/b/", 3, false, "", -7},
      {"abc", 0, false, "", -7},   {"/a/b/", 0, true, "", -7},    {"/a/b", 1, false, "/a/", 3},
  };
  for (const Case& c : cases) {
    int end = -7;
    EXPECT_EQ(c.expected, facts.GetPartialPath(c.path, c.start, end, c.first)) << c.path << " " << c.start;
    EXPECT_EQ(c.end, end) << c.path << " " << c.start;
  }
}

TEST(LocalFsPolicy, NonRootEngineAddsOwnerBitsOnly) {
  struct Case {
    uint16_t mode;
    SyncItemType type;
    KFileOps::Copy copy;
    bool diffOnly;
    uid_t euid;
    uint16_t expected;
  };
  const SyncItemType file = SYNCITEM_TYPE_FILE;
  const SyncItemType dir = SYNCITEM_TYPE_DIRECTORY;
  const Case cases[] = {
      {0100444, file, KFileOps::COPY_SLAVE, false, 1000, 0100644},
      {040555, dir, KFileOps::COPY_SLAVE, false, 1000, 040755},
      {0100000, file, KFileOps::COPY_SLAVE, false, 1000, 0100600},
      {0100000, file, KFileOps::COPY_SLAVE, true, 1000, 0100400},
      {040000, dir, KFileOps::COPY_SLAVE, true, 1000, 040500},
      {040000, dir, KFileOps::COPY_MASTER, false, 1000, 040500},
      {0100004, file, KFileOps::COPY_DUMP, false, 1000, 0100404},
      {0120000, SYNCITEM_TYPE_SYMLINK, KFileOps::COPY_SLAVE, false, 1000, 0120600},
      // Never group or other bits, whoever owns the object.
      {0100000, file, KFileOps::COPY_SLAVE, false, 1000, 0100600},
      // Root keeps the recorded mode.
      {0100000, file, KFileOps::COPY_SLAVE, false, 0, 0100000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, KLocalSyncMode(c.mode, c.type, c.copy, c.diffOnly, c.euid)) << std::oct << c.mode;
  }
}

class LocalFsFilter : public LocalTree {};

TEST_F(LocalFsFilter, RootEngineReturnsTheSameInfo) {
  auto ops = Endpoint();
  SyncObjectInfo::Ptr info = Item(SYNCITEM_TYPE_FILE, "f", Recorded(0100444));
  for (auto action : {KFileOps::FILTER_ACTION_WRITE_START, KFileOps::FILTER_ACTION_WRITE_FINAL}) {
    EXPECT_EQ(info, ops->FilterInfo(*mConfig, *ops, *ops, action, KFileOps::COPY_SLAVE, info));
  }
}

TEST_F(LocalFsFilter, NonRootSlaveGetsACopyWithOwnerBits) {
  auto slave = Endpoint();
  auto master = std::make_shared<KLocalFileOps>(mRoot, mRoot, nullptr, KFileOps::COPY_MASTER, *mConfig);
  auto diffOnly = Config({"--diff_only"});
  const bool ok = AsUser(kNobody, kNogroup, [&] {
    SyncObjectInfo::Ptr file = Item(SYNCITEM_TYPE_FILE, "f", Recorded(0100444, 0, 0, 0));
    SyncObjectInfo::Ptr dir = Item(SYNCITEM_TYPE_DIRECTORY, "d", Recorded(040555, 0, 0, 0));
    SyncObjectInfo::Ptr bare = Item(SYNCITEM_TYPE_FILE, "b");
    SyncObjectInfo::Ptr already = Item(SYNCITEM_TYPE_FILE, "a", Recorded(0100600));
    const auto start = KFileOps::FILTER_ACTION_WRITE_START;
    SyncObjectInfo::Ptr fileCopy = slave->FilterInfo(*mConfig, *master, *slave, start, KFileOps::COPY_SLAVE, file);
    SyncObjectInfo::Ptr dirCopy = slave->FilterInfo(*mConfig, *master, *slave, start, KFileOps::COPY_SLAVE, dir);
    SyncObjectInfo::Ptr readOnly = slave->FilterInfo(*diffOnly, *master, *slave, start, KFileOps::COPY_SLAVE, file);
    return fileCopy != file && fileCopy->GetProperties()->GetMode() == 0100644 &&
           file->GetProperties()->GetMode() == 0100444 && dirCopy->GetProperties()->GetMode() == 040755 &&
           readOnly->GetProperties()->GetMode() == 0100444 &&
           slave->FilterInfo(*mConfig, *master, *slave, KFileOps::FILTER_ACTION_WRITE_FINAL, KFileOps::COPY_SLAVE,
                             file) == file &&
           slave->FilterInfo(*mConfig, *master, *slave, KFileOps::FILTER_ACTION_DELETE, KFileOps::COPY_SLAVE, file) ==
               file &&
           master->FilterInfo(*mConfig, *master, *slave, start, KFileOps::COPY_SLAVE, file) == file &&
           slave->FilterInfo(*mConfig, *master, *slave, start, KFileOps::COPY_SLAVE, bare) == bare &&
           slave->FilterInfo(*mConfig, *master, *slave, start, KFileOps::COPY_SLAVE, already) == already;
  });
  EXPECT_TRUE(ok);
}

// The process's rights are asked for once and kept, and a child made by
// fork asks for its own: one that takes another user after its parent asked
// answers as that user, for owners and the permission policy alike.
TEST_F(LocalFsFilter, AForkedChildAsksForItsOwnRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  auto slave = Endpoint();
  const auto start = KFileOps::FILTER_ACTION_WRITE_START;
  SyncObjectInfo::Ptr file = Item(SYNCITEM_TYPE_FILE, "f", Recorded(0100444, 0, 0, 0));
  ASSERT_TRUE(slave->GetSysInfo()->GetMaySetOwner(1234, 1234));
  ASSERT_EQ(file, slave->FilterInfo(*mConfig, *slave, *slave, start, KFileOps::COPY_SLAVE, file));
  EXPECT_TRUE(AsUser(kNobody, kNogroup, [&] {
    SyncObjectInfo::Ptr seen = slave->FilterInfo(*mConfig, *slave, *slave, start, KFileOps::COPY_SLAVE, file);
    return !slave->GetSysInfo()->GetMaySetOwner(1234, 1234) && slave->GetSysInfo()->GetMaySetOwner(kNobody, kNogroup) &&
           seen != file && seen->GetProperties()->GetMode() == 0100644;
  }));
  EXPECT_TRUE(slave->GetSysInfo()->GetMaySetOwner(1234, 1234));
  EXPECT_EQ(file, slave->FilterInfo(*mConfig, *slave, *slave, start, KFileOps::COPY_SLAVE, file));
}

// Compared here, the other side's extended attributes count only where this
// endpoint reads its own: without --enable_xattr a copy without them (its
// other metadata kept); with the option, or without any, the info itself.
TEST_F(LocalFsFilter, ComparedInformationLosesAttributesNotRead) {
  const auto compare = KFileOps::FILTER_ACTION_COMPARE;
  SyncObjectInfo::Ptr info = Item(SYNCITEM_TYPE_FILE, "f", Recorded(0100644),
                                  std::make_shared<MetaDataMap>(MetaDataMap{{MetaDataName("xattr", "a"), "1"},
                                                                            {MetaDataName("v2", "kept"), "2"}}));
  SyncObjectInfo::Ptr plain = Item(SYNCITEM_TYPE_FILE, "p", Recorded(0100644),
                                   std::make_shared<MetaDataMap>(MetaDataMap{{MetaDataName("v2", "kept"), "2"}}));
  const auto master = KFileOps::COPY_MASTER;
  const auto config = Config();
  auto without = std::make_shared<KLocalFileOps>(mRoot, mRoot, nullptr, master, *Config({}));
  auto with = std::make_shared<KLocalFileOps>(mRoot, mRoot, nullptr, master, *Config({"--enable_xattr"}));
  SyncObjectInfo::Ptr seen = without->FilterInfo(*config, *without, *without, compare, KFileOps::COPY_SLAVE, info);
  ASSERT_NE(seen, info);
  EXPECT_EQ((MetaDataMap{{MetaDataName("v2", "kept"), "2"}}), *seen->GetProperties()->PeekMetaData());
  EXPECT_EQ(2u, info->GetProperties()->PeekMetaData()->size());
  EXPECT_EQ(plain, without->FilterInfo(*config, *without, *without, compare, KFileOps::COPY_SLAVE, plain));
  EXPECT_EQ(info, without->FilterInfo(*config, *without, *without, compare, KFileOps::COPY_MASTER, info));
  EXPECT_EQ(info, with->FilterInfo(*config, *with, *with, compare, KFileOps::COPY_SLAVE, info));
  EXPECT_TRUE(with->GetSysInfo()->GetCarriesXattrs());
  EXPECT_FALSE(without->GetSysInfo()->GetCarriesXattrs());
}

TEST_F(LocalFsFilter, EndpointAnswersAndClientUsed) {
  auto ops = Endpoint();
  EXPECT_EQ(0, ops->Initialize(testsupport::NoShutdownList()));
  EXPECT_TRUE(ops->GetInexpensiveHash(nullptr, 10));
  EXPECT_TRUE(ops->GetLocalHash(nullptr));
  EXPECT_EQ(ops->GetLocalSysInfo(), ops->GetSysInfo());
  std::vector<unsigned char> data(4096, 0);
  KOpResult::Ptr used = ops->ClientUsed(data.data(), 4096, 0, KFileOpSession::TRUNCATE_OFF, 4096,
                                        KFileOpSession::FINAL_ON, KFileOpSession::SeekZero(512));
  EXPECT_TRUE(used->GetSuccess());
  EXPECT_EQ(4096, used->GetStats().GetClientUsed().GetUsed());
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<KLocalFileOpSession>(ops->CreateSession(Item(SYNCITEM_TYPE_FILE, "x"))));
}

// Whether the file system makes hard links is tried once, in the root of an
// endpoint the run writes (a file and a second name for it, both removed):
// a file system that makes them answers true and keeps nothing of the trial,
// the root keeping its modification time.  A master, a dump or the slave of
// a compare-only run is never written to (its root's change time stays), nor
// is an endpoint that has shown a file of several names.
TEST_F(LocalFsFilter, HardLinksAreTriedOnceInTheRootOfAWrittenEndpointOnly) {
  struct Case {
    const char* name;
    KFileOps::Copy copy;
    std::vector<std::string> words;
    bool linkedFileShown;  // the endpoint looked at a file of two names first
    bool tried;
  };
  const Case cases[] = {
      {"slave", KFileOps::COPY_SLAVE, {}, false, true},
      {"slave that has shown a file of two names", KFileOps::COPY_SLAVE, {}, true, false},
      {"compare-only slave", KFileOps::COPY_SLAVE, {"--diff_only"}, false, false},
      {"master", KFileOps::COPY_MASTER, {}, false, false},
      {"dump", KFileOps::COPY_DUMP, {}, false, false},
  };
  const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
  auto changed = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec || a.tv_nsec != b.tv_nsec;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : testsupport::DirectoryNames(mRoot)) ::unlink(At(name).c_str());
    auto ops = Endpoint(c.words, c.copy);
    std::set<std::string> planted;
    if (c.linkedFileShown) {
      WriteFile(At("x"), "x");
      ASSERT_EQ(0, ::link(At("x").c_str(), At("y").c_str()));
      planted = {"x", "y"};
      ASSERT_TRUE(Session(ops, Item(SYNCITEM_TYPE_FILE, "x"))
                      ->GetAttributes(KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                                      KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                                      KFileOpSession::COMPRESS_OFF)
                      ->GetSuccess());
    }
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, mRoot.c_str(), old, 0));
    const struct stat before = Lstat(mRoot);
    EXPECT_TRUE(ops->GetSysInfo()->GetHardLinksSupported());
    const struct stat after = Lstat(mRoot);
    EXPECT_EQ(c.tried, changed(before.st_ctim, after.st_ctim)) << "the root was written to";
    EXPECT_EQ(old[1].tv_sec, after.st_mtime) << "the root keeps its time";
    EXPECT_EQ(planted, testsupport::DirectoryNames(mRoot)) << "the trial leaves nothing behind";
    EXPECT_TRUE(ops->GetSysInfo()->GetHardLinksSupported());
    EXPECT_FALSE(changed(after.st_ctim, Lstat(mRoot).st_ctim)) << "tried once";
  }
}

TEST_F(LocalFsFilter, RootPreparationCreatesTheMissingAncestors) {
  ASSERT_EQ(0, ::chmod(mRoot.c_str(), 0751));
  const std::string root = mRoot + "a/b/c/";
  auto config = Config();
  auto ops = std::make_shared<KLocalFileOps>(root, root, nullptr, KFileOps::COPY_SLAVE, *config);
  KOpResult::Ptr prepared = ops->InitializeDirectory();
  EXPECT_TRUE(prepared->GetSuccess());
  for (const char* dir : {"a", "a/b"}) {
    EXPECT_EQ(040751u, Lstat(At(dir)).st_mode) << dir;  // modelled on the nearest existing ancestor
  }
  EXPECT_FALSE(Exists(At("a/b/c")));  // the root itself is the run's business
}

}  // namespace
