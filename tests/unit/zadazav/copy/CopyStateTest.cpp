// The copy state and the step machine in one thread: creation and its
// defaults, the call state's result, a copy that starts without a session,
// failures and their severity, skips, writes that fail, client-used
// accounting, multi-range writes of patch passes and the whole-file hash.
#include <gtest/gtest.h>
#include <openssl/sha.h>


#include "platform/text/KTextUtilities.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"
#include "unit/zadazav/copy/CopyDriverDouble.h"

namespace {

using namespace copytest;

std::string Sha1Hex(const unsigned char* data, size_t size) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(data, size, digest);
  std::string hex;
  KUtilities::BufferToHexString(digest, SHA_DIGEST_LENGTH, hex);
  return hex;
}

std::vector<unsigned char> Pattern(size_t size) {
  std::vector<unsigned char> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  return data;
}

class CopyStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KSyncError::_ClearLog();
    testsupport::EventLog::_Get().Take();
  }
  void TearDown() override { KSyncError::_ClearLog(); }

  testsupport::ScratchDir mScratch{"copy-state"};
  SessionWork mSession;
  FakeIO mIO;
};

TEST_F(CopyStateTest, ParallelOptionNeedsMoreThanTwoReadsWithoutAChangeList) {
  struct Case {
    int64_t size;
    bool changes;
    bool parallel;
  };
  const std::string path = mScratch / "changes";
  for (const Case& c : {Case{2048, false, false}, Case{2049, false, true}, Case{100, true, true}}) {
    CopyOptions o;
    o.size = c.size;
    o.parallel = CopyFile::PARALLEL_ON;
    if (c.changes) o.changes = ChangeList(path, {{0, 10, -1}});
    State::Ptr state = MakeState(mSession, o);
    CallState callState = state->BeforeMainLoopRequired(ASession("a"), ASession("a"));
    EXPECT_EQ(c.parallel, state->Step5SetParallelConditional(callState)) << c.size;
    EXPECT_EQ(c.parallel, state->GetParallel());
  }
}

TEST_F(CopyStateTest, NewStateBooks) {
  CopyOptions o;
  o.size = 10;
  State::Ptr state = MakeState(mSession, o);
  EXPECT_EQ(1u, state->GetThreadMax());
  EXPECT_EQ(0, state->GetLoopTotal());
  EXPECT_EQ(-1, state->GetStorageUsed());
  EXPECT_EQ(-1, state->GetStorageChangedPadded());
  EXPECT_TRUE(state->GetUpdateHash());
  EXPECT_FALSE(state->GetUploadAttempted());
  EXPECT_EQ(10, state->GetFileSize());
}

TEST_F(CopyStateTest, CallStateResult) {
  CallState callState(CopyFile::EXCLUSIVE_ON, nullptr);
  EXPECT_DEATH(callState.GetReturn(), "mReturnValid");
  EXPECT_DEATH(callState.GetSkipReason(), "mReturnValid");
  EXPECT_FALSE(callState.DequeueSpaceIO());
  EXPECT_FALSE(callState.PopDumpIO());
  EXPECT_TRUE(callState.GetProceed());
  callState.SetReturn(KSyncCopyScope::COPY_RETURN_SKIP, "why");
  EXPECT_FALSE(callState.GetProceed());
  EXPECT_EQ(KSyncCopyScope::COPY_RETURN_SKIP, callState.GetReturn());
  EXPECT_EQ("why", callState.GetSkipReason());
}

TEST_F(CopyStateTest, BrokenDumpPairingIsABrokenInvariant) {
  EXPECT_DEATH(State::_Create(mSession.Work(), FileItem("f", 1), CopyFile::PARALLEL_OFF, CopyFile::PARALLEL_READ_OFF,
                              CopyFile::SUBFILE_OFF, CopyFile::PATCH_OFF, 0, 0, CopyFile::HARD_LINK_OFF,
                              CopyFile::UPDATE_HASH_OFF, CopyFile::CLIENT_USED_OFF, "", 0, KClientUsed(), "", 10,
                              nullptr, nullptr, testsupport::FileInfo("d"), ASession("f"), nullptr, nullptr, nullptr),
               "!!masterDumpInfo == !!masterDumpSession");
}

