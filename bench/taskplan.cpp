// The job task plan: building the plan of a sync job with 200 task nodes,
// each with a cache directory of its own (target < 100 ms, the cache work
// included):
//   - BM_PlanFreshCaches: every build finds its 200 cache directories
//     missing and makes them (the first load of a new job);
//   - BM_PlanKnownCaches: the directories exist (every later load).
// The cache work is set against the real tool: mkdir -p making the same
// 200 directories in one process, in the same run, with the ratio printed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "platform/dirs/KDirectories.h"

namespace {

const int kTasks = 200;

std::string ScratchRoot() {
  static std::string root = [] {
    char pattern[] = "/tmp/bench_taskplan.XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return root;
}

// A sync job of kTasks data tasks below `base`, with filters, throttles and
// a storage destination.
std::unique_ptr<KNode> MakeJob(const std::string& base) {
  auto job = std::make_unique<KNode>("J200");
  job->mType = "job";
  job->mScalarValues = {{"type", "sync"},
                        {"host", "dav.example"},
                        {"user", "ann"},
                        {"pass", "pw"},
                        {"dst_prefix", "/vault"},
                        {"threads", "4"},
                        {"disk_throttle_rate", "10m"},
                        {"pre_job_script", "pre.sh"},
                        {"post_job_script", "post.sh"}};
  for (int i = 0; i < kTasks; ++i) {
    const std::string id = "t" + std::to_string(i);
    auto* task = new KNode(id);
    task->mType = "tasks";
    task->mScalarValues = {{"path", "/data/" + id},
                           {"order", std::to_string(i)},
                           {"task_type", "datasource"},
                           {"host", "vault" + std::to_string(i % 4) + ".dav.example"},
                           {"cache_location", base + "/" + id},
                           {"deletion_policy", "delete"}};
    auto* exclude = new KNode("ex");
    exclude->mType = "src_exclude";
    exclude->mScalarValues = {{"file", "*.tmp"}, {"path", "/data/" + id + "/skip"}};
    task->AddChild("ex", exclude);
    job->AddChild(id, task);
  }
  return job;
}

size_t PlanOnce(const KNode& job) {
  KTaskDefinition plan;
  plan.mId = job.mId;
  plan.Deserialize(job);
  return plan.mChildren.mTasks.size();
}

void Quiet() {
  const bool quiet[KDebugLevelCount] = {false, false, false};
  KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
  KConfigManager::_Set("mode", "sync");
}

void BM_PlanFreshCaches(benchmark::State& state) {
  Quiet();
  int round = 0;
  size_t tasks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto job = MakeJob(ScratchRoot() + "/fresh" + std::to_string(round++));
    state.ResumeTiming();
    tasks = PlanOnce(*job);
  }
  state.SetLabel(std::to_string(kTasks) + " task nodes, " + std::to_string(tasks) + " definitions");
}
BENCHMARK(BM_PlanFreshCaches)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PlanKnownCaches(benchmark::State& state) {
  Quiet();
  auto job = MakeJob(ScratchRoot() + "/known");
  PlanOnce(*job);
  for (auto _ : state) benchmark::DoNotOptimize(PlanOnce(*job));
  state.SetLabel(std::to_string(kTasks) + " task nodes");
}
BENCHMARK(BM_PlanKnownCaches)->Unit(benchmark::kMillisecond);

// Milliseconds of one plan build with fresh caches, and of mkdir -p making
// the same directories (one process, start included).
double PlanMs(const std::string& base) {
  auto job = MakeJob(base);
  const auto begin = std::chrono::steady_clock::now();
  PlanOnce(*job);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

double MkdirMs(const std::string& base) {
  std::string command = "mkdir -p";
  for (int i = 0; i < kTasks; ++i) command += " '" + base + "/t" + std::to_string(i) + "/TovriHarbor/cache'";
  const auto begin = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Quiet();
  const double plan = PlanMs(ScratchRoot() + "/compare-plan");
  const double tool = MkdirMs(ScratchRoot() + "/compare-mkdir");
  std::printf("plan of %d task nodes with fresh caches: %.1f ms (target < 100 ms)", kTasks, plan);
  if (tool > 0)
    std::printf("; mkdir -p of the same %d cache directories: %.1f ms, ratio %.2f\n", kTasks, tool, plan / tool);
  else
    std::printf(" (mkdir failed)\n");
  const std::string cleanup = "rm -rf '" + ScratchRoot() + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
