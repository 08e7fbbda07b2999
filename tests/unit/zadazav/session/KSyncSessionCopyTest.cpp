// The copy driver's efficiency figure, the master read's verdicts after
// repeated empty reads, and the hash comparison's outcomes (texts, result,
// match counter) on a local master and slave.
#include <openssl/sha.h>
#include <unistd.h>

#include "platform/text/KTextUtilities.h"
#include "support/Files.h"
#include "support/RemoteOps.h"
#include "unit/zadazav/session/PrimitiveFixture.h"

namespace {

using namespace primitivetest;

class CopyTest : public PrimitiveTest {
 protected:
  // A file item whose master (and, when `slaveSize` >= 0, slave) is recorded
  // with the given sizes and hashes.
  S::SyncItemPtr Item(int64_t masterSize, const std::string& masterHash, int64_t slaveSize = -1,
                      const std::string& slaveHash = "") {
    S::SyncItemPtr item = S::SyncItem::_Create("f", S::ZADAZAV_NOTES_OFF);
    SyncObjectInfo::Ptr master = Object("f", SYNCITEM_TYPE_FILE, masterSize);
    master->GetProperties()->SetHash(masterHash);
    item->SetMasterInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, master, "");
    if (slaveSize >= 0) {
      SyncObjectInfo::Ptr slave = Object("f", SYNCITEM_TYPE_FILE, slaveSize);
      slave->GetProperties()->SetHash(slaveHash);
      item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, slave, "");
    }
    return item;
  }
};

TEST(CopyEfficiency, Rounding) {
  struct Case {
    int64_t uploaded, size;
    int32_t percent;
  } cases[] = {
      {100, 999, 90},    // permille 100
      {55, 10000, 100},  // permille 5: saved 995 rounds up
      {65, 10000, 99},   // permille 6: saved 994 rounds down
      {15, 100, 85},     // permille 150: saved 850
      {20000, 10000, 0}, // more uploaded than the file holds
      {0, 5, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.uploaded) + "/" + std::to_string(c.size));
    EXPECT_EQ(Info::_CopyEfficiency(c.uploaded, c.size), c.percent);
  }
}

TEST_F(CopyTest, ZeroReadVerdicts) {
  struct Case {
    const char* name;
    int64_t recorded;  // the master's size when it was listed
    bool errorOnBusy;
    int32_t verdict;
    std::string reason;
    std::string line;
    bool emptyReads = false;  // the master answers every read with no data
  } cases[] = {
      // a master that keeps its length but delivers nothing is broken, not busy
      {"same length", 50, false, -1, "",
       "Error copying non-busy file.  Received consecutive zero length reads.  Path: f", true},
      {"same length, error_on_busy", 50, true, -1, "",
       "Error copying non-busy file.  Received consecutive zero length reads.  Path: f", true},
      {"shrunk", 100, false, 1, "File length changed",
       "Skipped copying Received consecutive zero length reads with length change from original.  Path: f"},
      {"shrunk, error_on_busy", 100, true, -1, "",
       "Error copying busy file.  Received consecutive zero length reads with length change from original.  Path: f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.errorOnBusy ? std::vector<std::string>{"--error_on_busy"} : std::vector<std::string>{});
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", std::string(50, 'x')));
    if (c.emptyReads) {
      auto remote = std::make_shared<testsupport::RemoteOps>(mSession->mMasterFO);
      remote->SetReads(testsupport::RemoteOps::Reads::kEmpty);
      mSession->mMasterFO = remote;
    }
    S::SyncItemPtr item = Item(c.recorded, "");
    KFileOpSession::Ptr session = mSession->mMasterFO->CreateSession(item->GetMasterInfo());
    Fired();
    S::CopyFile::Buffer data;
    int64_t got = -1;
    kstring reason;
    EXPECT_EQ(mSession->ReadMaster(item, "copying", 10, session, 60, 40, &data, &got, &reason), c.verdict);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(Fired(), std::vector<std::string>{c.line});
  }
}

TEST_F(CopyTest, ZeroReadsEndOnData) {
  Configure();
  ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", "abc"));
  S::SyncItemPtr item = Item(3, "");
  KFileOpSession::Ptr session = mSession->mMasterFO->CreateSession(item->GetMasterInfo());
  S::CopyFile::Buffer data;
  int64_t got = -1;
  kstring reason;
  // nothing asked: one read, verdict 0 even though it is empty
  EXPECT_EQ(mSession->ReadMaster(item, "copying", 10, session, 0, 0, &data, &got, &reason), 0);
  EXPECT_EQ(mSession->ReadMaster(item, "copying", 10, session, 1, 10, &data, &got, &reason), 0);
  ASSERT_EQ(got, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), 2), "bc");
}

