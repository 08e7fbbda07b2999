// The session's decision helpers that the decide table does not reach: the
// pending counters and the read-ahead wake-up, the processed statistics of a
// finished item, the directory step code, the slave information after a
// write, the hash and listing questions, the skipped-notice limit, the
// warning a skip for a fault counts, and the shutdown function list.
#include <gtest/gtest.h>

#include <thread>

#include "KCommandFramework/events/KEvent.h"
#include "support/EngineSession.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"

namespace {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncReportItem Report;

class SessionRulesTest : public ::testing::Test {
 protected:
  void Configure(std::vector<std::string> extra = {}) {
    mkdir((mDir.Path() + "/m").c_str(), 0700);
    mkdir((mDir.Path() + "/s").c_str(), 0700);
    extra.insert(extra.begin(), {"--master", mDir.Path() + "/m", "--slave", mDir.Path() + "/s"});
    ASSERT_TRUE(mSession.Configure(extra)) << mSession.Problem();
  }

  static SyncObjectInfo::Ptr Info_(SyncItemType type, int64_t size, mode_t mode = S_IFREG | 0644) {
    struct stat st = {};
    st.st_mode = mode;
    st.st_size = size;
    return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, "f",
                                            std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), ""));
  }

  static S::SyncItemPtr Item(SyncItemType type, S::ItemAction action) {
    S::SyncItemPtr item = S::SyncItem::_Create("d/f", S::ZADAZAV_NOTES_OFF);
    item->SetType(type, "test, ");
    if (action != S::ZADAZAV_ACTION_INVALID) item->SetAction(action, "test, ");
    return item;
  }

  testsupport::ScratchDir mDir;
  testsupport::EngineSession mSession;
  KSyncStats& mStats = mSession.Stats();
};

TEST_F(SessionRulesTest, StartLowersOnlyTheCounterOfItsKindAndAction) {
  Configure();
  struct Case {
    SyncItemType type;
    S::ItemAction action;
    int64_t KSyncSessionStatsScope::KSyncSessionStats::*counter;
  } cases[] = {
      {SYNCITEM_TYPE_DIRECTORY, S::ZADAZAV_ACTION_SYNC, &S::KSyncSessionStats::mZadAzav},
      {SYNCITEM_TYPE_DIRECTORY, S::ZADAZAV_ACTION_DELETE_EXCLUDE, &S::KSyncSessionStats::mDirDelete},
      {SYNCITEM_TYPE_FILE, S::ZADAZAV_ACTION_SYNC, &S::KSyncSessionStats::mItemSync},
      {SYNCITEM_TYPE_SYMLINK, S::ZADAZAV_ACTION_DELETE, &S::KSyncSessionStats::mItemDelete},
      {SYNCITEM_TYPE_FILE, S::ZADAZAV_ACTION_SKIP, nullptr},
      {SYNCITEM_TYPE_NOT_KNOWN, S::ZADAZAV_ACTION_INVALID, nullptr},
  };
  for (const Case& c : cases) {
    S::KSyncSessionStats& stats = mSession->mWork.mStats;
    stats.mZadAzav = stats.mDirDelete = stats.mItemSync = stats.mItemDelete = 5;
    mSession->ProcessItemStartUpdateStatsLocked(Item(c.type, c.action));
    for (auto counter : {&S::KSyncSessionStats::mZadAzav, &S::KSyncSessionStats::mDirDelete,
                         &S::KSyncSessionStats::mItemSync, &S::KSyncSessionStats::mItemDelete})
      EXPECT_EQ(stats.*counter, counter == c.counter ? 4 : 5) << ::ToString(c.type) << " " << S::ToString(c.action);
  }
}

