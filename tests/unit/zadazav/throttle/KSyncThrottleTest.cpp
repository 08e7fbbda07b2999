// The run throttle: what each kind of work costs, amounts above one
// operation's maximum charged in pieces, counters after ThrottleNetwork, and
// the three throttles built from an engine configuration without periods.
#include <gtest/gtest.h>

#include "KThrottle/burstlimit/KThrottleBurstLimit.h"
#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/throttle/KSyncThrottle.h"

namespace {

// Records the cost of every operation of the throttle it wraps.
class RecordingThrottle : public KThrottle {
 public:
  explicit RecordingThrottle(uint64_t most)
      : mInner(KThrottleBurstLimit::Create(KThrottleBurstLimitConfig::_Create(most, 0), TIME_BIDIRECTIONAL,
                                           KBlockingAPIBoost::Create())) {}
  void Pause(bool paused) override { mInner->Pause(paused); }
  void RequestShutdown() override { mInner->RequestShutdown(); }
  uint64_t GetMaxOp() const override { return mInner->GetMaxOp(); }
  KThrottleOp::Ptr GetOp(uint64_t cost) override {
    costs.push_back(cost);
    return mInner->GetOp(cost);
  }
  void GetStats(KThrottleStats* stats) override { mInner->GetStats(stats); }

  std::vector<uint64_t> costs;

 private:
  KThrottle::Ptr mInner;
};

struct ThreeStats {
  KThrottleStats mNetwork, mDiskRead, mDiskWrite;
};

TEST(RunThrottle, CostsAndPieces) {
  auto network = std::make_shared<RecordingThrottle>(8192);
  auto read = std::make_shared<RecordingThrottle>(1);
  auto write = std::make_shared<RecordingThrottle>(10485760);
  KSyncThrottle throttle(network, read, write);

  throttle.StartDiskReadOp(0)->Done();
  throttle.StartDiskReadOp(1 << 20)->Done();
  EXPECT_EQ(read->costs, (std::vector<uint64_t>{1, 1}));

  KThrottleOp::Ptr held = throttle.StartDiskWriteOp(26214400);
  EXPECT_EQ(write->costs, (std::vector<uint64_t>{10485760, 10485760, 5242880}));
  ThreeStats stats;
  throttle.GetStats(&stats);
  // Only the last piece is still held, around the call it brackets.
  EXPECT_EQ(stats.mDiskWrite.mOpsStartRequested, 1);
  EXPECT_EQ(stats.mDiskWrite.mOpsRunning, 1);
  held->Done();
  throttle.StartDiskWriteOp(0)->Done();
  EXPECT_EQ(write->costs.back(), 0u);

  throttle.ThrottleNetwork(100000);
  EXPECT_EQ(network->costs.size(), 13u);
  EXPECT_EQ(network->costs.back(), 100000u - 12 * 8192);
  throttle.GetStats(&stats);
  EXPECT_EQ(stats.mNetwork.mOpsStartRequested, 0);
  EXPECT_EQ(stats.mNetwork.mOpsRunning, 0);
  EXPECT_EQ(stats.mDiskWrite.mOpsStartRequested, 0);
}

TEST(RunThrottle, BuiltFromAnEngineConfigurationWithoutPeriods) {
  KSyncConfig config;
  testsupport::ConfigureEngine(config, {"--buffer_size=64k"});
  std::shared_ptr<KSyncThrottle> throttle = KSyncThrottle::Create(config, KBlockingAPIBoost::Create());
  KThrottleOp::Ptr read = throttle->StartDiskReadOp(5);
  KThrottleOp::Ptr write = throttle->StartDiskWriteOp(200000);  // 64k pieces
  KThrottleOp::Ptr net = throttle->StartNetworkOp(10);
  ThreeStats stats;
  throttle->GetStats(&stats);
  for (const KThrottleStats* s : {&stats.mNetwork, &stats.mDiskRead, &stats.mDiskWrite}) {
    EXPECT_EQ(s->mOpsStartRequested, 1);
    EXPECT_EQ(s->mOpsRunning, 1);
  }
  read->Done();
  write->Done();
  net->Done();
  throttle->GetStats(&stats);
  EXPECT_EQ(stats.mDiskWrite.mOpsRunning, 0);
}

}  // namespace
