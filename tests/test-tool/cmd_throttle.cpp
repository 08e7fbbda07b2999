// test-tool throttle: period parsing, occurrences, token buckets on a test
// clock, the burst-limit throttle on the real clock, and the run throttle.
//
//   throttle parse [--bytes B] [--ms M] TEXT...
//       ParsePeriods on a new configuration (largest operation B, default
//       8192; M ms of burst, default 0): result=, message=, one period= line
//       per listed period.
//   throttle next [--mode local|gmt] --at SECONDS TEXT...
//       period=I start=S end=E in_force=yes|no per occurrence (by end), next=I.
//   throttle buckets [--bytes B] [--mode M] [--idle SECONDS] [--cost C] --ops N TEXT...
//       One throttle on the test clock (from 2024-01-10 12:00:00 UTC); the
//       operations run one after another: op=I start_us=OFFSET.
//   throttle pump --threads T --bytes N [--op SIZE] TEXT...
//       T threads move N bytes through one throttle on the real clock:
//       seconds=S bytes=N ops=K fifo=yes|no.
//   throttle network BYTES -- ENGINE-ARGS...
//       The run throttle of that engine configuration charges BYTES of
//       network transfer: ops=K requested=R running=U.
//   throttle bench --threads T --ops N [TEXT...]
//       T threads each run N operations of cost 1: pairs_per_second=P.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "KThrottle/blocking/KBlockingAPI.h"
#include "KThrottle/blocking/KBlockingAPIFake.h"
#include "KThrottle/burstlimit/KThrottleBurstLimit.h"
#include "KThrottle/period/KThrottleBurstLimitConfig.h"
#include "TestTool.h"
#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/throttle/KSyncThrottle.h"

namespace {

const char kUsage[] =
    "throttle parse [--bytes B] [--ms M] TEXT...\n"
    "  | next [--mode local|gmt] --at SECONDS TEXT...\n"
    "  | buckets [--bytes B] [--mode local|gmt] [--idle SECONDS] [--cost C] --ops N TEXT...\n"
    "  | pump --threads T --bytes N [--op SIZE] TEXT...\n"
    "  | network BYTES -- ENGINE-ARGS...\n"
    "  | bench --threads T --ops N [TEXT...]";

// Options of the form --name VALUE before the texts.
struct Options {
  std::map<std::string, std::string> values;
  std::vector<std::string> texts;