TEST_F(CopyStateTest, MissingSessionFailsTheCopyBeforeAnyIO) {
  struct Case {
    bool master;
    const char* warning;
  };
  for (const Case& c : {Case{false, "no master session"}, Case{true, "no slave session"}}) {
    SessionWork session;
    FakeIO io;
    CopyOptions o;
    o.size = 5000;
    State::Ptr state = MakeState(session, o);
    KFileOpSession::Ptr present = ASession("dir/file");
    EXPECT_EQ(KSyncCopyScope::COPY_RETURN_FAILURE,
              RunCall(*state, io, c.master ? present : nullptr, c.master ? nullptr : present));
    EXPECT_TRUE(io.mReads.empty());
    EXPECT_TRUE(io.mWrites.empty());
    KSyncError::KErrorLog entry;
    KSyncError::_Pop(&entry);
    EXPECT_EQ(c.warning, entry.mOperation);
    EXPECT_EQ(EINVAL, entry.mCode);
    EXPECT_EQ("KSyncSessionCopy", entry.mModule);
    EXPECT_EQ("dir/file", entry.mPath);
    EXPECT_EQ(KZadAzavError::TH_WARNING, entry.mLevel);
    // Only a missing master session is also an engineering notice.
    const auto fired = testsupport::EventLog::WithCode(testsupport::EventLog::_Get().Take(), 195043);
    ASSERT_EQ(c.master ? 0u : 1u, fired.size());
    if (!c.master) {
      EXPECT_EQ((std::vector<std::string>{"dir/file", "0"}), fired[0].fields);
    }
  }
}

TEST_F(CopyStateTest, TheMoreSevereFailureIsReported) {
  for (bool warningFirst : {true, false}) {
    SessionWork session;
    CopyOptions o;
    o.size = 10;
    State::Ptr state = MakeState(session, o);
    CallState callState = state->BeforeMainLoopRequired(ASession("a"), ASession("a"));
    auto warn = [] { KSyncError::_PushWarning("first", "w", 1, "test", "p", false); };
    auto error = [] { KSyncError::_PushError("second", "e", 2, "test", "p", false); };
    (warningFirst ? warn : error)();
    state->FailedLocked(callState);
    (warningFirst ? error : warn)();
    state->FailedLocked(callState);
    state->Step0StartMainLoopRequired(callState);
    EXPECT_FALSE(callState.GetProceed());
    EXPECT_FALSE(state->Step15RestartMainLoopRequired(callState));
    EXPECT_EQ(KSyncCopyScope::COPY_RETURN_FAILURE, callState.GetReturn());
    EXPECT_EQ(KZadAzavError::TH_ERROR, KSyncError::_GetLastErrorLevel());
  }
}

TEST_F(CopyStateTest, ReadVerdictsAndFailedWrites) {
  struct Case {
    const char* name;
    int32_t verdict;    // for the read at 1000
    bool failWrite;     // the write at 1000 fails
    KSyncCopyScope::CopyReturn result;
    size_t writes;
  };
  const std::vector<Case> cases = {
      {"read fails", CopyFile::READ_FAILED, false, KSyncCopyScope::COPY_RETURN_FAILURE, 1},
      {"read skips", CopyFile::READ_SKIP, false, KSyncCopyScope::COPY_RETURN_SKIP, 1},
      {"write fails", CopyFile::READ_DATA, true, KSyncCopyScope::COPY_RETURN_FAILURE, 1},
      {"all well", CopyFile::READ_DATA, false, KSyncCopyScope::COPY_RETURN_SUCCESS, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionWork session;
    FakeIO io;
    io.mVerdict = [&c](const CopyFile::IO& unit) {
      if (unit.GetPos() != 1000) return int32_t(CopyFile::READ_DATA);
      if (c.verdict == CopyFile::READ_FAILED) KSyncError::_PushError("read", "failure", 5, "test", "dir/file", false);
      return c.verdict;
    };
    io.mFailWrite = [&c](int64_t pos) { return c.failWrite && pos == 1000; };
    CopyOptions o;
    o.size = 3000;
    o.readSize = 1000;
    State::Ptr state = MakeState(session, o);
    CallState callState = state->BeforeMainLoopRequired(ASession("a"), ASession("a"));
    KSyncCopyScope::CopyReturn result;
    {
      // The driver double runs the same loop; here the call state is kept
      // for its skip reason.
      FakeIO& fake = io;
      do {
        state->Step0StartMainLoopRequired(callState);
        state->Step6GenerateIOsRequired(callState);
        while (auto unit = state->Step7BeforeReadRequired(callState)) {
          const int32_t verdict = fake.mVerdict(*unit);
          state->Step8ReadResult(callState, unit, verdict, fake.Read(*unit, unit->GetToRead()), unit->GetToRead(),
                                 "skipped by test", "");
        }
        state->Step11BeforeMultiWriteRequired(callState, nullptr, nullptr);
        while (auto range = state->Step13BeforeWriteRequired(callState)) {
          auto written = fake.Write(range->GetPos(), range->GetBuf().get(), range->GetToWrite(), range->GetFinal(), false);
          state->Step14WriteFileResult(callState, range, written, false, range->GetToWrite());
        }
      } while (state->Step15RestartMainLoopRequired(callState));
      state->AfterMainLoopRequired(callState);
      result = callState.GetReturn();
    }
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.writes, io.mWrites.size());
    if (c.result == KSyncCopyScope::COPY_RETURN_SKIP) {
      EXPECT_EQ("skipped by test", callState.GetSkipReason());
    }
    if (c.result == KSyncCopyScope::COPY_RETURN_FAILURE) {
      EXPECT_EQ(KZadAzavError::TH_ERROR, KSyncError::_GetLastErrorLevel());
    }
    if (c.result == KSyncCopyScope::COPY_RETURN_SUCCESS) {
      EXPECT_EQ(3000u, state->GetDataProcessed());
    }
    EXPECT_TRUE(state->GetUploadAttempted() || c.writes == 1);
    KSyncError::_ClearLog();
  }
}

