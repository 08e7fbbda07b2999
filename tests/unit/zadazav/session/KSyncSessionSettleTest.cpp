// The file step's copy of a master written within the last second: trusted
// once that second is over and the master still shows what it showed; the
// slave keeps a time one second earlier, which makes the next run compare
// it again, while it is not (the master written again at the same size in
// that second, a store of whole seconds, a time ahead of the clock).  The
// run's clock is a test clock; the master is written again while the step
// waits for the second to end.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KThrottle/blocking/KBlockingAPIFake.h"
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

TEST_F(CopyPathTest, ACopyInTheSecondOfItsMasterIsTrustedOnceTheSecondIsOver) {
  const std::string first = MasterBytes(65536);
  std::string rewritten = first;
  rewritten[1000] ^= 1;
  struct Case {
    const char* name;
    int64_t nowMicros;     // the clock when the copy ends
    bool rewrite;          // the master is written again, at the same size, while the step waits
    bool wholeSeconds;     // the master's store keeps no fraction of a second
    int sleeps;
    int64_t slaveTime;     // on the slave and in its record
  };
  const int64_t kSecond = 1000000;
  const std::vector<Case> cases = {
      {"a master of an earlier second", (kMtime + 5) * kSecond, false, false, 0, kMtime},
      {"left alone in its second", kMtime * kSecond + 400000, false, false, 1, kMtime},
      {"written again in its second", kMtime * kSecond + 400000, true, false, 1, kMtime - 1},
      {"a store of whole seconds", kMtime * kSecond + 400000, false, true, 0, kMtime - 1},
      {"an hour ahead of the clock", (kMtime - 3600) * kSecond, false, false, 0, kMtime - 1},
      {"years ahead: a time set", (kMtime - 400 * 86400) * kSecond, false, false, 0, kMtime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup({});
    mSession->InstallItemSteps();
    const std::string masterPath = mDir.Path() + "/m/f", slavePath = mDir.Path() + "/s/f";
    ASSERT_TRUE(testsupport::WriteFile(masterPath, first));
    ASSERT_TRUE(SetTime(masterPath, kMtime, kNanos));
    unlink(slavePath.c_str());
    auto clock = std::make_shared<HookClock>(c.nowMicros, [&] {
      if (!c.rewrite) return;
      EXPECT_TRUE(testsupport::WriteFile(masterPath, rewritten));
      EXPECT_TRUE(SetTime(masterPath, kMtime, kNanos + 500000000));
    });
    mSession->mBlockingAPI = clock;
    S::SyncItemPtr item = Item(false, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    if (c.wholeSeconds) {
      const SyncObjectInfo::Ptr& master = item->GetMasterInfo();
      struct stat st;
      master->GetProperties()->GetStructStat(&st);
      st.st_mtim.tv_nsec = st.st_ctim.tv_nsec = 0;
      master->GetProperties()->SetStructStat(st);
    }
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      EXPECT_EQ(mSession->ProcessSyncFileRelock(state, item, nullptr), S::ZADAZAV_SYNC_SUCCESS);
    }
    EXPECT_EQ(clock->GetSleepCount(), c.sleeps);
    std::string slave;
    ASSERT_TRUE(testsupport::ReadFile(slavePath, slave));
    EXPECT_TRUE(slave == first);
    EXPECT_EQ(TimeOf(slavePath), c.slaveTime);
    EXPECT_EQ(RecordedTime(item), c.slaveTime);
    if (!c.rewrite) continue;

    // The next run finds the times differ and copies the version written last.
    mSession->mBlockingAPI = std::make_shared<HookClock>((kMtime + 60) * kSecond, nullptr);
    S::SyncItemPtr next = Item(true, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    {
      S::KProcessWorkState state(mSession->mWork.mMutex);
      EXPECT_EQ(mSession->ProcessSyncFileRelock(state, next, nullptr), S::ZADAZAV_SYNC_SUCCESS);
    }
    ASSERT_TRUE(testsupport::ReadFile(slavePath, slave));
    EXPECT_TRUE(slave == rewritten);
    EXPECT_EQ(TimeOf(slavePath), kMtime);
  }
}

}  // namespace
