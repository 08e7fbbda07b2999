// Which ranges each pass of a copy moves (sequential cuts at read-size
// boundaries and stored signatures, change records split at the read size,
// patch and dump passes), how reads complete (short reads, short dump reads,
// ranges a dump read refused), and how a change list the copy cannot use
// turns into a whole-file copy.
#include <gtest/gtest.h>

#include <tuple>

#include "support/EventCapture.h"
#include "support/ScratchDir.h"
#include "unit/zadazav/copy/CopyDriverDouble.h"

namespace {

using namespace copytest;

// (round, position, length, final) of every data read, in order.
typedef std::tuple<int, int64_t, int64_t, bool> Row;

std::vector<Row> Rows(const FakeIO& io) {
  std::vector<Row> rows;
  for (const auto& read : io.mReads)
    if (read.mType == CopyFile::IO::TYPE_DATA) rows.emplace_back(read.mRound, read.mPos, read.mLength, read.mFinal);
  return rows;
}

std::vector<unsigned char> Pattern(size_t size) {
  std::vector<unsigned char> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 131 + i / 251);
  return data;
}

class CopyGenerateTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::EventLog::_Get().Take(); }
  std::shared_ptr<KChangeList::Reader> Changes(const std::vector<ChangeSpec>& changes) {
    auto reader = ChangeList(mScratch / ("changes" + std::to_string(++mLists)), changes);
    EXPECT_TRUE(reader);
    return reader;
  }

  testsupport::ScratchDir mScratch{"copy-generate"};
  int mLists = 0;
  SessionWork mSession;
  FakeIO mIO;
};

TEST_F(CopyGenerateTest, SequentialCopyFromAnOffsetCutsAtReadSizeBoundaries) {
  const int64_t r = 4096;
  CopyOptions o;
  o.size = 4 * r + 7;
  o.readSize = r;
  o.start = 1000;
  o.updateHash = CopyFile::UPDATE_HASH_OFF;
  State::Ptr state = MakeState(mSession, o);
  EXPECT_EQ(KSyncCopyScope::COPY_RETURN_SUCCESS, RunCall(*state, mIO));
  const std::vector<Row> expected = {Row(1, 1000, r - 1000, false), Row(2, r, r, false), Row(3, 2 * r, r, false),
                                     Row(4, 3 * r, r, false), Row(5, 4 * r, 7, true)};
  EXPECT_EQ(expected, Rows(mIO));
  ASSERT_EQ(5u, mIO.mWrites.size());
  EXPECT_TRUE(mIO.mWrites.back().mFinal);
  EXPECT_EQ(5, state->GetLoopTotal());
}

TEST_F(CopyGenerateTest, StoredSignatureStartsANewRange) {
  const int64_t r = 4096, h = 1000;
  CopyOptions o;
  o.size = 3 * r;
  o.readSize = r;
  State::Ptr state = MakeState(mSession, o);
  uint8_t* bytes = nullptr;
  auto signature = std::make_shared<KSignatureBlock_v1>(r + h, "sig", 0, bytes, 0, KSignatureBlock_v1::kValid);
  mIO.mSignatureAt = [&](int64_t pos) { return pos < r + h ? signature : CopyFile::SignaturePtr(); };
  EXPECT_EQ(KSyncCopyScope::COPY_RETURN_SUCCESS, RunCall(*state, mIO));
  const std::vector<Row> expected = {Row(1, 0, r, false), Row(2, r, h, false), Row(3, r + h, r - h, false),
                                     Row(4, 2 * r, r, true)};
  EXPECT_EQ(expected, Rows(mIO));
}

TEST_F(CopyGenerateTest, LargeChangeRecordIsSplitAtTheReadSizeInOrder) {
  const int64_t mib = 1 << 20;
  CopyOptions o;
  o.size = 8 * mib;
  o.readSize = mib;
  o.updateHash = CopyFile::UPDATE_HASH_OFF;
  o.changes = Changes({{2 * mib, 3 * mib, -1}});
  State::Ptr state = MakeState(mSession, o);
  EXPECT_EQ(KSyncCopyScope::COPY_RETURN_SUCCESS, RunCall(*state, mIO));
  const std::vector<Row> expected = {Row(1, 2 * mib, mib, false), Row(2, 3 * mib, mib, false),
                                     Row(3, 4 * mib, mib, true)};
  EXPECT_EQ(expected, Rows(mIO));
  EXPECT_EQ(3 * mib, state->GetChangesTotalBytes());
  EXPECT_EQ(1, state->GetChangesTotalExtents());
}

