// The throughput throttle:
//   - without a period: the cost of one operation (GetOp, Start, Done) on one
//     thread, and operations per second with 10 threads on one throttle;
//   - with a period of 20m/s: the rate 4 threads achieve moving 60,000,000
//     bytes in 8192-byte operations, as a ratio to the configured rate, next
//     to the ratio curl --limit-rate achieves copying a file of the same
//     size in the same run (the "rate_ratio" counters).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KThrottle/blocking/KBlockingAPI.h"
#include "KThrottle/burstlimit/KThrottleBurstLimit.h"

namespace {

const uint64_t kRate = 20000000;
const int64_t kBytes = 60000000;

KThrottle::Ptr Throttle(const std::vector<std::string>& periods) {
  KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(8192, 0);
  if (config->ParsePeriods(periods, nullptr) == 2) std::abort();
  return KThrottleBurstLimit::Create(config, TIME_BIDIRECTIONAL, KBlockingAPIBoost::Create());
}

KThrottle::Ptr gFree;

void BM_PairNoPeriod(benchmark::State& state) {
  if (state.thread_index() == 0) gFree = Throttle({});
  for (auto _ : state) {
    KThrottleOp::Ptr op = gFree->GetOp(1);
    op->Start();
    op->Done();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PairNoPeriod)->Threads(1)->Threads(10)->UseRealTime();

void BM_RateWithPeriod(benchmark::State& state) {
  for (auto _ : state) {
    KThrottle::Ptr throttle = Throttle({"rate=20m,burst_rate=20m,burst_time=1s,start=00:00,end=00:00"});
    std::atomic<int64_t> remaining(kBytes);
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (;;) {
          const int64_t before = remaining.fetch_sub(8192);
          if (before <= 0) return;
          KThrottleOp::Ptr op = throttle->GetOp(static_cast<uint64_t>(std::min<int64_t>(8192, before)));
          op->Start();
          op->Done();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["rate_ratio"] = static_cast<double>(kBytes) / seconds / kRate;
  }
}
BENCHMARK(BM_RateWithPeriod)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlLimitRate(benchmark::State& state) {
  char dir[] = "/tmp/bench_throttle.XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  const std::string file = std::string(dir) + "/data";
  const std::string make = "head -c " + std::to_string(kBytes) + " /dev/zero > " + file;
  if (std::system(make.c_str()) != 0) state.SkipWithError("no data file");
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const std::string copy = "curl -s --limit-rate " + std::to_string(kRate) + " -o /dev/null file://" + file;
    if (std::system(copy.c_str()) != 0) state.SkipWithError("curl failed");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["rate_ratio"] = static_cast<double>(kBytes) / seconds / kRate;
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}
BENCHMARK(BM_CurlLimitRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
