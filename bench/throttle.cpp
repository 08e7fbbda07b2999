// The throughput throttle:
//   - without a period: the cost of one operation (GetOp, Start, Done) on one
//     thread, and operations per second with 10 threads on one throttle;
//   - with a period of 20m/s: the rate 4 threads achieve moving 60,000,000
//     bytes in 8192-byte operations, as a ratio to the configured rate, with
//     no initial burst time and with 100 ms of it (the network throttle's
//     open-loop time), next to the ratio curl --limit-rate achieves fetching
//     a file of the same size over loopback HTTP (python3 -m http.server) in
//     the same run (the "rate_ratio" counters).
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

KThrottle::Ptr Throttle(const std::vector<std::string>& periods, uint64_t ms = 0) {
  KThrottleBurstLimitConfig::Ptr config = KThrottleBurstLimitConfig::_Create(8192, ms);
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
    KThrottle::Ptr throttle =
        Throttle({"rate=20m,burst_rate=20m,burst_time=1s,start=00:00,end=00:00"}, static_cast<uint64_t>(state.range(0)));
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
BENCHMARK(BM_RateWithPeriod)->Arg(0)->Arg(100)->ArgNames({"burst_ms"})->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlLimitRate(benchmark::State& state) {
  char dir[] = "/tmp/bench_throttle.XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  const std::string root(dir);
  const std::string make = "head -c " + std::to_string(kBytes) + " /dev/zero > " + root + "/data";
  if (std::system(make.c_str()) != 0) state.SkipWithError("no data file");
  // A loopback HTTP server on a free port, started for this measurement.
  const std::string serve = "cd " + root +
                            " && python3 -c 'import http.server,socketserver,sys\n"
                            "s=socketserver.TCPServer((\"127.0.0.1\",0),http.server.SimpleHTTPRequestHandler)\n"
                            "open(\"port\",\"w\").write(str(s.server_address[1]))\n"
                            "s.serve_forever()' >/dev/null 2>&1 & echo $! > " + root + "/pid";
  if (std::system(serve.c_str()) != 0) state.SkipWithError("no server");
  std::string port;
  for (int i = 0; i < 100 && port.empty(); ++i) {
    usleep(50000);
    if (FILE* f = std::fopen((root + "/port").c_str(), "r")) {
      char buffer[16] = {0};
      if (std::fgets(buffer, sizeof buffer, f)) port = buffer;
      std::fclose(f);
    }
  }
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const std::string copy = "curl -s --limit-rate " + std::to_string(kRate) + " -o /dev/null http://127.0.0.1:" +
                             port + "/data";
    if (port.empty() || std::system(copy.c_str()) != 0) state.SkipWithError("curl failed");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["rate_ratio"] = static_cast<double>(kBytes) / seconds / kRate;
  }
  std::system(("kill $(cat '" + root + "/pid'); rm -rf '" + root + "'").c_str());
}
BENCHMARK(BM_CurlLimitRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