TEST_F(CopyStateTest, WholeFileHash) {
  const std::vector<unsigned char> data = Pattern(10000);
  struct Case {
    const char* name;
    bool failSecondRead;
    CopyFile::UpdateHash update;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"whole file", false, CopyFile::UPDATE_HASH_ON, Sha1Hex(data.data(), data.size())},
      {"first read only", true, CopyFile::UPDATE_HASH_ON, "partial_through_4096_" + Sha1Hex(data.data(), 4096)},
      {"not computed", false, CopyFile::UPDATE_HASH_OFF, "not_updated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionWork session;
    FakeIO io;
    io.mData = data;
    io.mVerdict = [&c](const CopyFile::IO& unit) {
      return c.failSecondRead && unit.GetPos() == 4096 ? int32_t(CopyFile::READ_FAILED) : int32_t(CopyFile::READ_DATA);
    };
    CopyOptions o;
    o.size = 10000;
    o.readSize = 4096;
    o.updateHash = c.update;
    State::Ptr state = MakeState(session, o);
    RunCall(*state, io);
    EXPECT_EQ(c.expected, state->GetHash());
    EXPECT_EQ(c.expected, state->GetHash());  // the running hash stays open
    KSyncError::_ClearLog();
  }
}

TEST_F(CopyStateTest, PatchPassGoesOutAsOneMultiRangeWrite) {
  const std::string path = mScratch / "changes";
  CopyOptions o;
  o.size = 40000;
  o.readSize = 16384;
  o.patch = CopyFile::PATCH_ON;
  o.updateHash = CopyFile::UPDATE_HASH_OFF;
  o.changes = ChangeList(path, {{0, 10, -1}, {4096, 4096, -1}, {8192, 4096, -1}, {16384, 4096, -1}, {30000, 10, -1}});
  mIO.mData = Pattern(40000);
  State::Ptr state = MakeState(mSession, o);
  EXPECT_EQ(KSyncCopyScope::COPY_RETURN_SUCCESS, RunCall(*state, mIO));
  ASSERT_EQ(1u, mIO.mMultiWrites.size());
  EXPECT_EQ(std::make_tuple(int64_t(4096), int64_t(16384), false), mIO.mMultiWrites[0]);
  // The first and the final range go alone, as single writes.
  ASSERT_EQ(5u, mIO.mWrites.size());
  EXPECT_FALSE(mIO.mWrites.front().mMulti);
  EXPECT_FALSE(mIO.mWrites.back().mMulti);
  EXPECT_TRUE(mIO.mWrites.back().mFinal);
  EXPECT_EQ(12308u, state->GetDataProcessed());
}

TEST_F(CopyStateTest, ClientUsedModeAccountsEveryRangeBeforeItsWrite) {
  CopyOptions o;
  o.size = 2500;
  o.readSize = 1000;
  o.clientUsed = CopyFile::CLIENT_USED_ON;
  State::Ptr state = MakeState(mSession, o);
  RunCall(*state, mIO);
  // Starting unset, the record takes the sum of the three writes.
  const KClientUsed used = state->GetClientUsed();
  EXPECT_TRUE(used.GetValid());
  EXPECT_EQ(2500, used.GetUsed());
}

}  // namespace
