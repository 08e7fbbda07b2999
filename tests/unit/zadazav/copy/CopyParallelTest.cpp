// A copy shared by several worker threads: the lock that locks only once
// the copy is parallel, the hand-over of the exclusive part through the
// session's copy queue (and the block signature the last call takes up when
// it runs again), serialised writers taking turns lowest offset first,
// overlapping writes, a failure seen by one of several calls, and a large
// copy by eight workers that writes every byte exactly once.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <map>

#include "platform/text/KTextUtilities.h"
#include "unit/zadazav/copy/CopyDriverDouble.h"

namespace {

using namespace copytest;

// A copy state switched to parallel, with the first call's call state.
struct ParallelCopy {
  ParallelCopy(SessionWork& session, bool serialized) {
    CopyOptions o;
    o.size = 1 << 20;
    o.readSize = 1024;
    o.parallel = CopyFile::PARALLEL_ON;
    o.serialized = serialized;
    mState = MakeState(session, o);
    mCall.reset(new CallState(mState->BeforeMainLoopRequired(ASession("a"), ASession("a"))));
    EXPECT_TRUE(mState->Step5SetParallelConditional(*mCall));
  }
  State::Ptr mState;
  std::unique_ptr<CallState> mCall;
};

void WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 60000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(condition());
}

TEST(CopyParallelTest, OneThreadCopyHasOnlyOneWriter) {
  SessionWork session;
  CopyOptions o;
  o.size = 100;
  State::Ptr state = MakeState(session, o);
  state->WriteStart(0);
  EXPECT_DEATH(state->WriteStart(10), "!mShared.mWriteCount \\|\\| mParallel");
  state->WriteEnd();
  EXPECT_DEATH(state->WriteEnd(), "mShared.mWriteCount > 0");
}

TEST(CopyParallelTest, SerialisedWritersGoLowestOffsetFirst) {
  SessionWork session;
  ParallelCopy copy(session, true);
  State& state = *copy.mState;
  state.WriteStart(0);
  std::mutex orderMutex;
  std::vector<int64_t> order;
  std::vector<std::thread> writers;
  for (int64_t offset : {300, 100, 200}) {
    const size_t waiting = state.GetWaitingWriterCount();
    writers.emplace_back([&state, &orderMutex, &order, offset] {
      state.WriteStart(offset);
      {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(offset);
      }
      state.WriteEnd();
    });
    WaitFor([&] { return state.GetWaitingWriterCount() == waiting + 1; });
  }
  state.WriteEnd();
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ((std::vector<int64_t>{100, 200, 300}), order);
  EXPECT_EQ(1u, state.GetWriteMax());
  EXPECT_EQ(4, state.GetWriteTotal());
}

TEST(CopyParallelTest, WritesOverlapWithoutASerialisedSession) {
  SessionWork session;
  ParallelCopy copy(session, false);
  for (int64_t offset : {0, 100, 200}) copy.mState->WriteStart(offset);
  for (int i = 0; i < 3; ++i) copy.mState->WriteEnd();
  EXPECT_EQ(3u, copy.mState->GetWriteMax());
  EXPECT_EQ(3, copy.mState->GetWriteTotal());
}

