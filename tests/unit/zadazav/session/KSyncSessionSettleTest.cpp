// The file step's copy of a master whose second was not over when the step
// began to read it: trusted once that second is over and the master still
// shows what it showed; the slave keeps a time one second earlier, which
// makes the next run compare it again, while it is not (the master written
// again at the same size in that second, a store of whole seconds, a time
// ahead of the clock), and it takes the file's name with that time, so that
// a refused stamp after the move leaves it.  The run's clock is a test
// clock; the master is written again while the copy runs or while the step
// waits for the second to end.  The wait lasts the rest of the second
// however the wall clock is stepped meanwhile.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KThrottle/blocking/KBlockingAPIFake.h"
#include "support/FaultOps.h"
#include "support/Files.h"
#include "unit/zadazav/session/CopyPathFixture.h"

namespace {

using namespace primitivetest;
using namespace copypath;

const int64_t kMtime = 1700000000;
const long kNanos = 250000000;

boost::posix_time::ptime At(int64_t micros) {
  return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::microseconds(micros);
}

// A test clock whose sleeps first run a hook (a write while the step waits).
class HookClock : public KBlockingAPIFake {
 public:
  HookClock(int64_t micros, std::function<void()> hook) : KBlockingAPIFake(At(micros)), mHook(std::move(hook)) {}
  void SleepUntil(const KThrottleInstant& deadline) override {
    if (mHook) mHook();
    KBlockingAPIFake::SleepUntil(deadline);
  }

 private:
  std::function<void()> mHook;
};

// A master whose reads run a hook once each has returned: the clock moving
// on, or a write, while the copy runs.
class ReadHookSession : public KDelegateOpSession {
 public:
  ReadHookSession(KFileOpSession::Ptr wrapped, std::function<void()> hook)
      : KDelegateOpSession(std::move(wrapped)), mHook(std::move(hook)) {}
  KOpResultGetFile::Ptr GetFile(int64_t offset, int64_t length, Compress compress) override {
    KOpResultGetFile::Ptr read = KDelegateOpSession::GetFile(offset, length, compress);
    if (mHook) mHook();
    return read;
  }

 private:
  std::function<void()> mHook;
};

class ReadHookOps : public KDelegateOps {
 public:
  ReadHookOps(KFileOps::Ptr wrapped, std::function<void()> hook)
      : KDelegateOps(std::move(wrapped)), mHook(std::move(hook)) {}
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override {
    const KFileOpSession::Ptr wrapped = KDelegateOps::CreateSession(std::move(info));
    return wrapped ? std::make_shared<ReadHookSession>(wrapped, mHook) : wrapped;
  }

 private:
  std::function<void()> mHook;
};

// The real clock's waits under a wall clock of the test's: `start` when
// made, moving on with the steady clock, and stepped back an hour, for
// `stepMicros`, from the first sleep on (a time service correcting it).
class SteppedClock : public KBlockingAPIBoost {
 public:
  SteppedClock(int64_t startMicros, int64_t stepMicros)
      : mStart(startMicros), mStep(stepMicros), mMade(std::chrono::steady_clock::now()) {}
  KThrottleInstant GetTime() override {
    const int64_t elapsed = Elapsed();
    const int64_t steppedAt = mSteppedAt.load();
    const bool back = steppedAt >= 0 && elapsed < steppedAt + mStep;
    return At(mStart + elapsed - (back ? int64_t(3600) * 1000000 : 0));
  }
  void SleepUntil(const KThrottleInstant& deadline) override {
    Stepped();
    KBlockingAPIBoost::SleepUntil(deadline);
  }
  void SleepSteady(const KThrottleDuration& duration) override {
    Stepped();
    KBlockingAPIBoost::SleepSteady(duration);
  }
  int64_t Elapsed() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - mMade).count();
  }

 private:
  void Stepped() {
    int64_t none = -1;
    mSteppedAt.compare_exchange_strong(none, Elapsed());
  }
  const int64_t mStart, mStep;
  const std::chrono::steady_clock::time_point mMade;
  std::atomic<int64_t> mSteppedAt{-1};
};

