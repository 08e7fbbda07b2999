// The attribute primitives (GetAttributes, ChangeAttributes) through the
// retry frame, and the new slave information (GetNewSlaveInfo) for each
// action, with and without a difference mask.
#include <sys/time.h>

#include "support/DesireRecorder.h"
#include "unit/zadazav/session/PrimitiveFixture.h"

namespace {

using namespace primitivetest;
using testsupport::FaultOp;

class AttributesTest : public PrimitiveTest {
 protected:
  int32_t Get(KFileOps& ops, const SyncObjectInfo::Ptr& info, SyncObjectInfo::Ptr* out,
              F::NotFoundOk notFoundOk = F::NOT_FOUND_OK_OFF, F::DoNotLog doNotLog = F::DO_NOT_LOG_OFF,
              KOpResult::EventPtr* slot = nullptr) {
    return mSession->GetAttributes(ops, info, out, notFoundOk, doNotLog, F::ATTRIBUTES_HASHES_OFF,
                                   F::INCLUDE_PROPS_ON, slot);
  }
};

TEST_F(AttributesTest, MissingObjectOnALocalSlave) {
  Configure({"--disable_retry_delay"});
  SyncObjectInfo::Ptr out = Object("stale");
  EXPECT_EQ(Get(*mSession->mSlaveFO, Object("gone"), &out, F::NOT_FOUND_OK_ON), 0);
  EXPECT_FALSE(out);
  EXPECT_TRUE(Fired().empty());

  // Without NotFoundOk the back end's own failure is reported, first as its
  // engineering line, then through ErrorOccurred.
  EXPECT_EQ(Get(*mSession->mSlaveFO, Object("gone"), &out), -1);
  const std::vector<std::string> fired = Fired();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], fired[1]);
}

TEST_F(AttributesTest, OnlyTheFirstAttemptAsksForCompression) {
  for (const char* steps : {"ok", "fail:2,ok"}) {
    SCOPED_TRACE(steps);
    Configure({"--disable_retry_delay", "--propfind_compression"});
    auto ops = Script(steps, {FaultOp::GetAttributes}, 197001);
    SyncObjectInfo::Ptr out;
    EXPECT_EQ(Get(*ops, Object("f"), &out), 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetPath(), "f");
    // The scripted back end logs the five flags; compression is the last.
    const std::string last = mFake->mLog->Last();
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last.substr(last.size() - 2), std::string(steps) == "ok" ? "1)" : "0)");
  }
}

TEST_F(AttributesTest, FailureReports) {
  struct Case {
    const char* name;
    const char* steps;
    F::DoNotLog doNotLog;
    bool slot;
    std::vector<std::string> fired;
    bool slotFilled;
    bool desire;
  } cases[] = {
      {"no session: fallback line, then reported", "nosession", F::DO_NOT_LOG_OFF, false,
       {"197001 eng: f | ", "197001: f | "}, false, true},
      {"no session with a slot", "nosession", F::DO_NOT_LOG_OFF, true, {"197001 eng: f | "}, true, true},
      {"endpoint event through ErrorOccurred", "fail:5", F::DO_NOT_LOG_OFF, false, {"197001: scripted"}, false,
       false},
      {"endpoint event to the slot", "fail:5", F::DO_NOT_LOG_OFF, true, {}, true, false},
      {"do not log", "fail:5", F::DO_NOT_LOG_ON, false, {}, false, false},
      {"bare failure", "bare:1", F::DO_NOT_LOG_OFF, false, {"197001 eng: f | ", "197001: f | "}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure({"--disable_retry_delay"});
    auto ops = Script(c.steps, {FaultOp::GetAttributes}, 197001);
    Fired();
    testsupport::DesireRecorder desires;
    SyncObjectInfo::Ptr out;
    KOpResult::EventPtr slot;
    EXPECT_EQ(Get(*ops, Object("f"), &out, F::NOT_FOUND_OK_OFF, c.doNotLog, c.slot ? &slot : nullptr), -1);
    EXPECT_EQ(Fired(), c.fired);
    EXPECT_EQ(slot != nullptr, c.slotFilled);
    EXPECT_EQ(desires.mExpressions,
              c.desire ? std::vector<std::string>{"!\"error path with no error\""} : std::vector<std::string>{});
  }
}

// An endpoint whose successful answer names another object.
class WrongAnswerOps : public testsupport::FakeOps {
 public:
  WrongAnswerOps() : FakeOps("wrong", "wrong", COPY_SLAVE) {
    mScript = [](testsupport::FakeSession& session) {
      session.mAttributes = [] {
        return std::make_shared<KOpResultGetAttribute>(
            true, 0, OP_RETRY_NONE,
            std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "other"), nullptr);
      };
    };
  }
};

