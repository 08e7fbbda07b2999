// The copy start's use of a change list (kept: exactly its ranges are
// written, never truncating; dropped: the debug line that says why, and the
// whole file is written), the truncate rule of the copy's writes, short
// master reads, and the file step: its comparisons (times, hashes, bytes,
// client-used migration), resume, a master that shrank, and failed writes
// mended by the next run.  The master is a local folder; the slave is a
// local folder behind the remote-store stand-in, which records every write
// it receives.
#include <openssl/sha.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <boost/make_shared.hpp>

#include "KManifest/KChangeList.h"
#include "KManifest/KRecordStore.h"
#include "platform/text/KTextUtilities.h"
#include "support/Files.h"
#include "support/RemoteOps.h"
#include "unit/zadazav/session/PrimitiveFixture.h"
#include "zadazav/copy/KSyncCopyScope.h"
#include "zadazav/copy/KSyncCopyState.h"
#include "zadazav/item/KSyncReportItem.h"

namespace {

using namespace primitivetest;
typedef KSyncCopyScope::CopyFile CopyFile;
typedef boost::optional<std::string> Marker;

struct Range {
  int64_t offset, length;
};

const int64_t kSize = 1 << 20;
// Three changed ranges well apart, one of them a single byte.
const std::vector<Range> kChanges = {{4096, 10}, {300000, 5000}, {900000, 1}};

std::string MasterBytes(int64_t size = kSize) {
  std::string data(static_cast<size_t>(size), '\0');
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

// The master with every byte of the changed ranges altered.
std::string OldSlaveBytes(const std::string& master, const std::vector<Range>& changes = kChanges) {
  std::string old = master;
  for (const Range& r : changes)
    for (int64_t i = r.offset; i < r.offset + r.length; ++i) old[static_cast<size_t>(i)] ^= 0x5a;
  return old;
}

class CopyStartTest : public PrimitiveTest {
 protected:
  void Setup(std::vector<std::string> options) {
    Configure(std::move(options));
    mRemote = std::make_shared<testsupport::RemoteOps>(mSession->mSlaveFO);
    mSession->mSlaveFO = mRemote;
  }

  SyncObjectInfo::Ptr OnDisk(KFileOps& ops) {
    const SyncObjectInfo::Ptr probe =
        std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_NOT_YET_KNOWN, SyncObjectInfo::PATH_RELATIVE, "f");
    SyncObjectInfo::Ptr out;
    EXPECT_EQ(mSession->GetAttributes(ops, probe, &out, F::NOT_FOUND_OK_ON, F::DO_NOT_LOG_OFF,
                                      F::ATTRIBUTES_HASHES_OFF, F::INCLUDE_PROPS_ON, nullptr),
              0);
    return out;
  }

  // The item of "f" with both sides as they are on disk (the slave absent
  // when there is no slave file), the slave carrying the given filter state
  // and change markers.
  S::SyncItemPtr Item(bool slave, SyncFilterState filter, const Marker& current, const Marker& next) {
    // under a root, as the tree builder leaves it
    mRoot = S::SyncItem::_Create("", S::ZADAZAV_NOTES_OFF);
    mRoot->SetType(SYNCITEM_TYPE_DIRECTORY, "");
    mSession->mWork.mRoot = mRoot;
    S::SyncItemPtr item = S::SyncItem::_Create("f", S::ZADAZAV_NOTES_OFF);
    mRoot->GetOrAddChildAdd(mRoot->GetOrAddChildRelative("f", nullptr), item);
    item->SetType(SYNCITEM_TYPE_FILE, "");
    item->SetAction(S::ZADAZAV_ACTION_SYNC, "");
    item->SetMasterInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, OnDisk(*mSession->mMasterFO), "");
    if (slave) {
      SyncObjectInfo::Ptr info = OnDisk(*mSession->mSlaveFO);
      EXPECT_TRUE(info && info->GetProperties());
      info->GetProperties()->SetFilterState(filter);
      info->GetProperties()->SetCurrentChange(current);
      info->GetProperties()->SetNextChange(next);
      item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, info, "");
    } else {
      item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, SyncObjectInfo::Ptr(), "");
    }
    return item;
  }

  // A change list of `changes` with the given header markers, opened.
  std::shared_ptr<KChangeList::Reader> ChangeList(const Marker& previous, const Marker& current,
                                                  const std::vector<Range>& changes = kChanges) {
    const std::string path = mDir.Path() + "/changes";
    KRecordStore::KeyValueMap header;
    if (previous) header.SetValue("previous_change", *previous);
    if (current) header.SetValue("current_change", *current);
    KRecordStore::WriteSequential writer(KChangeList::OffsetLess(), KRecordStore::Record::CRC_OUTPUT_ENABLED);
    EXPECT_TRUE(writer.Open(path, &header).GetSuccess());
    for (const Range& r : changes)
      EXPECT_TRUE(
          writer.Write(KChangeList::Change(r.offset, r.length, boost::none, boost::none, KChangeList::FINAL_NO).Marshal())
              .GetSuccess());
    EXPECT_TRUE(writer.Close().GetSuccess());
    auto reader = std::make_shared<KChangeList::Reader>(path);
    EXPECT_TRUE(reader->Open().GetSuccess());
    return reader;
  }

  // The writes the slave received: "OFFSET+LENGTH KIND", " truncating" added
  // where the write truncated.
  std::vector<std::string> Writes() const {
    std::vector<std::string> out;
    for (const testsupport::RemoteWrite& w : mRemote->Writes())
      out.push_back(std::to_string(w.offset) + "+" + std::to_string(w.length) + " " + w.kind +
                    (w.truncate ? " truncating" : ""));
    return out;
  }

  // The debug lines fired since the last call that speak of the change list.
  static std::vector<std::string> ChangeListLines() {
    std::vector<std::string> out;
    for (const std::string& line : Fired())
      if (line.find("change list") != std::string::npos) out.push_back(line);
    return out;
  }

  std::shared_ptr<testsupport::RemoteOps> mRemote;
  S::SyncItemPtr mRoot;
};