bool SetTime(const std::string& path, int64_t seconds, long nanos) {
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

int64_t TimeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

int64_t RecordedTime(const S::SyncItemPtr& item) {
  const SyncObjectInfo::ConstPtr slave = item->GetSlaveInfo();
  return slave && slave->GetProperties() ? slave->GetProperties()->GetMTime() : -1;
}

TEST(SettleOf, TheSecondOfTheMastersTime) {
  struct Case {
    const char* name;
    int64_t nowMicros;
    Info::Settle settle;
  };
  const int64_t second = 1000000, end = (kMtime + 1) * second + Info::kSettleMarginMicros;
  const std::vector<Case> cases = {
      {"long past", (kMtime + 60) * second, Info::SETTLE_PAST},
      {"just over", end, Info::SETTLE_PAST},
      {"about to end", end - 1, Info::SETTLE_WAIT},
      {"as the second begins", kMtime * second, Info::SETTLE_WAIT},
      {"the second before", kMtime * second - 1, Info::SETTLE_AHEAD},
      {"a day ahead", (kMtime - Info::kSettleHorizonSeconds) * second, Info::SETTLE_AHEAD},
      {"more than a day ahead", (kMtime - Info::kSettleHorizonSeconds - 1) * second, Info::SETTLE_FAR_AHEAD},
  };
  for (const Case& c : cases) {
    int64_t deadline = 0;
    EXPECT_EQ(Info::_SettleOf(kMtime, c.nowMicros, &deadline), c.settle) << c.name;
    EXPECT_EQ(deadline, end) << c.name;
  }
}

TEST_F(CopyPathTest, ACopyBegunInTheSecondOfItsMasterIsTrustedOnceTheSecondIsOver) {
  const std::string first = MasterBytes(65536);
  std::string rewritten = first;
  rewritten[1000] ^= 1;
  enum Rewrite { kNever, kDuringTheCopy, kDuringTheWait };
  struct Case {
    const char* name;
    int64_t beganMicros;   // the clock as the step begins
    int64_t endedMicros;   // the clock once the master has been read
    Rewrite rewrite;       // the master written again, at the same size, in its second
    bool wholeSeconds;     // the master's store keeps no fraction of a second
    bool stampRefused;     // the slave refuses the stamp after the copy
    S::SyncReturn result;
    int sleeps;
    int64_t slaveTime;     // on the slave and in its record
  };
  const int64_t kSecond = 1000000, kIn = kMtime * kSecond + 400000, kAfter = (kMtime + 3) * kSecond;
  const S::SyncReturn ok = S::ZADAZAV_SYNC_SUCCESS, failed = S::ZADAZAV_SYNC_FAILURE;
  const std::vector<Case> cases = {
      {"a master of an earlier second", (kMtime + 5) * kSecond, (kMtime + 5) * kSecond, kNever, false, false, ok, 0,
       kMtime},
      {"left alone in its second", kIn, kIn, kNever, false, false, ok, 1, kMtime},
      {"written again in its second", kIn, kIn, kDuringTheWait, false, false, ok, 1, kMtime - 1},
      {"begun in its second, ended after it, left alone", kIn, kAfter, kNever, false, false, ok, 0, kMtime},
      {"begun in its second, ended after it, written again during the copy", kIn, kAfter, kDuringTheCopy, false,
       false, ok, 0, kMtime - 1},
      {"begun after its second", kAfter, kAfter + kSecond, kNever, false, false, ok, 0, kMtime},
      {"the master's time refused after the move", kIn, kIn, kNever, false, true, failed, 1, kMtime - 1},
      {"a store of whole seconds", kIn, kIn, kNever, true, false, ok, 0, kMtime - 1},
      {"an hour ahead of the clock", (kMtime - 3600) * kSecond, (kMtime - 3600) * kSecond, kNever, false, false, ok,
       0, kMtime - 1},
      {"begun an hour ahead, ended after its second", (kMtime - 3600) * kSecond, kAfter, kNever, false, false, ok, 0,
       kMtime - 1},
      {"years ahead: a time set", (kMtime - 400 * 86400) * kSecond, (kMtime - 400 * 86400) * kSecond, kNever, false,
       false, ok, 0, kMtime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({});
    mSession->InstallItemSteps();
    const std::string masterPath = mDir.Path() + "/m/f", slavePath = mDir.Path() + "/s/f";
    ASSERT_TRUE(testsupport::WriteFile(masterPath, first));
    ASSERT_TRUE(SetTime(masterPath, kMtime, kNanos));
    unlink(slavePath.c_str());
    const auto writeAgain = [&] {
      EXPECT_TRUE(testsupport::WriteFile(masterPath, rewritten));
      EXPECT_TRUE(SetTime(masterPath, kMtime, kNanos + 500000000));
    };
    auto clock = std::make_shared<HookClock>(c.beganMicros, [&] {
      if (c.rewrite == kDuringTheWait) writeAgain();
    });
    mSession->mBlockingAPI = clock;
    const KFileOps::Ptr master = mSession->mMasterFO, slave = mSession->mSlaveFO;
    bool read = false;
    mSession->mMasterFO = std::make_shared<ReadHookOps>(master, [&] {
      if (read) return;
      read = true;
      clock->SetTime(At(c.endedMicros));
      if (c.rewrite == kDuringTheCopy) writeAgain();
    });
    if (c.stampRefused) {
      auto faulty = std::make_shared<testsupport::FaultOps>(slave);
      testsupport::Fault refused;
      refused.status = EACCES;
      refused.suggest = OP_RETRY_NEVER;
      faulty->FailNth(testsupport::FaultOp::SetAttributes, 1, refused, 100);
      mSession->mSlaveFO = faulty;
    }
    S::SyncItemPtr item = Item(false, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    if (c.wholeSeconds) {
      const SyncObjectInfo::Ptr& info = item->GetMasterInfo();
      struct stat st;
      info->GetProperties()->GetStructStat(&st);
      st.st_mtim.tv_nsec = st.st_ctim.tv_nsec = 0;
      info->GetProperties()->SetStructStat(st);
    }
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      EXPECT_EQ(mSession->ProcessSyncFileRelock(state, item, nullptr), c.result);
    }
    mSession->mMasterFO = master;
    mSession->mSlaveFO = slave;
    EXPECT_EQ(clock->GetSleepCount(), c.sleeps);
    std::string copied;
    ASSERT_TRUE(testsupport::ReadFile(slavePath, copied));
    EXPECT_TRUE(copied == first);
    EXPECT_EQ(TimeOf(slavePath), c.slaveTime);
    EXPECT_EQ(RecordedTime(item), c.slaveTime);
    if (c.rewrite == kNever) continue;

    // The next run finds the times differ and copies the version written last.
    mSession->mBlockingAPI = std::make_shared<HookClock>((kMtime + 60) * kSecond, nullptr);
    S::SyncItemPtr next = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      EXPECT_EQ(mSession->ProcessSyncFileRelock(state, next, nullptr), S::ZADAZAV_SYNC_SUCCESS);
    }
    ASSERT_TRUE(testsupport::ReadFile(slavePath, copied));
    EXPECT_TRUE(copied == rewritten);
    EXPECT_EQ(TimeOf(slavePath), kMtime);
  }
}

// A run that compares by hashes, or by sizes alone, leaves a backup that a
// later run may compare by time: its copy in the master's second is
// untrusted as any, and trusted only by the second look.  The ordinary run
// after it then copies a master written again in that second.
TEST_F(CopyPathTest, TheRuleHoldsWhateverTheRunComparesBy) {
  const std::string first = MasterBytes(65536);
  std::string rewritten = first;
  rewritten[1000] ^= 1;
  const int64_t kSecond = 1000000;
  struct Case {
    const char* name;
    std::vector<std::string> words;
    bool rewrite;  // the master written again, at the same size, during the wait
    int64_t slaveTime;
  };
  const std::vector<Case> cases = {
      {"hashes, left alone", {"--check_hashes"}, false, kMtime},
      {"hashes, written again", {"--check_hashes"}, true, kMtime - 1},
      {"sizes alone, left alone", {"--no_check_time"}, false, kMtime},
      {"sizes alone, written again", {"--no_check_time"}, true, kMtime - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup(c.words);
    mSession->InstallItemSteps();
    const std::string masterPath = mDir.Path() + "/m/f", slavePath = mDir.Path() + "/s/f";
    ASSERT_TRUE(testsupport::WriteFile(masterPath, first));
    ASSERT_TRUE(SetTime(masterPath, kMtime, kNanos));
    unlink(slavePath.c_str());
    auto clock = std::make_shared<HookClock>(kMtime * kSecond + 400000, [&] {
      if (!c.rewrite) return;
      EXPECT_TRUE(testsupport::WriteFile(masterPath, rewritten));
      EXPECT_TRUE(SetTime(masterPath, kMtime, kNanos + 500000000));
    });
    mSession->mBlockingAPI = clock;
    S::SyncItemPtr item = Item(false, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      EXPECT_EQ(mSession->ProcessSyncFileRelock(state, item, nullptr), S::ZADAZAV_SYNC_SUCCESS);
    }
    EXPECT_EQ(clock->GetSleepCount(), 1);
    EXPECT_EQ(TimeOf(slavePath), c.slaveTime);
    EXPECT_EQ(RecordedTime(item), c.slaveTime);

    // the ordinary run after it
    Setup({});
    mSession->InstallItemSteps();
    mSession->mBlockingAPI = std::make_shared<HookClock>((kMtime + 60) * kSecond, nullptr);
    S::SyncItemPtr next = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      EXPECT_EQ(mSession->ProcessSyncFileRelock(state, next, nullptr), S::ZADAZAV_SYNC_SUCCESS);
    }
    std::string copied;
    ASSERT_TRUE(testsupport::ReadFile(slavePath, copied));
    EXPECT_TRUE(copied == (c.rewrite ? rewritten : first));
    EXPECT_EQ(TimeOf(slavePath), kMtime);
  }
}

// A wall clock stepped back an hour while the step waits for the master's
// second to end holds nobody up: the wait is the rest of that second, and
// the master is looked at as it is then.  (A wait on the wall clock would
// last as long as the step, here thirty seconds.)
TEST_F(CopyPathTest, AClockSteppedBackDuringTheWaitDoesNotLengthenIt) {
  Setup({});
  mSession->InstallItemSteps();
  const std::string masterPath = mDir.Path() + "/m/f", slavePath = mDir.Path() + "/s/f";
  ASSERT_TRUE(testsupport::WriteFile(masterPath, MasterBytes(65536)));
  ASSERT_TRUE(SetTime(masterPath, kMtime, kNanos));
  unlink(slavePath.c_str());
  auto clock = std::make_shared<SteppedClock>(kMtime * int64_t(1000000) + 400000, int64_t(30) * 1000000);
  mSession->mBlockingAPI = clock;
  S::SyncItemPtr item = Item(false, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
  {
    S::KProcessWorkState state(mSession->mWork.mMutex);
    EXPECT_EQ(mSession->ProcessSyncFileRelock(state, item, nullptr), S::ZADAZAV_SYNC_SUCCESS);
  }
  // About 0.65 s; the bound allows for a loaded machine.
  EXPECT_LT(clock->Elapsed(), int64_t(10) * 1000000);
  EXPECT_EQ(TimeOf(slavePath), kMtime);
  EXPECT_EQ(RecordedTime(item), kMtime);
}

}  // namespace