TEST_F(AttributesTest, AnAnswerAboutAnotherObjectIsAFailure) {
  Configure({"--disable_retry_delay"});
  WrongAnswerOps ops;
  SyncObjectInfo::Ptr out;
  EXPECT_EQ(Get(ops, Object("f"), &out), -1);
  EXPECT_FALSE(out);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"197001 eng: f | other", "197001: f | other"}));
  EXPECT_EQ(ops.mLog->calls.size(), 1u);  // not retried
}

TEST_F(AttributesTest, ChangeAttributes) {
  Configure({"--disable_retry_delay"});
  auto ops = Script("ok", {FaultOp::SetAttributes}, 27001);
  EXPECT_EQ(mSession->ChangeAttributes(*ops, nullptr, 2), -1);
  EXPECT_EQ(Fired(), std::vector<std::string>{"27043 eng: "});
  EXPECT_TRUE(mFake->mLog->calls.size() == 1);  // only Initialize

  EXPECT_EQ(mSession->ChangeAttributes(*ops, Object("f"), 6), 0);
  EXPECT_EQ(mFake->mLog->Last(), "SetAttributes(6,f)");
  EXPECT_TRUE(Fired().empty());

  // A success that carries an event fires it and stays a success.
  auto noted = Script("ok", {FaultOp::SetAttributes});
  testsupport::Fault notice;
  notice.status = 0;
  notice.event = KNotice::_BuildVariant(27000, KTranslationNone, 1, ksyncsession::Origin(__LINE__), {"note"});
  noted->FailNth(FaultOp::SetAttributes, 1, notice);
  EXPECT_EQ(mSession->ChangeAttributes(*noted, Object("f"), 2), 0);
  EXPECT_EQ(Fired(), std::vector<std::string>{"27001: note"});

  auto failing = Script("bare:2,bare:1", {FaultOp::SetAttributes});
  EXPECT_EQ(mSession->ChangeAttributes(*failing, Object("f"), 2), -1);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"Attempt to change attributes failed.  Will retry in 32 seconds.",
                                               "27001: "}));
}

// ------------------------------------------------------------ new slave info

// A remote slave that passes every object through its filter unchanged.
class RemoteSlave : public testsupport::FakeOps {
 public:
  RemoteSlave() : FakeOps("remote", "remote", COPY_SLAVE, 0x1FF) {}
  SyncObjectInfo::Ptr FilterInfo(const KSyncConfig&, const KFileOps&, const KFileOps&, FilterAction action, Copy,
                                 SyncObjectInfo::Ptr info) override {
    mLog->calls.push_back("FilterInfo(" + std::to_string(action) + ")");
    return info;
  }
};

SyncObjectInfo::Ptr WithMode(SyncObjectInfo::Ptr info, uint16_t mode, int64_t used = -1,
                             KClientUsed record = KClientUsed()) {
  const SyncObjectProperties::Ptr& props = info->GetProperties();
  props->SetMode(static_cast<uint16_t>((props->GetMode() & S_IFMT) | mode));
  props->SetUsed(used);
  props->SetClientUsed(record);
  return info;
}

