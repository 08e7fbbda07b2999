// The file step on whole copies: its comparisons (times, hashes, also on a
// slave that keeps no hashes, bytes, client-used migration), the resume of a
// correct slave prefix, a master that shrank before its copy (a warning the
// run counts, or an error), and failed writes mended by the next run.
// The master is a local folder; the slave is a local folder behind the
// remote-store stand-in, which records every write it receives.
#include <openssl/sha.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/text/KTextUtilities.h"
#include "support/Files.h"
#include "unit/zadazav/session/CopyPathFixture.h"
#include "zadazav/copy/KSyncCopyState.h"
#include "zadazav/item/KSyncReportItem.h"

namespace {

using namespace primitivetest;
using namespace copypath;

TEST_F(CopyPathTest, FileStepComparisons) {
  const std::string master(65536, 'm');
  std::string other = master;
  other[100] = 'Q';
  struct Case {
    const char* name;
    bool sameBytes, sameTime;
    std::vector<std::string> options;
    std::string action, reason;
    bool copied;
    bool slaveHashesCheaply = true;  // false: a server that keeps no hashes
  };
  const std::vector<Case> cases = {
      {"unchanged", true, true, {}, "skipping", "item is unchanged", false},
      // size and time alone decide: different bytes go unseen
      {"bytes differ, same time", false, true, {}, "skipping", "item is unchanged", false},
      {"time differs, same hash", true, false, {}, "syncing metadata of", "of an unclassified reason", false},
      {"time differs, different hash", false, false, {}, "modifying", "hashes differ", true},
      {"time differs, ignore_hashes", true, false, {"--ignore_hashes"}, "modifying", "values were different", true},
      {"no_check_time: sizes decide", false, false, {"--no_check_time"}, "syncing metadata of",
       "values were different", false},
      {"check_hashes, same time, different hash", false, true, {"--check_hashes"}, "modifying", "hashes differ",
       true},
      {"check_hashes, equal hashes", true, true, {"--check_hashes"}, "skipping", "item is unchanged", false},
      // a slave that keeps no hashes is read to be hashed, not sent again
      {"check_hashes, slave keeps no hashes, equal data", true, true, {"--check_hashes"}, "skipping",
       "item is unchanged", false, false},
      {"check_hashes, slave keeps no hashes, different data", false, true, {"--check_hashes"}, "modifying",
       "hashes differ", true, false},
      {"check_binary, same time", false, true, {"--check_binary"}, "modifying", "values were different", true},
      // the slave has no client-used record yet: equal hashes give one and
      // only the attributes are rewritten to carry it
      {"client_used migration", true, true, {"--check_hashes", "--client_used"}, "syncing metadata of",
       "values were different", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup(c.options);
    mSession->InstallItemSteps();
    mRemote->SetCheapHash(c.slaveHashesCheaply);
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", c.sameBytes ? master : other));
    const struct timeval then[2] = {{1500000000, 0}, {1500000000, 0}};
    const struct timeval later[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimes((mDir.Path() + "/m/f").c_str(), then), 0);
    ASSERT_EQ(utimes((mDir.Path() + "/s/f").c_str(), c.sameTime ? then : later), 0);
    S::SyncItemPtr item = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    S::SyncReturn result;
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      result = mSession->ProcessSyncFileRelock(state, item, nullptr);
    }
    EXPECT_EQ(result, S::ZADAZAV_SYNC_SUCCESS);
    const std::shared_ptr<KSyncReportItem>& report = item->GetReportItem();
    EXPECT_EQ(ToKString(report->GetItemAction()), c.action);
    EXPECT_EQ(ToKString(report->GetItemReason()), c.reason);
    const std::vector<std::string> writes = Writes();
    EXPECT_EQ(writes, c.copied ? std::vector<std::string>{"0+65536 put truncating"} : std::vector<std::string>{});
    std::string slave;
    ASSERT_TRUE(testsupport::ReadFile(mDir.Path() + "/s/f", slave));
    EXPECT_EQ(slave == master, c.sameBytes || c.copied);
  }
}

TEST_F(CopyPathTest, FileStepResumesACorrectPrefix) {
  const std::string master = MasterBytes(3000000);
  struct Case {
    const char* name;
    int64_t wrongByte;  // where the slave's prefix differs from the master (-1: nowhere)
    std::string action;
    std::vector<std::string> resumed;
    int64_t from;  // the first byte written; every byte after it is written once
  };
  const std::vector<Case> cases = {
      {"correct prefix", -1, "appending to", {"Resuming sync at offset 1000000"}, 1000000},
      {"one wrong byte", 4711, "modifying", {}, 0},
  };
  const bool levels[KDebugLevelCount] = {true, true, false};
  KEventPublisher::_GetInstance()->SetComponentLevels(ksyncsession::Component(), levels);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({});
    mSession->InstallItemSteps();
    std::string prefix = master.substr(0, 1000000);
    if (c.wrongByte >= 0) prefix[static_cast<size_t>(c.wrongByte)] ^= 1;
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", prefix));
    S::SyncItemPtr item = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    Fired();
    S::SyncReturn result;
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      result = mSession->ProcessSyncFileRelock(state, item, nullptr);
    }
    EXPECT_EQ(result, S::ZADAZAV_SYNC_SUCCESS);
    std::vector<std::string> resumed;
    for (const std::string& line : Fired())
      if (line.find("Resuming") != std::string::npos) resumed.push_back(line);
    EXPECT_EQ(resumed, c.resumed);
    EXPECT_EQ(ToKString(item->GetReportItem()->GetItemAction()), c.action);
    int64_t end = c.from;
    for (const testsupport::RemoteWrite& w : mRemote->Writes()) {
      EXPECT_EQ(w.offset, end);
      end = w.offset + w.length;
    }
    EXPECT_EQ(end, 3000000);
    std::string slave;
    ASSERT_TRUE(testsupport::ReadFile(mDir.Path() + "/s/f", slave));
    EXPECT_TRUE(slave == master);
  }
}

