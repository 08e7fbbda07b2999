// The job runner's process handling:
//   - launch latency, fork to successful exec, of a task process while the
//     daemon side holds 2,000 open descriptors (target: median under 20 ms),
//     against posix_spawn of the same program in the same process;
//   - stop latency of 20 running jobs, each with one child that runs until
//     killed, through the scheduler's synchronous stop (target: under 3 s),
//     against killing and reaping 20 plain children directly.
// After the runs the medians and the ratios are printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/jobrun/KChildLaunch.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"

extern char** environ;

namespace {

constexpr int kHeldDescriptors = 2000;
constexpr int kStopChildren = 20;
const char kProgram[] = "/bin/true";

std::vector<double> gLaunchMs, gSpawnMs, gStopMs, gKillMs;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct HeldDescriptors {
  HeldDescriptors() {
    struct rlimit limits = {};
    getrlimit(RLIMIT_NOFILE, &limits);
    if (limits.rlim_cur < kHeldDescriptors + 256) {
      limits.rlim_cur = std::min<rlim_t>(limits.rlim_max, kHeldDescriptors + 256);
      setrlimit(RLIMIT_NOFILE, &limits);
    }
    for (int i = 0; i < kHeldDescriptors; ++i) fds.push_back(open("/dev/null", O_RDONLY));
  }
  ~HeldDescriptors() {
    for (int fd : fds) close(fd);
  }
  std::vector<int> fds;
};

void BM_TaskLaunch(benchmark::State& state) {
  HeldDescriptors held;
  KUtilities::TaskParameters argv;
  argv.AddEntry(kProgram);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const KChildLaunch child = KChildLaunch::_Start(argv, nullptr, -1, -1);
    const double ms = MsSince(start);
    if (child.mPid <= 0 || child.mExecError != 0) state.SkipWithError("launch failed");
    waitpid(child.mPid, nullptr, 0);
    gLaunchMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_TaskLaunch)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

void BM_PosixSpawn(benchmark::State& state) {
  HeldDescriptors held;
  char* const args[] = {const_cast<char*>(kProgram), nullptr};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, args, environ) != 0) state.SkipWithError("spawn failed");
    const double ms = MsSince(start);
    waitpid(pid, nullptr, 0);
    gSpawnMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_PosixSpawn)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

// 20 jobs of one task each ("sleep 1000" through a shell that execs it, so
// the runner's own arguments are ignored), all running, then one synchronous
// stop of everything.
void BM_StopTwentyJobs(benchmark::State& state) {
  const bool quiet[KDebugLevelCount] = {false, false, false};
  KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
  KCommandProcessor::_Init(false);
  KConfigManager::_Set(JobRunner::kPauseKey, "1");
  for (auto _ : state) {
    auto scheduler = std::make_shared<Kcheduler>(Kcheduler::Clock(), &JobRunner::_Make);
    for (int i = 0; i < kStopChildren; ++i) {
      const std::string hash = "job" + std::to_string(i);
      auto job = std::make_shared<Kchedule>(hash, hash, hash, "ts");
      Kchedule::PiecemealCommand command;
      command.Append("", "/bin/sh", false);
      command.Append("", "-c", false);
      command.Append("", "exec sleep 1000", false);
      job->AddTask("t", "t", "Task", "exe", command, {{"param", "line"}}, true);
      job->SetSchedule(Kchedule::kUrgencyUnscheduled, "");
      scheduler->AddSchedule(job, false);
      scheduler->ExecuteJobImmediately(hash, false, false);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every child started
    const auto start = std::chrono::steady_clock::now();
    scheduler->StopEverything(true);
    const double ms = MsSince(start);
    gStopMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_StopTwentyJobs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_KillTwentyChildren(benchmark::State& state) {
  char* const args[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("1000"), nullptr};
  for (auto _ : state) {
    std::vector<pid_t> pids(kStopChildren);
    for (auto& pid : pids) posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, args, environ);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    const double ms = MsSince(start);
    gKillMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_KillTwentyChildren)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double launch = Median(gLaunchMs), spawn = Median(gSpawnMs);
  const double stop = Median(gStopMs), killed = Median(gKillMs);
  std::printf("launch with %d descriptors held: median %.3f ms (target < 20), posix_spawn %.3f ms, ratio %.2f\n",
              kHeldDescriptors, launch, spawn, spawn > 0 ? launch / spawn : 0);
  std::printf("stop of %d running jobs: median %.1f ms (target < 3000), kill+wait of %d children %.1f ms, ratio %.1f\n",
              kStopChildren, stop, kStopChildren, killed, killed > 0 ? stop / killed : 0);
  return 0;
}
