// The job manager's costs:
//   - "SyncNow" to engine start: a configured job requested through the
//     command processor, reloaded by the scheduler's audit and started by the
//     job runner, until its engine (a script that records its start) runs
//     (target: median under 2 s), against starting that script directly;
//   - "TaskState" handling of a task's start and end while "Stats" holds
//     2,000 stored task records (target: under 50 ms per task end), against
//     writing the same group file's bytes once with write and rename;
//   - a configuration change with 100 jobs of 20 tasks each (target: under
//     1 s), against building the same 100 task plans alone.
// After the runs the medians and the ratios are printed.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "platform/dirs/KDirectories.h"

namespace {

std::vector<double> gSyncNowMs, gSpawnMs, gTaskEndMs, gWriteMs, gConfigMs, gPlanMs;
std::string gHome;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A scratch home with the application folder "app" whose engine records
// its start in "marker"; the dictionaries and scripts are the build's. The
// application folder is read once per process, so the benchmark starts
// itself again with KAPPDIR set.
void SetUpHome(char** argv) {
  if (const char* home = std::getenv("BENCH_JOBMANAGER_HOME")) {
    gHome = home;
  } else {
    char pattern[] = "/tmp/bench_jobmanager.XXXXXX";
    gHome = mkdtemp(pattern);
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string bin = std::string(self, length > 0 ? length : 0);
    const std::string binDir = bin.substr(0, bin.rfind('/'));
    mkdir((gHome + "/app").c_str(), 0700);
    symlink((binDir + "/config").c_str(), (gHome + "/app/config").c_str());
    symlink((binDir + "/scripts").c_str(), (gHome + "/app/scripts").c_str());
    setenv("KAPPDIR", (gHome + "/app").c_str(), 1);
    setenv("BENCH_JOBMANAGER_HOME", gHome.c_str(), 1);
    execv(bin.c_str(), argv);
    std::perror("execv");
    std::exit(1);
  }
  KUtilities::SetPrivateDirectory("", gHome);
  KUtilities::SetPrivateDirectory("TovriHarbor", gHome);
  std::ofstream engine(gHome + "/app/TovriHarbor_Sync");
  engine << "#!/bin/sh\n: > " << gHome << "/marker\n";
  engine.close();
  chmod((gHome + "/app/TovriHarbor_Sync").c_str(), 0700);
  KConfigManager::_Set("mode", "sync");
  KConfigManager::_Set("sync_logs", "false");
}

KNode* JobNode(const std::string& id, int tasks) {
  KNode* job = new KNode(id);
  job->mType = "job";
  job->mScalarValues = {{"type", "sync"}, {"name", id}};
  for (int t = 0; t < tasks; ++t) {
    const std::string tid = id + "_t" + std::to_string(t);
    KNode* task = new KNode(tid);
    task->mType = "tasks";
    task->mScalarValues = {{"path", gHome + "/src/" + tid},
                           {"dst_path", gHome + "/dst/" + tid},
                           {"task_type", "datasource"},
                           {"cache_location", gHome + "/cache"}};
    job->AddChild(tid, task);
  }
  KNode* schedule = new KNode("");
  schedule->mType = "schedule";
  schedule->mScalarValues = {{"starttime", "03:17"}, {"interval", "0"}};
  job->AddChild("when", schedule);
  return job;
}

void BM_SyncNowToEngineStart(benchmark::State& state) {
  KConfigManager::_ResetNodes("job");
  KConfigManager::_AddNodes({{"job", JobNode("J", 1)}});
  KCommandProcessor::_Init(true);
  KCommandProcessor::_RegisterCommandModule(new KJobManager(), true);
  Kcheduler::_SetRunnerFactory(&JobRunner::_Make);
  Kcheduler::_Start();
  KCommandProcessor::_Process(std::string("ConfigReady"));
  const std::string marker = gHome + "/marker";
  for (auto _ : state) {
    std::remove(marker.c_str());
    // The scheduler counts an ended run until its next pass: wait for it.
    while (Kcheduler::_JobIsRunning(0)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    KCommandProcessor::_Process(std::string("SyncNow"));
    while (access(marker.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double ms = MsSince(start);
    gSyncNowMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
    while (Kcheduler::_JobIsRunning(0)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Kcheduler::_Stop(true);
  KCommandProcessor::_Destroy();
}
BENCHMARK(BM_SyncNowToEngineStart)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_EngineScriptDirectly(benchmark::State& state) {
  const std::string engine = gHome + "/app/TovriHarbor_Sync";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(engine.c_str()) != 0) state.SkipWithError("engine script failed");
    const double ms = MsSince(start);
    gSpawnMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_EngineScriptDirectly)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

void BM_TaskEndWith2000Records(benchmark::State& state) {
  delete KJobManager::_GetInstance();
  KJobManager* manager = KJobManager::_GetInstance();
  for (int i = 0; i < 2000; ++i) {
    KTask record("r", "exe", "stored" + std::to_string(i));
    record.mStatus.mStats = {{"title", "Processed", kStatString}, {"Files", std::to_string(i), kStatCount}};
    KConfigManager::_AddNode(KTask::kTaskStatusType, record);
    record.mKeepRecord = true;
  }
  auto job = std::make_shared<KTask>("J", "job", "J_1");
  job->mChildren.push_back(std::make_shared<KTask>("A", "exe", "hA"));
  manager->Enter(job);
  auto notice = [&](int taskState, int ts) {
    KCommandObject command("TaskState");
    command.mData = {{"job_hashid", "J_1"}, {"task_hashid", "hA"},
                     {"task_session", "5"}, {"state", std::to_string(taskState)},
                     {"error", "0"},        {"ts", std::to_string(ts)}};
    manager->Process(command);
  };
  int ts = 1;
  for (auto _ : state) {
    notice(1, ts++);
    const auto start = std::chrono::steady_clock::now();
    notice(2, ts++);
    const double ms = MsSince(start);
    gTaskEndMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  // The floor: the group file's bytes written once, then renamed.
  std::ifstream in(gHome + "/Stats_task_status.yaml");
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str(), path = gHome + "/floor.yaml";
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::ofstream out(path + ".tmp");
    out << text;
    out.close();
    std::rename((path + ".tmp").c_str(), path.c_str());
    gWriteMs.push_back(MsSince(start));
  }
  delete KJobManager::_GetInstance();
  KConfigManager::_ResetNodes(KTask::kTaskStatusType);
}
BENCHMARK(BM_TaskEndWith2000Records)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

void BM_ConfigChange100Jobs(benchmark::State& state) {
  KConfigManager::_ResetNodes("job");
  KConfigManager::NodesByType nodes;
  for (int j = 0; j < 100; ++j) nodes.emplace("job", JobNode("job" + std::to_string(j), 20));
  KConfigManager::_AddNodes(nodes);
  KJobManager* manager = KJobManager::_GetInstance();
  KCommandObject change("ConfigChanged");
  change.mData.emplace("mode", "joint");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    manager->HandleConfigChanged(change);
    const double ms = MsSince(start);
    gConfigMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    for (int j = 0; j < 100; ++j) {
      KTaskDefinition plan;
      plan.mId = "job" + std::to_string(j);
      KConfigManager::_GetNode("job", plan);
    }
    gPlanMs.push_back(MsSince(start));
  }
  delete KJobManager::_GetInstance();
  KConfigManager::_ResetNodes("job");
}
BENCHMARK(BM_ConfigChange100Jobs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  SetUpHome(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("SyncNow to engine start: median %.1f ms (target < 2000), engine script directly %.1f ms, ratio %.1f\n",
              Median(gSyncNowMs), Median(gSpawnMs), Median(gSyncNowMs) / std::max(Median(gSpawnMs), 0.001));
  std::printf(
      "task end with 2,000 stored records: median %.2f ms (target < 50), plain write+rename %.2f ms, "
      "ratio %.1f\n",
      Median(gTaskEndMs), Median(gWriteMs), Median(gTaskEndMs) / std::max(Median(gWriteMs), 0.001));
  std::printf(
      "configuration change, 100 jobs x 20 tasks: median %.1f ms (target < 1000), plans alone %.1f ms, "
      "ratio %.2f\n",
      Median(gConfigMs), Median(gPlanMs), Median(gConfigMs) / std::max(Median(gPlanMs), 0.001));
  std::string command = "rm -rf " + gHome;
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