TEST_F(SessionRulesTest, StartWakesWaitersWhenTheLeafCountFallsBelowTheThreshold) {
  Configure({"--directory_read_ahead_threshold", "3"});
  mSession->mWork.mStats.mItemSync = 3;
  bool woken = false;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mSession->mWork.mMutex);
    while (mSession->GetDirectoryReadAheadStopped()) mSession->mWork.mWorkCondition.wait(lock);
    woken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(mSession->mWork.mMutex);
    EXPECT_TRUE(mSession->GetDirectoryReadAheadStopped());
    mSession->ProcessItemStartUpdateStatsLocked(Item(SYNCITEM_TYPE_FILE, S::ZADAZAV_ACTION_SYNC));
    EXPECT_FALSE(mSession->GetDirectoryReadAheadStopped());
  }
  waiter.join();
  EXPECT_TRUE(woken);
}

TEST_F(SessionRulesTest, FinishedFileCountsItsSlaveBytes) {
  Configure();
  S::SyncItemPtr file = Item(SYNCITEM_TYPE_FILE, S::ZADAZAV_ACTION_SYNC);
  SyncObjectInfo::Ptr slave = Info_(SYNCITEM_TYPE_FILE, 1000);
  slave->GetProperties()->SetUsed(0);
  file->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, slave, "test, ");
  mSession->ProcessItemUpdateStatsLocked(file);
  mSession->ProcessItemUpdateStatsLocked(Item(SYNCITEM_TYPE_FILE, S::ZADAZAV_ACTION_SYNC));  // no slave side
  mSession->ProcessItemUpdateStatsLocked(Item(SYNCITEM_TYPE_SYMLINK, S::ZADAZAV_ACTION_SYNC));
  mSession->ProcessItemUpdateStatsLocked(Item(SYNCITEM_TYPE_DIRECTORY, S::ZADAZAV_ACTION_SYNC));
  KSyncStats::Count files, dirs, bytes;
  mStats.GetProcessedStats(files, dirs, bytes);
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(dirs, 1u);
  EXPECT_EQ(bytes, 4096u);
  EXPECT_EQ(mStats.GetBytesUsed(), 0u);
  EXPECT_EQ(mStats.GetBytesUsedUnknown(), 1000u);
  EXPECT_EQ(mStats.GetBytesUsedClientUnknown(), 1000u);
  EXPECT_EQ(mStats.GetBytesTotal(), 1000u);
}

TEST_F(SessionRulesTest, DirectoryStepCodeAndReason) {
  struct Case {
    bool diffOnly;
    bool slaveExists;
    int code;
    Report::Reason reason;
  } cases[] = {
      {false, false, 1, Report::REPORT_REASON_REMOTE_MISSING},
      {false, true, 2, Report::REPORT_REASON_UNCHANGED},
      {true, false, 0, Report::REPORT_REASON_DIFF_ONLY},
      {true, true, 3, Report::REPORT_REASON_DIFF_ONLY},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"--master", mDir.Path(), "--slave", mDir.Path()};
    if (c.diffOnly) words.push_back("--diff_only");
    ASSERT_TRUE(mSession.Configure(words)) << mSession.Problem();  // a fresh configuration per case
    Info& session = *mSession;
    S::SyncItemPtr dir = Item(SYNCITEM_TYPE_DIRECTORY, S::ZADAZAV_ACTION_SYNC);
    dir->SetState(S::ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD, "test, ");
    if (c.slaveExists)
      dir->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, Info_(SYNCITEM_TYPE_DIRECTORY, 0, S_IFDIR | 0755),
                        "test, ");
    else
      dir->SetSlaveInfo(S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, "test, ");
    EXPECT_EQ(session.SyncDirectoryGetActionSetReasonLocked(dir), c.code);
    EXPECT_EQ(dir->GetReportItem()->GetItemReason(), c.reason);
  }
}

TEST_F(SessionRulesTest, AppendReasonJoinsWithAnd) {
  std::string text;
  Info::_AppendReason(text, "x");
  EXPECT_EQ(text, "x");
  Info::_AppendReason(text, "y");
  EXPECT_EQ(text, "x and y");
  Info::_AppendReason(text, "");
  EXPECT_EQ(text, "x and y and ");
}