TEST_F(CopyGenerateTest, PatchPassesHoldAtMostPatchExtentsRanges) {
  CopyOptions o;
  o.size = 10000;
  o.readSize = 4096;
  o.patch = CopyFile::PATCH_ON;
  o.patchExtents = 2;
  o.updateHash = CopyFile::UPDATE_HASH_OFF;
  o.changes = Changes({{0, 100, -1}, {1000, 100, -1}, {2000, 100, -1}, {3000, 100, -1}, {4000, 100, -1},
                       {5000, 100, -1}});
  mIO.mData = Pattern(10000);
  State::Ptr state = MakeState(mSession, o);
  EXPECT_EQ(KSyncCopyScope::COPY_RETURN_SUCCESS, RunCall(*state, mIO));
  // The first range is alone, then two a pass, the final one alone.
  const std::vector<Row> expected = {Row(1, 0, 100, false),    Row(2, 1000, 100, false), Row(2, 2000, 100, false),
                                     Row(3, 3000, 100, false), Row(3, 4000, 100, false), Row(4, 5000, 100, true)};
  EXPECT_EQ(expected, Rows(mIO));
  int multi = 0;
  for (const WriteRecord& w : mIO.mWrites) multi += w.mMulti;
  EXPECT_EQ(4, multi);
  for (int64_t pos : {0, 1000, 2000, 3000, 4000, 5000})
    EXPECT_EQ(0, std::memcmp(mIO.mImage.data() + pos, mIO.mData.data() + pos, 100)) << pos;
}

TEST_F(CopyGenerateTest, ShortReadRequeuesAndTheCopyCompletes) {
  CopyOptions o;
  o.size = 3000;
  o.readSize = 1000;
  mIO.mData = Pattern(3000);
  bool once = true;
  mIO.mReadLength = [&](const CopyFile::IO& io) {
    if (io.GetPos() == 1000 && once) {
      once = false;
      return int64_t(100);
    }
    return io.GetToRead();
  };
  State::Ptr state = MakeState(mSession, o);
  EXPECT_EQ(KSyncCopyScope::COPY_RETURN_SUCCESS, RunCall(*state, mIO));
  const std::vector<Row> expected = {Row(1, 0, 1000, false), Row(2, 1000, 1000, false), Row(2, 1100, 900, false),
                                     Row(3, 2000, 1000, true)};
  EXPECT_EQ(expected, Rows(mIO));
  EXPECT_EQ(mIO.mData, mIO.mImage);
  // Hashed as read, the short read included.
  EXPECT_EQ(40u, state->GetHash().size());
}