TEST_F(CopyStartTest, ChangeListKeptOrDroppedByTheMarkers) {
  const std::string master = MasterBytes();
  const std::vector<std::string> whole = {"0+" + std::to_string(kSize) + " put truncating"};
  const std::vector<std::string> ranges = {"4096+10 put", "300000+5000 put", "900000+1 put"};
  struct Case {
    const char* name;
    int64_t slaveLength;  // -1: no slave file
    SyncFilterState filter;
    Marker slaveCurrent, slaveNext, headerPrevious, headerCurrent;
    std::string line;  // empty: none
    bool kept;
  };
  const Marker none;
  const std::vector<Case> cases = {
      {"no markers", kSize, SYNCFILTER_STATE_COMPATIBLE, none, none, none, none, "", true},
      {"markers that match", kSize, SYNCFILTER_STATE_COMPATIBLE, Marker("g1"), Marker("g2"), Marker("g1"),
       Marker("g2"), "", true},
      {"header current but no slave next", kSize, SYNCFILTER_STATE_COMPATIBLE, Marker("g1"), none, Marker("g1"),
       Marker("g2"), "", true},
      {"slave not compatible", kSize, SYNCFILTER_STATE_INCOMPATIBLE, none, none, none, none, "", false},
      {"new file", -1, SYNCFILTER_STATE_COMPATIBLE, none, none, none, none,
       "f: ignoring change list creating new file", false},
      {"length changed", 100, SYNCFILTER_STATE_COMPATIBLE, none, none, none, none,
       "f: ignoring change list due to file length change from 100 to " + std::to_string(kSize), false},
      {"previous change, slave has none", kSize, SYNCFILTER_STATE_COMPATIBLE, none, none, Marker("g1"), none,
       "f: ignoring change list due to previous change 'g1' not matching slave current none", false},
      {"previous change differs", kSize, SYNCFILTER_STATE_COMPATIBLE, Marker("g0"), none, Marker("g1"), none,
       "f: ignoring change list due to previous change 'g1' not matching slave current 'g0'", false},
      {"current change differs", kSize, SYNCFILTER_STATE_COMPATIBLE, Marker("g1"), Marker("g3"), Marker("g1"),
       Marker("g2"), "f: ignoring change list due to current change 'g2' not matching slave next 'g3'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({});
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    unlink((mDir.Path() + "/s/f").c_str());
    if (c.slaveLength >= 0) {
      ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", OldSlaveBytes(master).substr(0, c.slaveLength)));
    }
    S::SyncItemPtr item = Item(c.slaveLength >= 0, c.filter, c.slaveCurrent, c.slaveNext);
    const auto reader = ChangeList(c.headerPrevious, c.headerCurrent);
    Fired();
    uint64_t processed = 0;
    kstring skipped;
    ASSERT_EQ(mSession->CopyFileStart(item, -1, KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs", reader,
                                      &processed, &skipped),
              S::ZADAZAV_SYNC_SUCCESS);
    EXPECT_EQ(ChangeListLines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    EXPECT_EQ(Writes(), c.kept ? ranges : whole);
    std::string slave;
    ASSERT_TRUE(testsupport::ReadFile(mDir.Path() + "/s/f", slave));
    EXPECT_TRUE(slave == master);
  }
}

TEST_F(CopyStartTest, KeptChangeListWritesItsRangesAndUpdatesNoHash) {
  const std::string master = MasterBytes();
  const std::vector<Range> four = {{4096, 10}, {300000, 5000}, {600000, 10}, {900000, 1}};
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<Range> changes;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"one range a write", {}, kChanges, {"4096+10 put", "300000+5000 put", "900000+1 put"}},
      // after the first round's range, ranges share a pass and go out in one
      // multi-range write; the final range goes alone
      {"patch", {"--patch"}, four, {"4096+10 put", "300000+5000 multi", "600000+10 multi", "900000+1 put"}},
      // a range longer than the read size is split; the change list still
      // decides where writes go
      {"read size below a range", {"--buffer_size", "4096"}, kChanges,
       {"4096+10 put", "300000+4096 put", "304096+904 put", "900000+1 put"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup(c.options);
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", OldSlaveBytes(master, c.changes)));
    S::SyncItemPtr item = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    ASSERT_EQ(mSession->CopyFileStart(item, -1, KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs",
                                      ChangeList(Marker(), Marker(), c.changes), nullptr, nullptr),
              S::ZADAZAV_SYNC_SUCCESS);
    EXPECT_EQ(Writes(), c.writes);
    std::string slave;
    ASSERT_TRUE(testsupport::ReadFile(mDir.Path() + "/s/f", slave));
    EXPECT_TRUE(slave == master);
    // only some ranges were seen: the content hash is not taken from the copy
    EXPECT_EQ(item->GetSlaveInfo()->GetProperties()->GetHash(), "");
  }
}

TEST_F(CopyStartTest, WholeFileCopiesTruncateAtTheStartAndAtTheEnd) {
  const std::string master = MasterBytes().substr(0, 3 * 4096 + 7);
  struct Case {
    const char* name;
    int64_t resume;  // the resume offset handed to the start; the slave holds that prefix
    std::vector<std::string> writes;
    bool hashed;  // the copy records the content hash it computed
  };
  const std::vector<Case> cases = {
      {"from 0", -1,
       {"0+4096 put truncating", "4096+4096 put", "8192+4096 put", "12288+7 put truncating"}, true},
      // a resumed copy never sees the first bytes: no hash from it
      {"resumed", 4096, {"4096+4096 put", "8192+4096 put", "12288+7 put truncating"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({"--buffer_size", "4096"});
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", master.substr(0, c.resume > 0 ? c.resume : 0)));
    S::SyncItemPtr item = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    ASSERT_EQ(mSession->CopyFileStart(item, c.resume, KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs",
                                      nullptr, nullptr, nullptr),
              S::ZADAZAV_SYNC_SUCCESS);
    EXPECT_EQ(Writes(), c.writes);
    std::string slave;
    ASSERT_TRUE(testsupport::ReadFile(mDir.Path() + "/s/f", slave));
    EXPECT_TRUE(slave == master);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(master.data()), master.size(), digest);
    std::string sha;
    KUtilities::BufferToHexString(digest, SHA_DIGEST_LENGTH, sha);
    EXPECT_EQ(item->GetSlaveInfo()->GetProperties()->GetHash(), c.hashed ? sha : "");
  }
}

TEST_F(CopyStartTest, TruncateRule) {
  Setup({});
  ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", "x"));
  const S::SyncItemPtr item = Item(false, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
  struct Case {
    bool proceed, subfile, changeList;
    int64_t position;
    bool final, truncates;
  } cases[] = {
      {true, false, false, 0, false, true},      // whole file: the first write
      {true, false, false, 4096, false, false},  // ... not the middle ones
      {true, false, false, 4096, true, true},    // ... and the final one
      {true, true, false, 0, false, false},      // sub-file: only the final write
      {true, true, false, 0, true, true},
      {true, false, true, 0, true, false},  // a change-list copy never
      {true, false, false, -1, true, false},
      {false, false, false, 0, true, false},  // the call no longer proceeds
  };
  std::mutex mutex;
  std::condition_variable condition;
  std::deque<CopyFile::State::Ptr> queue;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.proceed) + std::to_string(c.subfile) + std::to_string(c.changeList) + " " +
                 std::to_string(c.position) + " " + std::to_string(c.final));
    const CopyFile::State::Ptr state = CopyFile::State::_Create(
        KSyncCopyScope::CopyWork(mutex, condition, queue), item, CopyFile::PARALLEL_OFF, CopyFile::PARALLEL_READ_OFF,
        c.subfile ? CopyFile::SUBFILE_ON : CopyFile::SUBFILE_OFF, CopyFile::PATCH_OFF, 10485760, 2560,
        CopyFile::HARD_LINK_OFF, CopyFile::UPDATE_HASH_OFF, CopyFile::CLIENT_USED_OFF, "", 0, KClientUsed(), "f",
        4096, item->GetMasterInfo(), nullptr, nullptr, nullptr, nullptr, nullptr,
        c.changeList ? ChangeList(Marker(), Marker()) : nullptr);
    CopyFile::CallState call(CopyFile::EXCLUSIVE_ON, nullptr);
    if (c.proceed)
      call.SetProceed();
    else
      call.ClearProceed();
    EXPECT_EQ(Info::CopyFileGetTruncate(*state, call, c.position, c.final ? CopyFile::FINAL_IO_ON : CopyFile::FINAL_IO_OFF),
              c.truncates ? F::TRUNCATE_ON : F::TRUNCATE_OFF);
  }
}

TEST_F(CopyStartTest, FileStepComparisons) {
  const std::string master(65536, 'm');
  std::string other = master;
  other[100] = 'Q';
  struct Case {
    const char* name;
    bool sameBytes, sameTime;
    std::vector<std::string> options;
    std::string action, reason;
    bool copied;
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

TEST_F(CopyStartTest, FileStepResumesACorrectPrefix) {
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

TEST_F(CopyStartTest, MasterShrunkDuringTheCopy) {
  const std::string master = MasterBytes(3 << 20);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    S::SyncReturn result;
    std::string action;
  };
  const std::vector<Case> cases = {
      {"busy file skipped", {}, S::ZADAZAV_SYNC_SKIPPED, "skipping"},
      {"error_on_busy", {"--error_on_busy"}, S::ZADAZAV_SYNC_FAILURE, "modifying"},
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
    S::SyncReturn result;
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      result = mSession->ProcessSyncFileRelock(state, item, nullptr);
    }
    EXPECT_EQ(result, c.result);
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

TEST_F(CopyStartTest, FailedWriteFailsTheCopyAndTheNextRunMendsIt) {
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

TEST_F(CopyStartTest, ShortMasterReadsStillCopyEveryByte) {
  const std::string master = MasterBytes(3 * 4096 + 7);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(master.data()), master.size(), digest);
  std::string sha;
  KUtilities::BufferToHexString(digest, SHA_DIGEST_LENGTH, sha);
  for (const bool shortReads : {false, true}) {
    SCOPED_TRACE(shortReads ? "short reads" : "whole reads");
    Setup({"--buffer_size", "4096"});
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    unlink((mDir.Path() + "/s/f").c_str());
    // every read of the master delivers at most half of what it asks for
    auto remoteMaster = std::make_shared<testsupport::RemoteOps>(mSession->mMasterFO);
    if (shortReads) remoteMaster->SetReads(testsupport::RemoteOps::Reads::kShort);
    mSession->mMasterFO = remoteMaster;
    S::SyncItemPtr item = Item(false, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    ASSERT_EQ(mSession->CopyFileStart(item, -1, KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs", nullptr,
                                      nullptr, nullptr),
              S::ZADAZAV_SYNC_SUCCESS);
    std::string slave;
    ASSERT_TRUE(testsupport::ReadFile(mDir.Path() + "/s/f", slave));
    EXPECT_TRUE(slave == master);
    EXPECT_EQ(item->GetSlaveInfo()->GetProperties()->GetHash(), sha);
    // the writes cover the file once, in order
    int64_t end = 0;
    for (const testsupport::RemoteWrite& w : mRemote->Writes()) {
      EXPECT_EQ(w.offset, end);
      end = w.offset + w.length;
    }
    EXPECT_EQ(end, static_cast<int64_t>(master.size()));
  }
}

TEST_F(CopyStartTest, ChunkHashesOfZeroBuffers) {
  // whole read buffers of zeros around a random range and a short zero tail
  const std::string random = MasterBytes(4096 + 5);
  const std::string master = std::string(8192, '\0') + random + std::string(4096, '\0') + std::string(100, '\0');
  struct Case {
    std::vector<std::string> options;
    bool chunkHashes;     // every write carries the SHA-1 of its bytes
    int64_t zeroBuffers;  // whole zero buffers not hashed but continued from the prepared context
  };
  const std::vector<Case> cases = {
      {{}, false, 0},
      {{"--detect_zeros"}, false, 0},  // no chunk SHA-1 asked for: nothing to spare
      {{"--put_chunksha1"}, true, 0},
      {{"--put_chunksha1", "--detect_zeros"}, true, 2},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& o : c.options) name += o + " ";
    SCOPED_TRACE(name);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--buffer_size", "4096"});
    Setup(options);
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    unlink((mDir.Path() + "/s/f").c_str());
    S::SyncItemPtr item = Item(false, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    // the store refuses a write whose chunk SHA-1 does not match its bytes
    ASSERT_EQ(mSession->CopyFileStart(item, -1, KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs", nullptr,
                                      nullptr, nullptr),
              S::ZADAZAV_SYNC_SUCCESS);
    std::string slave;
    ASSERT_TRUE(testsupport::ReadFile(mDir.Path() + "/s/f", slave));
    EXPECT_TRUE(slave == master);
    for (const testsupport::RemoteWrite& w : mRemote->Writes()) EXPECT_EQ(w.chunkHash, c.chunkHashes) << w.offset;
    EXPECT_EQ(mSession->mWork.mStats.mZeroPatchBuffers, c.zeroBuffers);
  }
}

}  // namespace