TEST_F(SessionRulesTest, NewSlaveChangeMarkers) {
  Configure();
  typedef SyncObjectProperties::Change C;
  const C none;
  struct Case {
    Info::NewSlaveAction action;
    C masterCurrent, masterNext, slaveCurrent, slaveNext;
    C current, next;
  } cases[] = {
      {Info::NEW_SLAVE_ACTION_FINAL, C("B"), none, C("A"), C("X"), C("B"), C("")},
      {Info::NEW_SLAVE_ACTION_FINAL, none, none, C("A"), none, C(""), none},
      {Info::NEW_SLAVE_ACTION_COPY_DATA, none, C("C"), C("A"), none, C("A"), C("C")},
      {Info::NEW_SLAVE_ACTION_COPY_DATA, none, none, none, none, none, none},
      {Info::NEW_SLAVE_ACTION_COPY_EXISTING, none, none, C("A"), C("X"), C(""), C("")},
      // the recorded state keeps the markers it carries
      {Info::NEW_SLAVE_ACTION_RECORD, C("B"), none, C("A"), none, C("keep"), C("keep")},
  };
  for (const Case& c : cases) {
    S::SyncItemPtr item = Item(SYNCITEM_TYPE_FILE, S::ZADAZAV_ACTION_SYNC);
    SyncObjectInfo::Ptr master = Info_(SYNCITEM_TYPE_FILE, 1);
    master->GetProperties()->SetCurrentChange(c.masterCurrent);
    master->GetProperties()->SetNextChange(c.masterNext);
    item->SetMasterInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, master, "test, ");
    SyncObjectInfo::Ptr slave = Info_(SYNCITEM_TYPE_FILE, 1);
    slave->GetProperties()->SetCurrentChange(c.slaveCurrent);
    slave->GetProperties()->SetNextChange(c.slaveNext);
    SyncObjectInfo::Ptr out = Info_(SYNCITEM_TYPE_FILE, 1);
    out->GetProperties()->SetCurrentChange(C("keep"));
    out->GetProperties()->SetNextChange(C("keep"));
    mSession->SetNewSlaveInfoChanges(*item, slave->GetProperties(), c.action, *out);
    EXPECT_TRUE(out->GetProperties()->GetCurrentChange() == c.current) << "action " << c.action;
    EXPECT_TRUE(out->GetProperties()->GetNextChange() == c.next) << "action " << c.action;
  }
}

TEST_F(SessionRulesTest, NewSlaveClientUsed) {
  Configure();  // client_used is off by default
  S::SyncItemPtr item = Item(SYNCITEM_TYPE_FILE, S::ZADAZAV_ACTION_SYNC);
  SyncObjectInfo::Ptr slave = Info_(SYNCITEM_TYPE_FILE, 1);
  slave->GetProperties()->SetClientUsed(KClientUsed(0, -1, 7));
  SyncObjectInfo::Ptr out = Info_(SYNCITEM_TYPE_FILE, 1);
  mSession->SetNewSlaveInfoClientUsed(*item, slave->GetProperties(), Info::NEW_SLAVE_ACTION_FINAL,
                                      KClientUsed(0, -1, 9), *out);
  EXPECT_TRUE(out->GetProperties()->GetClientUsed().GetRemove());
  mSession->SetNewSlaveInfoClientUsed(*item, nullptr, Info::NEW_SLAVE_ACTION_FINAL, boost::none, *out);
  EXPECT_EQ(out->GetProperties()->GetClientUsed().GetVersion(), -1);
  mSession->SetNewSlaveInfoClientUsed(*item, slave->GetProperties(), Info::NEW_SLAVE_ACTION_FINAL, boost::none, *out);
  EXPECT_EQ(out->GetProperties()->GetClientUsed().GetUsedRaw(), 7);
}

