// The copy start and the copy driver on whole copies: a change list kept
// (exactly its ranges are written, never truncating) or dropped (the debug
// line that says why, and the whole file is written), the truncate rule of
// the copy's writes, short master reads, and the chunk SHA-1s of whole zero
// buffers.  The master is a local folder; the slave is a local folder behind
// the remote-store stand-in, which records every write it receives.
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

TEST_F(CopyPathTest, ChangeListKeptOrDroppedByTheMarkers) {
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

TEST_F(CopyPathTest, KeptChangeListWritesItsRangesAndUpdatesNoHash) {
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

TEST_F(CopyPathTest, WholeFileCopiesTruncateAtTheStartAndAtTheEnd) {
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

TEST_F(CopyPathTest, TruncateRule) {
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

TEST_F(CopyPathTest, ShortMasterReadsStillCopyEveryByte) {
  const std::string master = MasterBytes(3 * 4096 + 7);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(master.data()), master.size(), digest);
  std::string sha;
  KUtilities::BufferToHexString(digest, SHA_DIGEST_LENGTH, sha);
  for (const bool shortReads : {false, true}) {
    SCOPED_TRACE(shortReads ? "short reads" : "whole reads");
    Setup({"--buffer_size", "4096"});
    // every read of the master delivers at most half of what it asks for
    auto remoteMaster = std::make_shared<testsupport::RemoteOps>(mSession->mMasterFO);
    if (shortReads) remoteMaster->SetReads(testsupport::RemoteOps::Reads::kShort);
    mSession->mMasterFO = remoteMaster;
    const S::SyncItemPtr item = CopyNewFile(master);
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

TEST_F(CopyPathTest, ChunkHashesOfZeroBuffers) {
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
    // the store refuses a write whose chunk SHA-1 does not match its bytes
    CopyNewFile(master);
    for (const testsupport::RemoteWrite& w : mRemote->Writes()) EXPECT_EQ(w.chunkHash, c.chunkHashes) << w.offset;
    EXPECT_EQ(mSession->mWork.mStats.mZeroPatchBuffers, c.zeroBuffers);
  }
}

}  // namespace
