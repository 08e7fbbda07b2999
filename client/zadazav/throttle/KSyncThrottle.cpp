#include "zadazav/throttle/KSyncThrottle.h"

#include "KThrottle/burstlimit/KThrottleBurstLimit.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"

namespace {

KThrottle::Ptr Build(const KThrottleBurstLimitConfig::ConstPtr& config, const KBlockingAPI::Ptr& blocking) {
  if (!config) return KThrottle::Ptr();
  return KThrottleBurstLimit::Create(config, TIME_BIDIRECTIONAL, blocking);
}

}  // namespace

std::shared_ptr<KSyncThrottle> KSyncThrottle::Create(const KSyncConfig& config, KBlockingAPI::Ptr blocking) {
  return Create(config.GetThrottleNetworkConfig(), config.GetThrottleDiskReadIOPsConfig(),
                config.GetThrottleDiskWriteThroughputConfig(), std::move(blocking));
}

std::shared_ptr<KSyncThrottle> KSyncThrottle::Create(KThrottleBurstLimitConfig::ConstPtr network,
                                                     KThrottleBurstLimitConfig::ConstPtr diskRead,
                                                     KThrottleBurstLimitConfig::ConstPtr diskWrite,
                                                     KBlockingAPI::Ptr blocking) {
  return std::make_shared<KSyncThrottle>(Build(network, blocking), Build(diskRead, blocking),
                                         Build(diskWrite, blocking));
}

KSyncThrottle::KSyncThrottle(KThrottle::Ptr network, KThrottle::Ptr diskRead, KThrottle::Ptr diskWrite)
    : mNetwork(std::move(network)), mDiskRead(std::move(diskRead)), mDiskWrite(std::move(diskWrite)) {}

KSyncThrottle::~KSyncThrottle() {
  mDiskWrite.reset();
  mDiskRead.reset();
  mNetwork.reset();
}

KThrottleOp::Ptr KSyncThrottle::StartInPieces(KThrottle& throttle, uint64_t cost) {
  const uint64_t most = throttle.GetMaxOp();
  // A throttle whose largest operation is 0 units can only take empty ones.
  while (most > 0 && cost > most) {
    KThrottleOp::Ptr piece = throttle.GetOp(most);
    piece->Start();
    piece->Done();
    cost -= most;
  }
  KThrottleOp::Ptr op = throttle.GetOp(cost);
  op->Start();
  return op;
}

KThrottleOp::Ptr KSyncThrottle::StartNetworkOp(uint64_t bytes) {
  kassert(mNetwork);
  return StartInPieces(*mNetwork, bytes);
}

KThrottleOp::Ptr KSyncThrottle::StartDiskReadOp(uint64_t /*bytes*/) {
  kassert(mDiskRead);
  KThrottleOp::Ptr op = mDiskRead->GetOp(1);
  op->Start();
  return op;
}

KThrottleOp::Ptr KSyncThrottle::StartDiskWriteOp(uint64_t bytes) {
  kassert(mDiskWrite);
  return StartInPieces(*mDiskWrite, bytes);
}

void KSyncThrottle::ThrottleNetwork(uint64_t bytes) { StartNetworkOp(bytes)->Done(); }

void KSyncThrottle::GetStats(KThrottleStats* network, KThrottleStats* diskRead, KThrottleStats* diskWrite) const {
  kassert(mNetwork && mDiskRead && mDiskWrite);
  mNetwork->GetStats(network);
  mDiskRead->GetStats(diskRead);
  mDiskWrite->GetStats(diskWrite);
}