TEST_F(SessionRulesTest, LocalEndpointsListWithPropertiesAndNeverHash) {
  Configure({"--check_hashes"});
  S::SyncItemPtr dir = Item(SYNCITEM_TYPE_DIRECTORY, S::ZADAZAV_ACTION_SYNC);
  S::SyncItemPtr file = Item(SYNCITEM_TYPE_FILE, S::ZADAZAV_ACTION_SYNC);
  EXPECT_TRUE(mSession->GetAllowProps(dir, S::ZADAZAV_COPY_INDEX_MASTER));
  EXPECT_TRUE(mSession->GetAllowProps(dir, S::ZADAZAV_COPY_INDEX_SLAVE));
  EXPECT_FALSE(mSession->GetAllowHash(file, S::ZADAZAV_COPY_INDEX_MASTER));
  EXPECT_FALSE(mSession->GetAllowHash(file, S::ZADAZAV_COPY_INDEX_SLAVE));
  EXPECT_FALSE(mSession->GetCheckHashes(dir));
  EXPECT_TRUE(mSession->GetRetrieveHashesForCheck(dir));
  EXPECT_TRUE(mSession->GetCheckHashes(file));
}

TEST_F(SessionRulesTest, SkippedNoticeWithLimitZeroOnlySummarises) {
  Configure({"--skipped_report_limit", "0"});
  testsupport::EventCapture events;
  S::SyncItemPtr item = Item(SYNCITEM_TYPE_FILE, S::ZADAZAV_ACTION_INVALID);
  mSession->ItemSkipped(item, "why");
  mSession->ItemSkipped(item, "why");
  std::vector<testsupport::Fired> fired = testsupport::EventCapture::WithCode(events.Take(), 118);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].fields, (std::vector<std::string>{"d/f", "More than 0 items skipped"}));
  EXPECT_EQ(mStats.GetSkippedWarningItems(), 2u);
  EXPECT_EQ(item->GetReportItem()->GetItemResult(), Report::REPORT_RESULT_NOT_SYNCED);
}