TEST_F(CopyPathTest, MasterShrunkDuringTheCopy) {
  const std::string master = MasterBytes(3 << 20);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    S::SyncReturn result;
    std::string action;
    // the step's own warning line, and the files it counts as warned of (a
    // failure is counted by the worker loop, from its error entry)
    std::vector<std::string> warnings;
    KSyncStats::Count warned;
  };
  const std::vector<Case> cases = {
      {"busy file skipped",
       {},
       S::ZADAZAV_SYNC_SKIPPED,
       "skipping",
       {"259: 'f' copy failed with File length changed"},
       1},
      {"error_on_busy", {"--error_on_busy"}, S::ZADAZAV_SYNC_FAILURE, "modifying", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--buffer_size", "1048576"});
    Setup(options);
    mSession->InstallItemSteps();
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", "old"));
    S::SyncItemPtr item = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    // listed at 3 MiB; by the time it is copied only 1 MiB is left
    ASSERT_EQ(truncate((mDir.Path() + "/m/f").c_str(), 1 << 20), 0);
    KSyncStats::Count before = 0, unused = 0;
    mSession->mSyncStats->GetErrorStats(KZadAzavError::TH_WARNING, before, unused, unused, unused);
    Fired();
    S::SyncReturn result;
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      result = mSession->ProcessSyncFileRelock(state, item, nullptr);
    }
    EXPECT_EQ(result, c.result);
    std::vector<std::string> warnings;
    for (const std::string& line : Fired())
      if (line.compare(0, 4, "259:") == 0) warnings.push_back(line);
    EXPECT_EQ(warnings, c.warnings);
    KSyncStats::Count after = 0;
    mSession->mSyncStats->GetErrorStats(KZadAzavError::TH_WARNING, after, unused, unused, unused);
    EXPECT_EQ(after - before, c.warned);
    EXPECT_EQ(ToKString(item->GetReportItem()->GetItemAction()), c.action);
    EXPECT_EQ(ToKString(item->GetReportItem()->GetItemResult()), "not synced");
    // what reached the slave is not the master's file: the record says so,
    // and the next run copies it again
    const SyncObjectInfo::ConstPtr slave = item->GetSlaveInfo();
    ASSERT_TRUE(slave && slave->GetProperties());
    EXPECT_EQ(slave->GetProperties()->GetDataState(), SYNCITEM_STATE_INCONSISTENT);
    EXPECT_EQ(slave->GetProperties()->GetHash(), "not_calculated");
  }
}

TEST_F(CopyPathTest, FailedWriteFailsTheCopyAndTheNextRunMendsIt) {
  const std::string master = MasterBytes(3 << 20);
  struct Case {
    const char* name;
    int after;  // writes that succeed before the one that fails
    std::string rerunAction;
  };
  const std::vector<Case> cases = {
      {"first write", 0, "modifying"},
      // two whole ranges arrived: the next run resumes after them
      {"final write", 2, "appending to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({"--buffer_size", "1048576", "--disable_retry_delay"});
    mSession->InstallItemSteps();
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", "old"));
    // a failed write to a remote store is tried once more uncompressed: both fail
    mRemote->FailWrites(2, c.after);
    S::SyncItemPtr item = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    S::SyncReturn result;
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      result = mSession->ProcessSyncFileRelock(state, item, nullptr);
    }
    EXPECT_EQ(result, S::ZADAZAV_SYNC_FAILURE);
    EXPECT_EQ(ToKString(item->GetReportItem()->GetItemResult()), "not synced");
    SyncObjectInfo::ConstPtr slave = item->GetSlaveInfo();
    ASSERT_TRUE(slave && slave->GetProperties());
    EXPECT_EQ(slave->GetProperties()->GetDataState(), SYNCITEM_STATE_INCONSISTENT);
    EXPECT_EQ(slave->GetProperties()->GetHash(), "not_calculated");

    // the next run, listing both sides afresh
    mRemote->ClearWrites();
    item = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      result = mSession->ProcessSyncFileRelock(state, item, nullptr);
    }
    EXPECT_EQ(result, S::ZADAZAV_SYNC_SUCCESS);
    EXPECT_EQ(ToKString(item->GetReportItem()->GetItemAction()), c.rerunAction);
    std::string onDisk;
    ASSERT_TRUE(testsupport::ReadFile(mDir.Path() + "/s/f", onDisk));
    EXPECT_TRUE(onDisk == master);
  }
}

}  // namespace