  bool Read(const testtool::Args& args, size_t from, const std::vector<std::string>& names) {
    size_t i = from;
    for (; i < args.size() && args[i].compare(0, 2, "--") == 0; i += 2) {
      const std::string name = args[i].substr(2);
      bool known = false;
      for (const std::string& n : names) known = known || n == name;
      if (!known || i + 1 >= args.size()) return false;
      values[name] = args[i + 1];
    }
    texts.assign(args.begin() + static_cast<long>(i), args.end());
    return true;
  }
  uint64_t Number(const std::string& name, uint64_t fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : std::strtoull(it->second.c_str(), nullptr, 0);
  }
  bool Has(const std::string& name) const { return values.count(name) != 0; }
  KThrottleTimeMode Mode() const {
    auto it = values.find("mode");
    return it != values.end() && it->second == "gmt" ? TIME_MODE_GMT : TIME_MODE_LOCAL;
  }
};

// A configuration from the texts; prints the message and returns empty when
// a text is refused.
KThrottleBurstLimitConfig::Ptr Configure(const Options& o, uint64_t bytes) {
  KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(bytes, o.Number("ms", 0));
  config->SetTimeMode(o.Mode());
  std::string message;
  if (config->ParsePeriods(o.texts, &message) == 2) {
    std::cout << "message=" << message << "\n";
    return KThrottleBurstLimitConfig::Ptr();
  }
  return config;
}

int Parse(const testtool::Args& args) {
  Options o;
  if (!o.Read(args, 1, {"bytes", "ms"})) return testtool::Usage(kUsage);
  KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(o.Number("bytes", 8192), o.Number("ms", 0));
  std::string message;
  const int result = config->ParsePeriods(o.texts, &message);
  std::cout << "result=" << result << "\nmessage=" << message << "\n";
  for (const KThrottlePeriodSpec& period : config->GetPeriods()) std::cout << "period=" << period << "\n";
  return 0;
}

int Next(const testtool::Args& args) {
  Options o;
  if (!o.Read(args, 1, {"mode", "at"}) || !o.Has("at")) return testtool::Usage(kUsage);
  KThrottleBurstLimitConfig::Ptr config = Configure(o, 8192);
  if (!config) return 1;
  const int64_t at = std::strtoll(o.values["at"].c_str(), nullptr, 0);
  const auto occurrences = config->GetNextPeriods(at);
  for (const auto& entry : *occurrences) {
    const KThrottlePeriodApply& apply = *entry.second;
    std::cout << "period=" << apply.GetPosition() << " start=" << apply.GetStartSeconds()
              << " end=" << apply.GetEndSeconds() << " in_force=" << (apply.GetStartSeconds() <= at ? "yes" : "no")
              << "\n";
  }
  KThrottlePeriodApply::Ptr next = config->GetNextPeriod(at);
  if (next) std::cout << "next=" << next->GetPosition() << "\n";
  return 0;
}

int Buckets(const testtool::Args& args) {
  Options o;
  if (!o.Read(args, 1, {"bytes", "mode", "idle", "cost", "ops"}) || !o.Has("ops")) return testtool::Usage(kUsage);
  const uint64_t bytes = o.Number("bytes", 8192);
  KThrottleBurstLimitConfig::Ptr config = Configure(o, bytes);
  if (!config) return 1;
  const KThrottleInstant origin(boost::gregorian::date(2024, 1, 10), boost::posix_time::hours(12));
  auto clock = std::make_shared<KBlockingAPIFake>(origin);
  KThrottle::Ptr throttle = KThrottleBurstLimit::Create(config, TIME_BIDIRECTIONAL, clock);
  clock->Advance(boost::posix_time::seconds(static_cast<long>(o.Number("idle", 0))));
  const uint64_t cost = o.Number("cost", bytes);
  for (uint64_t i = 0; i < o.Number("ops", 0); ++i) {
    KThrottleOp::Ptr op = throttle->GetOp(cost);
    op->Start();
    std::cout << "op=" << i << " start_us=" << (clock->GetTime() - origin).total_microseconds() << "\n";
    op->Done();
  }
  return 0;
}

int Pump(const testtool::Args& args) {
  Options o;
  if (!o.Read(args, 1, {"threads", "bytes", "op"}) || !o.Has("threads") || !o.Has("bytes"))
    return testtool::Usage(kUsage);
  const uint64_t opSize = o.Number("op", 8192);
  KThrottleBurstLimitConfig::Ptr config = Configure(o, opSize);
  if (!config) return 1;
  KThrottle::Ptr throttle = KThrottleBurstLimit::Create(config, TIME_BIDIRECTIONAL, KBlockingAPIBoost::Create());
  std::atomic<int64_t> remaining(static_cast<int64_t>(o.Number("bytes", 0)));
  std::mutex mutex;
  std::vector<std::shared_ptr<KThrottleBurstLimitOp>> ops;
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < o.Number("threads", 1); ++t) {
    threads.emplace_back([&] {
      for (;;) {
        const int64_t before = remaining.fetch_sub(static_cast<int64_t>(opSize));
        if (before <= 0) return;
        const uint64_t cost = std::min<uint64_t>(opSize, static_cast<uint64_t>(before));
        KThrottleOp::Ptr op = throttle->GetOp(cost);
        op->Start();
        op->Done();
        std::lock_guard<std::mutex> guard(mutex);
        ops.push_back(std::dynamic_pointer_cast<KThrottleBurstLimitOp>(op));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  bool fifo = true;
  for (const auto& op : ops) fifo = fifo && op->GetRequestOrder() == op->GetRunOrder();
  std::cout << "seconds=" << seconds << " bytes=" << o.Number("bytes", 0) << " ops=" << ops.size()
            << " fifo=" << (fifo ? "yes" : "no") << "\n";
  return 0;
}

// Counts the operations handed out by the throttle it wraps.
class CountingThrottle : public KThrottle {
 public:
  explicit CountingThrottle(KThrottle::Ptr inner) : mInner(std::move(inner)) {}
  void Pause(bool paused) override { mInner->Pause(paused); }
  void RequestShutdown() override { mInner->RequestShutdown(); }
  uint64_t GetMaxOp() const override { return mInner->GetMaxOp(); }
  KThrottleOp::Ptr GetOp(uint64_t cost) override {
    ++mOps;
    return mInner->GetOp(cost);
  }
  void GetStats(KThrottleStats* stats) override { mInner->GetStats(stats); }
  int Ops() const { return mOps; }

 private:
  KThrottle::Ptr mInner;
  int mOps = 0;
};

int Network(const testtool::Args& args) {
  if (args.size() < 3 || args[2] != "--") return testtool::Usage(kUsage);
  KSyncConfig config;
  const KConfigResult result = testsupport::ConfigureEngine(config, testtool::Args(args.begin() + 3, args.end()));
  if (result.GetResultValue() == KConfigResult::kError) {
    std::cout << "error=" << result.GetArgument() << ": " << result.GetReason() << "\n";
    return 26;
  }
  KBlockingAPI::Ptr clock = KBlockingAPIBoost::Create();
  auto network = std::make_shared<CountingThrottle>(
      KThrottleBurstLimit::Create(config.GetThrottleNetworkConfig(), TIME_BIDIRECTIONAL, clock));
  KSyncThrottle throttle(network,
                         KThrottleBurstLimit::Create(config.GetThrottleDiskReadIOPsConfig(), TIME_BIDIRECTIONAL, clock),
                         KThrottleBurstLimit::Create(config.GetThrottleDiskWriteThroughputConfig(),
                                                     TIME_BIDIRECTIONAL, clock));
  throttle.ThrottleNetwork(std::strtoull(args[1].c_str(), nullptr, 0));
  KThrottleStats net, read, write;
  throttle.GetStats(&net, &read, &write);
  std::cout << "ops=" << network->Ops() << " requested=" << net.mOpsStartRequested << " running=" << net.mOpsRunning
            << "\n";
  return 0;
}

int Bench(const testtool::Args& args) {
  Options o;
  if (!o.Read(args, 1, {"threads", "ops"}) || !o.Has("threads") || !o.Has("ops")) return testtool::Usage(kUsage);
  KThrottleBurstLimitConfig::Ptr config = Configure(o, 8192);
  if (!config) return 1;
  KThrottle::Ptr throttle = KThrottleBurstLimit::Create(config, TIME_BIDIRECTIONAL, KBlockingAPIBoost::Create());
  const uint64_t perThread = o.Number("ops", 0), count = o.Number("threads", 1);
  std::atomic<bool> go(false);
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < count; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (uint64_t i = 0; i < perThread; ++i) {
        KThrottleOp::Ptr op = throttle->GetOp(1);
        op->Start();
        op->Done();
      }
    });
  }
  const auto begin = std::chrono::steady_clock::now();
  go.store(true);
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::cout << "pairs_per_second=" << static_cast<uint64_t>(static_cast<double>(perThread * count) / seconds) << "\n";
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(throttle, kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  if (args[0] == "parse") return Parse(args);
  if (args[0] == "next") return Next(args);
  if (args[0] == "buckets") return Buckets(args);
  if (args[0] == "pump") return Pump(args);
  if (args[0] == "network") return Network(args);
  if (args[0] == "bench") return Bench(args);
  return testtool::Usage(kUsage);
}