// An item left out for a fault is a warning of its own (notice 259, counted
// among the items not synced) unless a failed read already counts it or the
// run suppresses the item's errors.
TEST_F(SessionRulesTest, SkipForAFaultCountsAWarningOfItsOwn) {
  typedef KZadAzavError Z;
  struct Case {
    const char* name;
    S::ItemCopyState masterState;
    SyncItemType masterType;  // SYNCITEM_TYPE_INVALID: no master information
    bool inconsistent;        // the master's meta-data
    SyncItemType slaveType;   // SYNCITEM_TYPE_INVALID: no slave
    SyncItemType itemType;
    const char* suppress;  // --exclude_errors, or none
    KSyncStats::Count files, directories;
    const char* warning;  // the 259 text, or none
  } cases[] = {
      {"inconsistent master folder", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, SYNCITEM_TYPE_DIRECTORY, true,
       SYNCITEM_TYPE_INVALID, SYNCITEM_TYPE_DIRECTORY, nullptr, 0, 1,
       "'d/x' read meta-data failed with the master describes it inconsistently"},
      {"inconsistent master file", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, SYNCITEM_TYPE_FILE, true,
       SYNCITEM_TYPE_FILE, SYNCITEM_TYPE_FILE, nullptr, 1, 0,
       "'d/x' read meta-data failed with the master describes it inconsistently"},
      {"inconsistent master, errors suppressed", S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, SYNCITEM_TYPE_DIRECTORY,
       true, SYNCITEM_TYPE_INVALID, SYNCITEM_TYPE_DIRECTORY, "d/*", 0, 0, nullptr},
      {"a slave of a type the engine does not know", S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, SYNCITEM_TYPE_INVALID,
       false, SYNCITEM_TYPE_NOT_RECOGNIZED, SYNCITEM_TYPE_NOT_RECOGNIZED, nullptr, 1, 0,
       "'d/x' determine type failed with the type not_recognized"},
      {"that slave, errors suppressed", S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, SYNCITEM_TYPE_INVALID, false,
       SYNCITEM_TYPE_NOT_RECOGNIZED, SYNCITEM_TYPE_NOT_RECOGNIZED, "d/*", 0, 0, nullptr},
      // the failed read is reported and counted by the step that met it
      {"a master that could not be read", S::ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR, SYNCITEM_TYPE_ERROR, false,
       SYNCITEM_TYPE_INVALID, SYNCITEM_TYPE_ERROR, nullptr, 0, 0, nullptr},
      {"a file whose master could not be read", S::ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR, SYNCITEM_TYPE_ERROR, false,
       SYNCITEM_TYPE_FILE, SYNCITEM_TYPE_FILE, nullptr, 0, 0, nullptr},
  };
  auto info = [](SyncItemType type, bool inconsistent) {
    struct stat st = {};
    st.st_mode = type == SYNCITEM_TYPE_DIRECTORY ? S_IFDIR | 0755 : S_IFREG | 0644;
    auto props = std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), "");
    if (inconsistent) props->SetMetaState(SYNCITEM_STATE_INCONSISTENT);
    return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, "d/x", props);
  };
  for (const Case& c : cases) {
    std::vector<std::string> extra{"--allow_delete"};
    if (c.suppress) extra.insert(extra.end(), {"--exclude_errors", c.suppress});
    Configure(extra);
    S::SyncItemPtr parent = Item(SYNCITEM_TYPE_DIRECTORY, S::ZADAZAV_ACTION_SYNC);
    S::SyncItemPtr item = S::SyncItem::_Create("d/x", S::ZADAZAV_NOTES_OFF);
    parent->GetOrAddChildAdd(parent->GetOrAddChildRelative(item->GetRelativePath(), nullptr), item);
    if (c.slaveType != SYNCITEM_TYPE_INVALID)
      item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, info(c.slaveType, false), "test, ");
    else
      item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, "test, ");
    item->SetMasterInfo(S::ZADAZAV_COPY_STATE_NOT_YET_KNOWN, nullptr, "test, ");
    item->SetMasterInfo(c.masterState,
                        c.masterType == SYNCITEM_TYPE_INVALID ? nullptr : info(c.masterType, c.inconsistent),
                        "test, ");
    item->SetType(c.itemType, "test, ");
    KSyncStats::Count files0, dirs0, third, fourth, files1, dirs1;
    mStats.GetErrorStats(Z::TH_WARNING, files0, dirs0, third, fourth);
    testsupport::EventCapture events;
    {
      std::lock_guard<std::mutex> lock(mSession->mWork.mMutex);
      mSession->UpdateItemActionLocked(item, "test, ");
    }
    mStats.GetErrorStats(Z::TH_WARNING, files1, dirs1, third, fourth);
    EXPECT_EQ(item->GetAction(), S::ZADAZAV_ACTION_SKIP_ERROR) << c.name;
    EXPECT_EQ(files1 - files0, c.files) << c.name;
    EXPECT_EQ(dirs1 - dirs0, c.directories) << c.name;
    std::vector<testsupport::Fired> warnings = testsupport::EventCapture::WithCode(events.Take(), 259);
    EXPECT_EQ(warnings.size(), c.warning ? 1u : 0u) << c.name;
    if (c.warning && warnings.size() == 1) {
      EXPECT_EQ(warnings[0].fields, std::vector<std::string>{c.warning}) << c.name;
    }
  }
}

TEST(ShutdownFnList, RunsLastAddedFirstOnceAndFiresReturnedEvents) {
  testsupport::EventCapture events;
  std::vector<std::string> ran;
  {
    KShutdownFnList list;
    EXPECT_TRUE(KShutdownFnList().Shutdown());
    list.Add([&] {
      ran.push_back("A");
      return std::shared_ptr<KEvent>();
    });
    list.Add([&] {
      ran.push_back("B");
      auto event = std::make_shared<KEvent>();
      event->Init(258, 0, 0, false, "test", 1);
      event->mFields.push_back(KEvent::Field("shutdown step"));
      return event;
    });
    KShutdownFnList copy(list);
    EXPECT_FALSE(list.Shutdown());
    EXPECT_TRUE(list.Shutdown());
    EXPECT_EQ(ran, (std::vector<std::string>{"B", "A"}));
    ran.clear();
  }  // the copy's steps run when it goes
  EXPECT_EQ(ran, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(testsupport::EventCapture::WithCode(events.Take(), 258).size(), 2u);
}

}  // namespace