TEST_F(CopyTest, HashComparison) {
  const std::string a(40, 'a'), b(40, 'b'), abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
  struct Case {
    const char* name;
    std::string masterHash, slaveHash;
    bool slaveFile;  // the slave file exists (else hashing it fails)
    int result;
    std::string reason;
    bool armed;
    char expensive = 0;  // 'm' or 's': that side cannot hash cheaply
    Info::HashReads reads = Info::HASH_READS_CHEAP;
  } cases[] = {
      {"equal", a, a, true, 0, "before", true},
      {"different", a, b, true, 1, "before and Hashes differ.  Master: " + a + ", Slave : " + b, false},
      {"slave hash fails", a, "", false, 1, "before and Slave hash failure.", false},
      {"master hashed afresh", "", abc, true, 0, "before", true},
      {"master hash fails", "", a, true, 1, "before and Master hash failure.", false, 'x'},
      {"master not hashed cheaply", "", a, true, 1, "before and Master hash not available", false, 'm'},
      {"slave not hashed cheaply", a, "", true, 1, "before and Slave hash not available", false, 's'},
      {"neither recorded, slave not hashed cheaply", "", "", true, 1, "before and Master hash not available", false,
       's'},
      // a hash check asked for reads a side that cannot hash cheaply (a
      // server that keeps no hashes), and only when it recorded none
      {"slave read", abc, "", true, 0, "before", true, 's', Info::HASH_READS_ANY},
      {"master read", "", abc, true, 0, "before", true, 'm', Info::HASH_READS_ANY},
      {"neither recorded, both read", "", "", true, 0, "before", true, 's', Info::HASH_READS_ANY},
      {"slave read, data differ", a, "", true, 1, "before and Hashes differ.  Master: " + a + ", Slave : " + abc,
       false, 's', Info::HASH_READS_ANY},
      {"recorded slave hash not read again", abc, b, true, 1,
       "before and Hashes differ.  Master: " + abc + ", Slave : " + b, false, 's', Info::HASH_READS_ANY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure();
    if (c.slaveFile)
      ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", "abc"));
    else
      unlink((mDir.Path() + "/s/f").c_str());
    if (c.expensive == 'x')
      unlink((mDir.Path() + "/m/f").c_str());
    else
      ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", "abc"));
    if (c.expensive == 'm' || c.expensive == 's') {
      KFileOps::Ptr& side = c.expensive == 'm' ? mSession->mMasterFO : mSession->mSlaveFO;
      auto remote = std::make_shared<testsupport::RemoteOps>(side);
      remote->SetCheapHash(false);
      side = remote;
    }
    S::SyncItemPtr item = Item(3, c.masterHash, 3, c.slaveHash);
    kstring reason = "before";
    Info::DeferredStats match;
    EXPECT_EQ(mSession->CompareFileHashesGetUsed(item, reason, match, F::SeekZero(), nullptr, c.reads), c.result);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(static_cast<bool>(match), c.armed);
  }
}

TEST_F(CopyTest, ClientUsedRecordComesFromAFreshMasterHash) {
  Configure({"--client_used"});
  ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", "abc"));
  ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", "abc"));
  const std::string sha = "a9993e364706816aba3e25717850c26c9cd0d89d";
  for (const std::string& recorded : {sha, std::string(40, '0')}) {
    SCOPED_TRACE(recorded);
    S::SyncItemPtr item = Item(3, recorded, 3, sha);
    kstring reason;
    Info::DeferredStats match;
    KClientUsed used = KClientUsed::_Initial;
    // the master is hashed afresh whatever it recorded
    EXPECT_EQ(mSession->CompareFileHashesGetUsed(item, reason, match, F::SeekZero(), &used, Info::HASH_READS_CHEAP),
              0);
    EXPECT_TRUE(used.GetValid());
  }
}

TEST_F(CopyTest, BinaryComparison) {
  struct Case {
    const char* name;
    const char* master;
    const char* slave;  // nullptr: the item has no slave side
    bool differs;
    std::string reason;
    std::vector<std::string> fired;
    int64_t recorded = 6;  // both sides' recorded size
    bool emptySlaveReads = false;  // the slave answers every read with no data at all
  } cases[] = {
      {"equal", "abcdef", "abcdef", false, "before", {}},
      {"first byte", "abcdef", "xbcdef", true, "before and File contents differ.", {}},
      {"slave shorter", "abcdef", "abc", true, "before and File contents differ.", {"193041: f | 0 | 0 | master && slave"}},
      {"no slave side", "abcdef", nullptr, true, "before and File contents differ.",
       {"193043 eng:  | 0 | 0 | ", "193006: f | 0 | 6 | slave"}},
      {"no data buffer", "abcdef", "abcdef", true, "before and File contents differ.",
       {"193029: f | 0 | 0 | master || slave"}, 6, true},
      // both shrank alike since they were listed: empty reads until the
      // allowance runs out
      {"both shorter than recorded", "abc", "abc", true, "before and File contents differ.", {"196032: f"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure({"--check_binary"});
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", c.master));
    if (c.slave) {
      ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", c.slave));
    }
    if (c.emptySlaveReads) {
      auto remote = std::make_shared<testsupport::RemoteOps>(mSession->mSlaveFO);
      remote->SetReads(testsupport::RemoteOps::Reads::kEmpty);
      mSession->mSlaveFO = remote;
    }
    S::SyncItemPtr item = Item(c.recorded, "", c.slave ? c.recorded : -1, "");
    kstring reason = "before";
    Info::DeferredStats match;
    Fired();
    EXPECT_EQ(mSession->CompareBinary(item, reason, match), c.differs);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(static_cast<bool>(match), !c.differs);
    EXPECT_EQ(Fired(), c.fired);
  }
}

TEST_F(CopyTest, BinaryComparisonOnlyWhenAsked) {
  Configure();
  S::SyncItemPtr item = Item(6, "", 6, "");
  kstring reason = "before";
  Info::DeferredStats match;
  EXPECT_FALSE(mSession->CompareBinary(item, reason, match));  // nothing read: the files do not exist
  EXPECT_EQ(reason, "before");
  EXPECT_FALSE(match);
}

TEST_F(CopyTest, ResumeOnlyWhenTheSlaveStillHasItsRecordedSize) {
  std::string data(3000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  struct Case {
    const char* name;
    size_t onDisk;    // the slave file's length now
    char wrong;       // a byte that differs from the master's at 10 (0: none)
    int32_t result;
    int64_t offset;
  } cases[] = {
      {"correct prefix", 1000, 0, 1, 1000},
      {"wrong byte", 1000, '#', 0, -1},
      // its recorded hash still matches the master's head: resuming would
      // leave a gap of zeros
      {"shortened since it was listed", 500, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure();
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", data));
    std::string prefix = data.substr(0, c.onDisk);
    if (c.wrong) prefix[10] = c.wrong;
    ASSERT_TRUE(testsupport::WriteFile(mDir.Path() + "/s/f", prefix));
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), 1000, digest);
    std::string head;
    KUtilities::BufferToHexString(digest, SHA_DIGEST_LENGTH, head);
    S::SyncItemPtr item = Item(3000, "", 1000, c.wrong ? "" : head);
    int64_t offset = 7;
    KClientUsed used = KClientUsed::_Invalid;
    EXPECT_EQ(mSession->CheckForResume(item, F::SeekZero(), &offset, &used), c.result);
    EXPECT_EQ(offset, c.offset);
  }
}

}  // namespace