TEST_F(CopyGenerateTest, ShortDumpReadHandsTheRestBack) {
  CopyOptions o;
  o.size = 4000;
  o.readSize = 1000;
  o.dump = true;
  o.updateHash = CopyFile::UPDATE_HASH_OFF;
  o.changes = Changes({{0, 100, 0}, {500, 300, 100}, {1000, 300, 400}, {3000, 300, 700}, {3500, 10, 1000}});
  mIO.mData = std::vector<unsigned char>(4000, 0);
  mIO.mDump = Pattern(1010);
  mIO.mReadLength = [](const CopyFile::IO& io) {
    return io.GetType() == CopyFile::IO::TYPE_DUMP && io.GetToRead() == 900 ? int64_t(450) : io.GetToRead();
  };
  State::Ptr state = MakeState(mSession, o);
  EXPECT_EQ(KSyncCopyScope::COPY_RETURN_SUCCESS, RunCall(*state, mIO));

  std::vector<std::pair<int64_t, int64_t>> dumpReads;
  for (const auto& read : mIO.mReads) dumpReads.emplace_back(read.mPos, read.mLength);
  // The first range alone; then one dump read of 900 for three ranges,
  // answered with 450 bytes; the rest read at dump offset 550; the final alone.
  const std::vector<std::pair<int64_t, int64_t>> expected = {{0, 100}, {100, 900}, {550, 450}, {1000, 10}};
  EXPECT_EQ(expected, dumpReads);
  std::vector<std::pair<int64_t, int64_t>> writes;
  for (const WriteRecord& w : mIO.mWrites) writes.emplace_back(w.mPos, w.mLength);
  const std::vector<std::pair<int64_t, int64_t>> expectedWrites = {{0, 100},    {500, 300},  {1000, 150},
                                                                   {1150, 150}, {3000, 300}, {3500, 10}};
  EXPECT_EQ(expectedWrites, writes);
  const std::vector<std::pair<int64_t, int64_t>> placed = {{0, 0}, {500, 100}, {1000, 400}, {3000, 700}, {3500, 1000}};
  const std::vector<int64_t> lengths = {100, 300, 300, 300, 10};
  for (size_t i = 0; i < placed.size(); ++i)
    EXPECT_EQ(0, std::memcmp(mIO.mImage.data() + placed[i].first, mIO.mDump.data() + placed[i].second, lengths[i]));
}

TEST_F(CopyGenerateTest, RangeRefusedByADumpReadIsReadOnItsOwn) {
  CopyOptions o;
  o.size = 4000;
  o.readSize = 1000;
  o.dump = true;
  o.updateHash = CopyFile::UPDATE_HASH_OFF;
  // The third record has no dump offset: the dump read of the pass refuses it.
  o.changes = Changes({{0, 100, 0}, {500, 100, 100}, {700, 100, -1}, {900, 100, 200}, {3000, 10, 300}});
  mIO.mData = Pattern(4000);
  mIO.mDump = Pattern(310);
  State::Ptr state = MakeState(mSession, o);
  EXPECT_EQ(KSyncCopyScope::COPY_RETURN_SUCCESS, RunCall(*state, mIO));
  std::vector<std::tuple<int, int64_t, int64_t>> reads;
  for (const auto& read : mIO.mReads) reads.emplace_back(read.mType, read.mPos, read.mLength);
  const std::vector<std::tuple<int, int64_t, int64_t>> expected = {
      {1, 0, 100}, {1, 100, 100}, {0, 700, 100}, {1, 200, 100}, {1, 300, 10}};
  EXPECT_EQ(expected, reads);
  EXPECT_EQ(5u, mIO.mWrites.size());
  EXPECT_EQ(0, std::memcmp(mIO.mImage.data() + 700, mIO.mData.data() + 700, 100));
}

// A change list made elsewhere that the copy cannot use: the file is copied
// whole, from its start.
TEST_F(CopyGenerateTest, UnusableChangeListMeansAWholeFileCopy) {
  struct Case {
    const char* name;
    std::vector<ChangeSpec> changes;
    bool dump;
  };
  const std::vector<Case> cases = {
      {"past the end", {{0, 100, -1}, {2900, 200, -1}}, false},
      {"dump gap", {{0, 100, 0}, {500, 100, 150}}, true},
      {"no change", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionWork session;
    FakeIO io;
    io.mData = Pattern(3000);
    io.mDump = Pattern(300);
    CopyOptions o;
    o.size = 3000;
    o.readSize = 1000;
    o.dump = c.dump;
    o.updateHash = CopyFile::UPDATE_HASH_OFF;
    o.changes = Changes(c.changes);
    State::Ptr state = MakeState(session, o);
    EXPECT_EQ(KSyncCopyScope::COPY_RETURN_SUCCESS, RunCall(*state, io));
    EXPECT_TRUE(state->GetChangeListRefused());
    EXPECT_FALSE(state->GetDump());
    EXPECT_EQ(io.mData, io.mImage);
    EXPECT_EQ(0, state->GetChangesTotalExtents());
    const auto notices = testsupport::EventLog::WithCode(testsupport::EventLog::_Get().Take(), 284);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("dir/file", notices[0].fields.at(0));
  }
}

}  // namespace