TEST_F(AttributesTest, NewSlaveInfo) {
  enum Slave { NONE, MISSING, RECORDED };
  struct Case {
    const char* name;
    SyncItemType type;
    Slave slave;
    bool clientUsedOption;
    Info::NewSlaveAction action;
    SyncItemState dataState;
    boost::optional<KClientUsed> record;
    bool wantMask;
    // expected
    uint16_t mode;
    SyncItemState state;
    int64_t used;
    int64_t clientUsedVersion;
    int64_t mask;  // -1: not asked
    int filterAction;
  } cases[] = {
      {"first copy of a file", SYNCITEM_TYPE_FILE, NONE, false, Info::NEW_SLAVE_ACTION_COPY_DATA,
       SYNCITEM_STATE_INVALID, boost::none, false, 0644, SYNCITEM_STATE_NORMAL, -1, KClientUsed::VERSION_UNSET, -1, 1},
      {"rewrite of an existing slave file keeps its own info", SYNCITEM_TYPE_FILE, RECORDED, false,
       Info::NEW_SLAVE_ACTION_COPY_EXISTING, SYNCITEM_STATE_INVALID, boost::none, false, 0600, SYNCITEM_STATE_NORMAL,
       8192, 0, -1, 1},
      {"rewrite when the slave does not exist", SYNCITEM_TYPE_FILE, MISSING, false,
       Info::NEW_SLAVE_ACTION_COPY_EXISTING, SYNCITEM_STATE_INVALID, boost::none, false, 0644, SYNCITEM_STATE_NORMAL,
       -1, KClientUsed::VERSION_UNSET, -1, 1},
      {"inconsistent data state is stored", SYNCITEM_TYPE_FILE, RECORDED, false, Info::NEW_SLAVE_ACTION_RECORD,
       SYNCITEM_STATE_INCONSISTENT, boost::none, false, 0644, SYNCITEM_STATE_INCONSISTENT, 8192, 0, -1, 2},
      {"record to remove when client_used is off", SYNCITEM_TYPE_FILE, RECORDED, false, Info::NEW_SLAVE_ACTION_FINAL,
       SYNCITEM_STATE_INVALID, KClientUsed(0, -1, 5), false, 0644, SYNCITEM_STATE_NORMAL, 8192,
       KClientUsed::VERSION_REMOVE, -1, 2},
      {"record taken when client_used is on", SYNCITEM_TYPE_FILE, RECORDED, true, Info::NEW_SLAVE_ACTION_FINAL,
       SYNCITEM_STATE_INVALID, KClientUsed(0, -1, 5), false, 0644, SYNCITEM_STATE_NORMAL, 8192, 0, -1, 2},
      {"mask against the recorded slave", SYNCITEM_TYPE_FILE, RECORDED, false, Info::NEW_SLAVE_ACTION_FINAL,
       SYNCITEM_STATE_INVALID, boost::none, true, 0644, SYNCITEM_STATE_NORMAL, 8192, 0, SYNCPROP_MODE, 2},
      {"mask of a file without slave info", SYNCITEM_TYPE_FILE, NONE, false, Info::NEW_SLAVE_ACTION_FINAL,
       SYNCITEM_STATE_INVALID, boost::none, true, 0644, SYNCITEM_STATE_NORMAL, -1, KClientUsed::VERSION_UNSET,
       0x1FF & ~(SYNCPROP_CHILDREN | SYNCPROP_LINK_TARGET), 2},
      {"mask of a directory without slave info", SYNCITEM_TYPE_DIRECTORY, NONE, false, Info::NEW_SLAVE_ACTION_FINAL,
       SYNCITEM_STATE_INVALID, boost::none, true, 0755, SYNCITEM_STATE_NORMAL, -1, KClientUsed::VERSION_UNSET,
       0x1FF & ~(SYNCPROP_CHANGES | SYNCPROP_CLIENT_USED | SYNCPROP_LINK_TARGET), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra{"--disable_retry_delay"};
    if (c.clientUsedOption) extra.push_back("--client_used");
    Configure(extra);
    auto slave = std::make_shared<RemoteSlave>();
    mSession->mSlaveFO = slave;
    const bool dir = c.type == SYNCITEM_TYPE_DIRECTORY;
    S::SyncItemPtr item = S::SyncItem::_Create("d/x", S::ZADAZAV_NOTES_OFF);
    item->SetType(c.type, "test, ");
    item->SetMasterInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, WithMode(Object("d/x", c.type), dir ? 0755 : 0644),
                        "test, ");
    if (c.slave == RECORDED)
      item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                         WithMode(Object("d/x", c.type), 0600, 8192, KClientUsed(0, -1, 9)), "test, ");
    if (c.slave == MISSING) item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, "test, ");
    int64_t mask = -1;
    const SyncObjectInfo::Ptr info =
        mSession->GetNewSlaveInfo(item, c.dataState, c.record, -1, c.wantMask ? &mask : nullptr, c.action);
    ASSERT_TRUE(info && info->GetProperties());
    const SyncObjectProperties::Ptr& props = info->GetProperties();
    EXPECT_NE(info, item->GetMasterInfo());
    EXPECT_EQ(props->GetMode() & 07777, c.mode);
    EXPECT_EQ(props->GetDataState(), c.state);
    // The remote slave stores children counts: a directory gets the item's.
    EXPECT_EQ(props->GetChildren(), dir ? 0 : -1);
    EXPECT_EQ(props->GetUsed(), c.used);
    EXPECT_EQ(props->GetBytesChanged(), -1);
    EXPECT_EQ(props->GetClientUsed().GetVersion(), c.clientUsedVersion);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(slave->mLog->Last(), "FilterInfo(" + std::to_string(c.filterAction) + ")");
    // The item's own information is untouched.
    EXPECT_EQ(item->GetMasterInfo()->GetProperties()->GetMode() & 07777, dir ? 0755 : 0644);
  }
}