TEST(CopyParallelTest, HandOverNeedsAPassWithoutTheFirstOrFinalRange) {
  SessionWork session;
  ParallelCopy copy(session, false);
  State& state = *copy.mState;
  CallState& call = *copy.mCall;
  {
    std::lock_guard<std::mutex> lock(session.mMutex);
    EXPECT_FALSE(state.TryParallelLocked(call, CopyFile::FIRST_IO_ON, CopyFile::FINAL_IO_OFF));
    EXPECT_FALSE(state.TryParallelLocked(call, CopyFile::FIRST_IO_OFF, CopyFile::FINAL_IO_ON));
    EXPECT_TRUE(state.TryParallelLocked(call, CopyFile::FIRST_IO_OFF, CopyFile::FINAL_IO_OFF));
    EXPECT_FALSE(call.GetExclusive());
    ASSERT_EQ(1u, session.mQueue.size());
    EXPECT_EQ(copy.mState, session.mQueue.front());
    // Already queued: no second hand-over.
    EXPECT_FALSE(state.TryParallelLocked(call, CopyFile::FIRST_IO_OFF, CopyFile::FINAL_IO_OFF));
  }
  // Another copy at the front of the queue cannot be taken out for this one.
  SessionWork other;
  ParallelCopy second(other, false);
  {
    std::lock_guard<std::mutex> lock(other.mMutex);
    EXPECT_TRUE(second.mState->TryParallelLocked(*second.mCall, CopyFile::FIRST_IO_OFF, CopyFile::FINAL_IO_OFF));
    other.mQueue.push_front(copy.mState);
    EXPECT_DEATH(second.mState->DequeueLocked(), "mShared.mQueue.front\\(\\) == shared_from_this\\(\\)");
    other.mQueue.pop_front();
  }
  // A worker takes the copy up and hands it over again while the first call
  // still works: the next taker counts three calls.
  {
    std::lock_guard<std::mutex> lock(session.mMutex);
    state.DequeueLocked();
  }
  CallState taker = state.BeforeMainLoopRequired(ASession("a"), ASession("a"));
  EXPECT_EQ(2u, state.GetThreadMax());
  {
    std::lock_guard<std::mutex> lock(session.mMutex);
    EXPECT_TRUE(state.TryParallelLocked(taker, CopyFile::FIRST_IO_OFF, CopyFile::FINAL_IO_OFF));
    state.DequeueLocked();
  }
  CallState third = state.BeforeMainLoopRequired(ASession("a"), ASession("a"));
  EXPECT_EQ(3u, state.GetThreadMax());
}

// The call that hands the copy over and later runs its last rounds takes up
// the block signature the other calls moved on to, not the one it held:
// that one's slot was used up long ago.
TEST(CopyParallelTest, LastCallResumesWithTheCopysLatestSignature) {
  SessionWork session;
  ParallelCopy copy(session, false);
  State& state = *copy.mState;
  CallState& first = *copy.mCall;
  uint8_t* bytes = nullptr;
  const auto held = std::make_shared<KSignatureBlock_v1>(0, "sig", 0, bytes, 0, KSignatureBlock_v1::kValid);
  const auto latest = std::make_shared<KSignatureBlock_v1>(8192, "sig", 0, bytes, 0, KSignatureBlock_v1::kValid);
  state.Step4ExtentSignatureResult(first, held);
  {
    std::lock_guard<std::mutex> lock(session.mMutex);
    ASSERT_TRUE(state.TryParallelLocked(first, CopyFile::FIRST_IO_OFF, CopyFile::FINAL_IO_OFF));
    state.DequeueLocked();
  }
  CallState taker = state.BeforeMainLoopRequired(ASession("a"), ASession("a"));
  EXPECT_EQ(held, taker.GetNextExtentSignature());
  state.Step4ExtentSignatureResult(taker, latest);
  EXPECT_FALSE(state.Step15RestartMainLoopRequired(taker));
  EXPECT_EQ(KSyncCopyScope::COPY_RETURN_RUNNING, taker.GetReturn());

  ASSERT_TRUE(state.Step15RestartMainLoopRequired(first));
  EXPECT_TRUE(first.GetExclusive());
  EXPECT_EQ(latest, first.GetNextExtentSignature());
}

// Runs a copy of `size` synthetic bytes with `workers` threads taking the
// handed-over copy from the queue; the first call runs on this thread.
struct StressRun {
  std::unique_ptr<SessionWork> mSession{new SessionWork};  // outlives the copy state
  std::vector<KSyncCopyScope::CopyReturn> mResults;
  State::Ptr mState;
};

StressRun Stress(FakeIO& io, int64_t size, int workers, bool parallelRead, bool serialized) {
  StressRun run;
  SessionWork& session = *run.mSession;
  CopyOptions o;
  o.size = size;
  o.readSize = 1 << 20;
  o.parallel = CopyFile::PARALLEL_ON;
  o.parallelRead = parallelRead ? CopyFile::PARALLEL_READ_ON : CopyFile::PARALLEL_READ_OFF;
  o.serialized = serialized;
  io.mParallelCopying = true;
  run.mState = MakeState(session, o);
  {
    Workers pool(session, io, workers);
    const KSyncCopyScope::CopyReturn first = RunCall(*run.mState, io);
    pool.Stop();
    run.mResults = pool.Results();
    run.mResults.push_back(first);
  }
  return run;
}

