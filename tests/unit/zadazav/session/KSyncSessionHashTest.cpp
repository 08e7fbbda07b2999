// The hash primitive through the retry frame, the client-used accounting
// (ClientUsed, GetMigrateClientUsed, MigrateClientUsed) and the copy's path
// and sub-file rules.
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "unit/zadazav/session/PrimitiveFixture.h"

namespace {

using namespace primitivetest;
using testsupport::FaultOp;

class HashTest : public PrimitiveTest {};

// Runs GetHash against a scripted endpoint and checks four things per case: the status, the hash
// text, the version left in the client-used record and the events fired. A failure must leave the
// hash as the caller had it. Once an object is given, a failure also invalidates the record, so
// that a count from an earlier attempt can't pass for a result.
TEST_F(HashTest, Outcomes) {
  struct Case {
    const char* steps;  // "" for an empty object
    int32_t status;
    std::string hash;
    // The record starts at version 7, so 7 here means GetHash returned before touching it, as with
    // the empty object. A success that counted nothing leaves VERSION_UNSET, a failure
    // VERSION_INVALID.
    int64_t clientUsedVersion;
    std::vector<std::string> fired;
  } cases[] = {
      {"", -1, "before", 7, {"140043 eng:  | 0 | 0"}},
      {"nosession", -1, "before", KClientUsed::VERSION_INVALID, {"33001:  | "}},
      {"fail:2,ok", 0, "00", KClientUsed::VERSION_UNSET,
       {"Attempt to get hash failed.  Will retry in 32 seconds."}},
      {"fail:2,nosession", -1, "before", KClientUsed::VERSION_INVALID,
       {"Attempt to get hash failed.  Will retry in 32 seconds.", "33001: scripted"}},
      {"fail:5", -1, "before", KClientUsed::VERSION_INVALID, {"33001: scripted"}},
      {"bare:1", -1, "before", KClientUsed::VERSION_INVALID, {"33001:  | "}},
  };
  // The retry notices still name 32 seconds with this option set.
  Configure({"--disable_retry_delay"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    // The empty-object case gets a script that would succeed, so its failure can come only from
    // the null object.
    auto ops = Script(*c.steps ? c.steps : "ok", {FaultOp::HashFile}, 33001);
    // Reading the fired events also clears them, so this drops whatever the setup left behind
    // before the call under test.
    Fired();
    kstring hash = "before";
    KClientUsed used(7, 4096, 100);
    const int32_t status = mSession->GetHash(*ops, *c.steps ? Object("f", SYNCITEM_TYPE_FILE, 3) : nullptr, -1,
                                             nullptr, nullptr, hash, &used);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(hash, c.hash);
    EXPECT_EQ(used.GetVersion(), c.clientUsedVersion);
    EXPECT_EQ(Fired(), c.fired);
  }
}

// The retry callback runs once even though the first attempt succeeds, so it is called per attempt
// and not only after a failure. A null client-used record is accepted.
TEST_F(HashTest, CallbacksAndLengthReachTheEndpoint) {
  Configure({"--get_compression"});
  auto ops = Script("ok", {FaultOp::HashFile});
  int retried = 0, counted = 0;
  kstring hash;
  // The comma expression counts the call and then returns false.
  EXPECT_EQ(mSession->GetHash(
                *ops, Object("f"), 123,
                [&](const SyncObjectInfo&, const KOpResult&, int) { return ++retried, false; },
                [&](const unsigned char*, int64_t, int64_t, F::Truncate, int64_t, F::Final) {
                  ++counted;
                  return std::make_shared<KOpResult>(std::make_shared<KSyncItemStats>());
                },
                hash, nullptr),
            0);
  EXPECT_EQ(mFake->mLog->Last(), "HashFile(123,1)");
  EXPECT_EQ(retried, 1);
  EXPECT_EQ(counted, 1);
}

// A slave whose client-used count answers what the test says.
class CountingSlave : public testsupport::FakeOps {
 public:
  CountingSlave() : FakeOps("slave", "slave", COPY_SLAVE) {}
  // Returned as the same pointer on every call, which lets a test check that the session hands the
  // result on without copying it.
  KOpResult::Ptr mAnswer;
  // The length of each request in call order; the other arguments are not kept.
  std::vector<int64_t> mAsked;
  KOpResult::Ptr ClientUsed(const unsigned char*, int64_t length, int64_t, KFileOpSession::Truncate, int64_t,
                            KFileOpSession::Final, KFileOpSession::SeekZero) override {
    mAsked.push_back(length);
    return mAnswer;
  }
};

// The notice attached to the endpoint's result is fired once whether the status is 0 or -1, and
// the result itself comes back unchanged.
TEST_F(HashTest, ClientUsedFiresTheEndpointsEventOnce) {
  Configure();
  CountingSlave slave;
  auto stats = std::make_shared<KSyncItemStats>();
  stats->AddClientUsed(KClientUsed(0, -1, 3));
  for (int32_t status : {0, -1}) {
    // Base number 33000 with variant 1 is reported as 33001, followed by the two texts joined as
    // "a | b".
    slave.mAnswer = std::make_shared<KOpResult>(
        true, status, OP_RETRY_NONE, stats,
        KNotice::_BuildVariant(33000, KTranslationNone, 1, ksyncsession::Origin(__LINE__), {"a", "b"}));
    const unsigned char data[3] = {1, 2, 3};
    EXPECT_EQ(mSession->ClientUsed(slave, data, 3, 0, F::TRUNCATE_OFF, 3, F::FINAL_ON, F::SeekZero()),
              slave.mAnswer);
    EXPECT_EQ(Fired(), std::vector<std::string>{"33001: a | b"});
  }
}

// Only bytes below the limit are counted: limit minus offset, held between 0 and the chunk length.
// A chunk at offset 1048576 with limit 1048586 gives 10; with limit 983040 it lies wholly past the
// limit and gives 0.
TEST_F(HashTest, MigrateClientUsedCountsBelowTheLimitAndNeverFails) {
  Configure();
  std::vector<unsigned char> chunk(1048576, 1);
  // A local slave counts every byte.
  struct Case {
    int64_t offset, limit, used;
  } cases[] = {{0, 983040, 983040}, {1048576, 983040, 0}, {0, 2000000, 1048576}, {1048576, 1048586, 10}};
  for (const Case& c : cases) {
    KOpResult::Ptr r = mSession->MigrateClientUsed(chunk.data(), 1048576, c.offset, F::TRUNCATE_OFF, c.limit,
                                                   F::FINAL_OFF, F::SeekZero());
    EXPECT_TRUE(r->GetSuccess());
    EXPECT_EQ(r->GetStats().GetClientUsed(), KClientUsed(0, -1, c.used)) << c.offset << " " << c.limit;
  }

  // A failed count becomes a success with the failure's statistics.
  auto slave = std::make_shared<CountingSlave>();
  // Replaces the local slave, so the cases that rely on its counting have to run before this.
  mSession->mSlaveFO = slave;
  auto stats = std::make_shared<KSyncItemStats>();
  stats->GetClientUsed().Invalidate();
  slave->mAnswer = std::make_shared<KOpResult>(
      true, -1, OP_RETRY, stats,
      KNotice::_BuildVariant(33000, KTranslationNone, 1, ksyncsession::Origin(__LINE__), {"a", "b"}));
  Fired();
  KOpResult::Ptr r = mSession->MigrateClientUsed(chunk.data(), 10, 0, F::TRUNCATE_OFF, 983040, F::FINAL_OFF,
                                                 F::SeekZero());
  // The retry suggestion and the event are dropped along with the failure. The only trace left is
  // the invalid version in the statistics, which callers must look at to learn that the count is
  // unusable.
  EXPECT_TRUE(r->GetSuccess());
  EXPECT_EQ(r->GetRetrySuggest(), OP_RETRY_NONE);
  EXPECT_EQ(r->GetStats().GetClientUsed().GetVersion(), KClientUsed::VERSION_INVALID);
  EXPECT_TRUE(Fired().empty());
  EXPECT_EQ(slave->mAsked, std::vector<int64_t>{10});
}

// A record is needed only when the option is on, the item is a regular file and the slave has
// properties whose record is unset or invalid. The directory and link cases carry an unset record
// too, so there the type alone decides.
TEST_F(HashTest, WhichFilesNeedAClientUsedRecord) {
  struct Case {
    const char* name;
    bool option;
    SyncItemType type;
    int slave;  // 0 none, 1 info without properties, 2 with the record below
    KClientUsed record;
    bool migrate;
  } cases[] = {
      {"option off", false, SYNCITEM_TYPE_FILE, 2, KClientUsed(), false},
      {"valid record", true, SYNCITEM_TYPE_FILE, 2, KClientUsed(0, -1, 5), false},
      {"unset record", true, SYNCITEM_TYPE_FILE, 2, KClientUsed(), true},
      {"invalid record", true, SYNCITEM_TYPE_FILE, 2, KClientUsed(KClientUsed::VERSION_INVALID, -1, -1), true},
      {"directory", true, SYNCITEM_TYPE_DIRECTORY, 2, KClientUsed(), false},
      {"symbolic link", true, SYNCITEM_TYPE_SYMLINK, 2, KClientUsed(), false},
      {"no slave info", true, SYNCITEM_TYPE_FILE, 0, KClientUsed(), false},
      {"no slave properties", true, SYNCITEM_TYPE_FILE, 1, KClientUsed(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.option ? std::vector<std::string>{"--client_used"} : std::vector<std::string>{});
    S::SyncItemPtr item = S::SyncItem::_Create("f", S::ZADAZAV_NOTES_OFF);
    item->SetType(c.type, "test, ");
    if (c.slave == 1)
      item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_EXISTS,
                         std::make_shared<SyncObjectInfo>(c.type, SyncObjectInfo::PATH_RELATIVE, "f"), "test, ");
    if (c.slave == 2) {
      SyncObjectInfo::Ptr info = Object("f", c.type);
      info->GetProperties()->SetClientUsed(c.record);
      item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, info, "test, ");
    }
    EXPECT_EQ(mSession->GetMigrateClientUsed(*item), c.migrate);
  }
}

// Signature paths have each run of slashes reduced to one, a leading run included. The change list
// option is a base directory when the root is a directory, joined with exactly one slash, but
// names the list itself when the root is a file.
TEST_F(HashTest, SignatureAndChangeListPaths) {
  for (const auto& c : std::vector<std::pair<std::string, std::string>>{
           {"a//b///c", "a/b/c"}, {"a/b", "a/b"}, {"", ""}, {"//x", "/x"}})
    EXPECT_EQ(Info::_GetSignaturePath(c.first), c.second);

  struct Case {
    const char* option;
    SyncItemType root;
    const char* item;
    const char* path;
  } cases[] = {
      {"/cl", SYNCITEM_TYPE_DIRECTORY, "x/y", "/cl/x/y"},
      {"/cl/", SYNCITEM_TYPE_DIRECTORY, "x/y", "/cl/x/y"},
      {"/cl", SYNCITEM_TYPE_FILE, "x/y", "/cl"},
      {"", SYNCITEM_TYPE_DIRECTORY, "x/y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.item);
    Configure(*c.option ? std::vector<std::string>{"--change_list", c.option} : std::vector<std::string>{});
    // GetChangeListPath depends on the type of the session's root, so each case installs its own.
    mSession->mWork.mRoot = S::SyncItem::_Create("", S::ZADAZAV_NOTES_OFF);
    mSession->mWork.mRoot->SetType(c.root, "test, ");
    EXPECT_EQ(mSession->GetChangeListPath(*S::SyncItem::_Create(c.item, S::ZADAZAV_NOTES_OFF)), c.path);
  }
}

TEST_F(HashTest, SubfileWindowAndParallelWish) {
  Configure({"--subfile_minsize", "100", "--subfile_maxsize", "1000", "--parallel_intra_file_initial"});
  KSignatureCache cache;
  // Without a signature cache no size qualifies, not even those inside the window.
  for (int64_t size : {0, 99, 100, 500, 1000, 1001}) EXPECT_FALSE(mSession->FileSubjectToSubfilePatching(size));
  mSession->mSignatureCache = &cache;
  // Both ends of the window are included: 100 and 1000 qualify, 99 and 1001 do not.
  for (int64_t size : {0, 99, 1001}) EXPECT_FALSE(mSession->FileSubjectToSubfilePatching(size)) << size;
  for (int64_t size : {100, 500, 1000}) EXPECT_TRUE(mSession->FileSubjectToSubfilePatching(size)) << size;
  // The cache is local to this test and the session outlives it, so the pointer must be cleared
  // before the test returns.
  mSession->mSignatureCache = nullptr;

  S::SyncItemPtr item = S::SyncItem::_Create("f", S::ZADAZAV_NOTES_OFF);
  item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, "test, ");
  // A file the slave lacks wants parallel copying even with SUBFILE_ON; one already there does
  // not, even with SUBFILE_OFF.
  EXPECT_TRUE(mSession->GetWantParallelIntraFile(*item, S::CopyFile::SUBFILE_ON));
  item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, Object("f"), "test, ");
  EXPECT_FALSE(mSession->GetWantParallelIntraFile(*item, S::CopyFile::SUBFILE_OFF));
}

}  // namespace