TEST_F(AttributesTest, NewSlaveInfoReadsALocalDirectoryAfresh) {
  Configure({"--disable_retry_delay"});
  const std::string dir = mDir.Path() + "/s/d";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimes(dir.c_str(), times), 0);
  S::SyncItemPtr item = S::SyncItem::_Create("d", S::ZADAZAV_NOTES_OFF);
  item->SetType(SYNCITEM_TYPE_DIRECTORY, "test, ");
  SyncObjectInfo::Ptr master = WithMode(Object("d", SYNCITEM_TYPE_DIRECTORY), 0755);
  struct stat st;
  master->GetProperties()->GetStructStat(&st);
  st.st_mtime = 1600000000;
  st.st_uid = getuid();
  st.st_gid = getgid();
  master->GetProperties()->SetStructStat(st);
  item->SetMasterInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, master, "test, ");
  // The recorded slave mode is stale; the directory on disk matches the master.
  item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, WithMode(Object("d", SYNCITEM_TYPE_DIRECTORY), 0700),
                     "test, ");
  int64_t mask = -1;
  mSession->GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, boost::none, -1, &mask, Info::NEW_SLAVE_ACTION_FINAL);
  EXPECT_EQ(mask & (SYNCPROP_MODE | SYNCPROP_TIMES | SYNCPROP_OWNER), 0);

  // A directory that is gone reads as nothing (not found is fine): the
  // recorded slave information stands in.
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  mSession->GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, boost::none, -1, &mask, Info::NEW_SLAVE_ACTION_FINAL);
  EXPECT_EQ(mask & SYNCPROP_MODE, SYNCPROP_MODE);
  EXPECT_TRUE(Fired().empty());
}

TEST_F(AttributesTest, NewSlaveInfoOfALinkWithoutTargetIsFlagged) {
  Configure();
  mSession->mSlaveFO = std::make_shared<RemoteSlave>();
  S::SyncItemPtr item = S::SyncItem::_Create("l", S::ZADAZAV_NOTES_OFF);
  item->SetType(SYNCITEM_TYPE_SYMLINK, "test, ");
  item->SetMasterInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, Object("l", SYNCITEM_TYPE_SYMLINK), "test, ");
  testsupport::DesireRecorder desires;
  EXPECT_TRUE(mSession->GetNewSlaveInfo(item, SYNCITEM_STATE_INVALID, boost::none, -1, nullptr,
                                        Info::NEW_SLAVE_ACTION_RECORD));
  ASSERT_EQ(desires.mExpressions.size(), 1u);
}

}  // namespace
