// STAND-INS, to be replaced when their subsystems land.
//
// The engine configuration fills or parses values whose types belong to other
// subsystems that are not in the tree yet: the filter layer configuration
// (KFilterOpsConfig), the
// burst-limit throttle configuration (KThrottleBurstLimitConfig) and the
// WebDAV transfer size (KWebDavOpSysInfo).  Each stand-in here has the
// interface the configuration uses and only as much behaviour as it needs.
// They live in their own namespace so they can never collide with the real
// classes at link time; the aliases at the end are what the rest of the
// configuration code names.  When a real class lands, delete its stand-in and
// its alias and include the real header instead.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>


namespace ksyncconfig_standin {

// Filter layer configuration (complete: it is small).
class KFilterOpsConfig {
 public:
  // Lower-cases the layer text, reads key=value items; a length that is
  // not a number throws std::invalid_argument.
  bool Parse(const std::string& spec);
  bool IsValid() const { return mMode != -1; }
  std::string ToString() const;

  int32_t mMode = -1;
  int64_t mHeaderLength = 0;
  int64_t mFooterLength = 0;
  std::string mHeaderContents;
  std::string mFooterContents;
  uint32_t mVhdxBlockSize = 33554432;
};

enum KThrottleTimeMode : int32_t { kThrottleTimeModeNone = 0, kThrottleTimeModeLocal = 1, kThrottleTimeModeGmt = 2 };

// Burst-limit throttle configuration: checks each period's items and
// completeness and raises a short burst time; it does not read the start and
// end times or look for overlapping periods.
class KThrottleBurstLimitConfig {
 public:
  struct Period {
    uint64_t rate = 0, burstRate = 0, burstTimeMs = 0;
    std::string start, end, text;
  };
  static std::shared_ptr<KThrottleBurstLimitConfig> _Create(uint64_t maxInitialBurst, uint64_t maxInitialBurstMs);
  void SetTimeMode(KThrottleTimeMode mode) {
    if (mode != kThrottleTimeModeNone) mTimeMode = mode;
  }
  static bool _ParseTimeMode(const std::string& text, KThrottleTimeMode& mode, std::string& error);
  static std::string _TimeModeUsage() { return "gmt or local"; }
  // 0 all added, 1 some burst time raised, 2 a period refused (parsing stops there).
  int ParsePeriods(const std::vector<std::string>& periods, std::string* error);

  uint64_t GetMaxInitialBurstBytes() const { return mMaxInitialBurst; }
  uint64_t GetMaxInitialBurstMs() const { return mMaxInitialBurstMs; }
  KThrottleTimeMode GetTimeMode() const { return mTimeMode; }
  const std::vector<Period>& GetPeriods() const { return mPeriods; }

 private:
  uint64_t mMaxInitialBurst = 0;
  uint64_t mMaxInitialBurstMs = 0;
  KThrottleTimeMode mTimeMode = kThrottleTimeModeGmt;
  std::vector<Period> mPeriods;
};

struct KWebDavOpSysInfo {
  static uint32_t _GetMaxNetworkTransfer() { return 8192; }
};

}  // namespace ksyncconfig_standin

using KFilterOpsConfig = ksyncconfig_standin::KFilterOpsConfig;
using KThrottleTimeMode = ksyncconfig_standin::KThrottleTimeMode;
using KThrottleBurstLimitConfig = ksyncconfig_standin::KThrottleBurstLimitConfig;
using KWebDavOpSysInfo = ksyncconfig_standin::KWebDavOpSysInfo;