TEST(CopyParallelTest, EightWorkersWriteEveryByteExactlyOnce) {
  const int64_t size = 256ll << 20;
  struct Case {
    const char* name;
    bool parallelRead;
    bool serialized;
  };
  for (const Case& c : {Case{"parallel reads", true, false}, Case{"serialised writes", false, true}}) {
    SCOPED_TRACE(c.name);
    FakeIO io;
    // Writes that take a moment let the calls overlap.
    io.mDuringWrite = [](int64_t, int64_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    StressRun run = Stress(io, size, 8, c.parallelRead, c.serialized);

    std::map<KSyncCopyScope::CopyReturn, int> results;
    for (KSyncCopyScope::CopyReturn r : run.mResults) ++results[r];
    EXPECT_EQ(1, results[KSyncCopyScope::COPY_RETURN_SUCCESS]);
    EXPECT_EQ(static_cast<int>(run.mResults.size()) - 1, results[KSyncCopyScope::COPY_RETURN_RUNNING]);
    EXPECT_GT(run.mResults.size(), 1u);

    std::vector<WriteRecord> writes = io.mWrites;
    ASSERT_FALSE(writes.empty());
    EXPECT_TRUE(writes.back().mFinal);
    EXPECT_EQ(size, writes.back().mPos + writes.back().mLength);
    std::sort(writes.begin(), writes.end(), [](const WriteRecord& a, const WriteRecord& b) { return a.mPos < b.mPos; });
    int64_t covered = 0;
    for (const WriteRecord& w : writes) {
      ASSERT_EQ(covered, w.mPos) << "gap or overlap";
      covered += w.mLength;
    }
    EXPECT_EQ(size, covered);
    EXPECT_EQ(static_cast<uint64_t>(size), run.mState->GetDataProcessed());
    if (c.serialized) {
      EXPECT_EQ(1u, run.mState->GetWriteMax());
    }

    if (c.parallelRead) {
      EXPECT_EQ("not_updated", run.mState->GetHash());
    } else {
      // Reads stayed with the exclusive part, in file order: the whole file
      // was hashed as it was read.
      std::vector<unsigned char> block(1 << 20, 0x5a);
      EVP_MD_CTX* sha = EVP_MD_CTX_new();
      EVP_DigestInit_ex(sha, EVP_sha1(), nullptr);
      for (int64_t done = 0; done < size; done += block.size()) EVP_DigestUpdate(sha, block.data(), block.size());
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      EVP_DigestFinal_ex(sha, digest, &length);
      EVP_MD_CTX_free(sha);
      std::string hex;
      KUtilities::BufferToHexString(digest, length, hex);
      EXPECT_EQ(hex, run.mState->GetHash());
    }
  }
}

TEST(CopyParallelTest, AFailureSeenByOneCallIsReportedByTheLast) {
  FakeIO io;
  io.mVerdict = [](const CopyFile::IO& unit) {
    if (unit.GetPos() != (5 << 20)) return int32_t(CopyFile::READ_DATA);
    KSyncError::_PushError("read", "failure", 5, "test", "dir/file", false);
    return int32_t(CopyFile::READ_FAILED);
  };
  StressRun run = Stress(io, 32 << 20, 4, true, false);
  std::map<KSyncCopyScope::CopyReturn, int> results;
  for (KSyncCopyScope::CopyReturn r : run.mResults) ++results[r];
  EXPECT_EQ(1, results[KSyncCopyScope::COPY_RETURN_FAILURE]);
  EXPECT_EQ(static_cast<int>(run.mResults.size()) - 1, results[KSyncCopyScope::COPY_RETURN_RUNNING]);
  for (const WriteRecord& w : io.mWrites) EXPECT_FALSE(w.mFinal);
}

}  // namespace
