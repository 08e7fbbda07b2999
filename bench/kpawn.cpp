// The child-output pump:
//   - line throughput of 40-byte lines that `cat` writes into the pump of a
//     handler that does nothing with them (target: 100 MB/s or more), against
//     the real tool reading the same lines through a pipe (`cat | wc -l`);
//   - the latency of a quiescing after the child has exited (target: under
//     50 ms);
//   - the CPU an idle pump uses while its child is silent (target: about 0).
// After the runs the throughput ratio pump / wc is printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "KCommandFramework/kpawn/KpawnHandler.h"
#include "KCommandFramework/kpawn/KpawnIo.h"

extern char** environ;

namespace {

constexpr int64_t kFileSize = int64_t(128) << 20;
constexpr int kLineBytes = 40;
const char kHandler[] = "noop";

double gPumpMBs = 0;
double gWcMBs = 0;

class NoopHandler : public KpawnHandler<char> {
 public:
  NoopHandler() : KpawnHandler<char>(kHandlerBufferLimit) {}
  std::unique_ptr<KpawnHandlerBase> clone() const override { return std::make_unique<NoopHandler>(*this); }
  void HandleLineData(bool, const std::string& line) override { benchmark::DoNotOptimize(line.data()); }
};

// 128 MiB of 40-byte numbered lines in /tmp, removed at exit; and the registry.
struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/bench_kpawn.XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) std::abort();
    path = pattern;
    std::string chunk;
    for (int64_t line = 0; line * kLineBytes < kFileSize; ++line) {
      char text[kLineBytes + 1];
      std::snprintf(text, sizeof text, "line %033lld\n", static_cast<long long>(line));
      chunk.append(text, kLineBytes);
      if (chunk.size() >= (1 << 20)) {
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
        chunk.clear();
      }
    }
    if (!chunk.empty() && ::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
    ::close(fd);
    KpawnIo::_ActivateSingleton();
    KpawnIo::_RegisterHandler(kHandler, std::make_unique<NoopHandler>());
  }
  ~Fixture() {
    KpawnIo::_DeactivateSingleton();
    ::unlink(path.c_str());
  }
  std::string path;
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

// Activates the handler under "bench", runs argv with its output going to
// it, and waits for the child; the caller quiesces.
void RunChild(const char* const argv[]) {
  int in, out, err;
  KpawnIo::_ActivateHandler(kHandler, "bench", 1, "", "", "", in, out, err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  KpawnIo::_ChildStarted("bench");
  int status;
  ::waitpid(pid, &status, 0);
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PumpLines40(benchmark::State& state) {
  const std::string& path = Data().path;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const char* const argv[] = {"cat", path.c_str(), nullptr};
    RunChild(argv);
    KpawnIo::_QuiesceHandler("bench");
    seconds += Seconds(start);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  gPumpMBs = static_cast<double>(state.iterations() * kFileSize) / 1e6 / seconds;
}
BENCHMARK(BM_PumpLines40)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CatWcLines40(benchmark::State& state) {
  const std::string command = "cat '" + Data().path + "' | wc -l >/dev/null";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat | wc failed");
    seconds += Seconds(start);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  gWcMBs = static_cast<double>(state.iterations() * kFileSize) / 1e6 / seconds;
}
BENCHMARK(BM_CatWcLines40)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// From the call of _QuiesceHandler to its return, the child having exited.
void BM_QuiesceAfterExit(benchmark::State& state) {
  Data();
  for (auto _ : state) {
    state.PauseTiming();
    const char* const argv[] = {"echo", "done", nullptr};
    RunChild(argv);
    state.ResumeTiming();
    KpawnIo::_QuiesceHandler("bench");
  }
}
BENCHMARK(BM_QuiesceAfterExit)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// The process's CPU time per second while this thread sleeps, with one pump
// waiting for a silent child (the handler keeps the child's ends, so no end
// of file comes) and, as the reference, without one.
double CpuMsPerSecondAsleep() {
  timespec before, after;
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  return ((after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6) / 2;
}

void BM_IdlePumpCpu(benchmark::State& state) {
  Data();
  for (auto _ : state) {
    state.counters["cpu_ms_per_s_without"] = CpuMsPerSecondAsleep();
    int in, out, err;
    KpawnIo::_ActivateHandler(kHandler, "idle", 1, "", "", "", in, out, err);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the thread has started
    state.counters["cpu_ms_per_s_pump"] = CpuMsPerSecondAsleep();
    KpawnIo::_QuiesceHandler("idle");
  }
}
BENCHMARK(BM_IdlePumpCpu)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gPumpMBs > 0 && gWcMBs > 0)
    std::printf("40-byte lines: pump %.0f MB/s, cat | wc -l %.0f MB/s, ratio pump/wc %.2f\n", gPumpMBs, gWcMBs,
                gPumpMBs / gWcMBs);
  return 0;
}
