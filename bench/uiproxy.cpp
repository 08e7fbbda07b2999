// The UI proxy's answers with 100 jobs of 20 tasks each loaded in the job
// manager and their run records stored (the latest one running):
//   - "UIJobSummaryReq" to its "UIJobSummaryResp" (target: under 100 ms);
//   - "UITaskSummaryReq" for the last row of the latest job (target: under
//     50 ms);
// each against the scan of the stored run records that every answer starts
// with (KJobManager::_GetJobStatJobHashIds alone). After the runs the medians
// and the ratios are printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/command/KUIProxyModule.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "platform/dirs/KDirectories.h"

namespace {

constexpr int kJobs = 100;
constexpr int kTasks = 20;

std::vector<double> gSummaryMs, gRowMs, gScanMs;
int gAnswers = 0;
KUIProxyModule* gProxy = nullptr;

// Counts the answers the proxy hands the command processor.
struct Counter : KCommandModule {
  bool Process(const KCommandObject&) override {
    ++gAnswers;
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"UIJobSummaryResp", "UITaskSummaryResp"}; }
  void Init() override {}
  void Destroy() override {}
};

// 100 loaded jobs with their stored run records; job 99 started last and
// runs its last task.
void SetUpJobs(const std::string& home) {
  KUtilities::SetPrivateDirectory("", home);
  KUtilities::SetPrivateDirectory("TovriHarbor", home);
  KConfigManager::_Set("system_id", "1");
  KConfigManager::_Set("system_key", "k");
  KCommandProcessor::_Init(false);
  KJobManager* manager = KJobManager::_GetInstance();
  for (int j = 0; j < kJobs; ++j) {
    const std::string hash = "J" + std::to_string(j) + "_1700000000";
    auto job = std::make_shared<KTask>("J" + std::to_string(j), "job", hash);
    job->mName = "Job " + std::to_string(j);
    job->mCacheInfo["job_type"] = j % 2 ? "sync" : "restore";
    job->mDefinitions = {{"1", "%name is Running"}, {"2", "Completed %name %state"}};
    job->mStatus.mStartTs = 1700000000 + j;
    job->mStatus.mState = j == kJobs - 1 ? 1 : 2;
    for (int t = 0; t < kTasks; ++t) {
      auto task = std::make_shared<KTask>("T" + std::to_string(t), "exe", hash + "_t" + std::to_string(t));
      task->mName = "Task " + std::to_string(t);
      task->mDefinitions = {{"1", "Syncing %name"}, {"2", "Synced %name"}};
      if (t % 3 == 1) task->mUi["parent"] = hash + "_t" + std::to_string(t - 1);
      task->mStatus.mState = t == kTasks - 1 && j == kJobs - 1 ? 1 : 2;
      task->mStatus.mStats = {{"title", "Transferred", kStatString}, {"Files", "12", kStatCount}};
      job->mChildren.push_back(task);
    }
    if (j == kJobs - 1) job->mStatus.mRunningTasks = {job->mChildren.back()->mHashId};
    manager->Enter(job);
    KConfigManager::_AddNode(KTask::kJobStatusType, *job);
  }
  gProxy = new KUIProxyModule();
  gProxy->UpdateUI(true);
  KCommandProcessor::_RegisterCommandModule(new Counter(), false);
}

// Times the proxy's handling of `request` to its one answer.
void TimeAnswers(benchmark::State& state, const KCommandObject& request, std::vector<double>& samples) {
  for (auto _ : state) {
    const int before = gAnswers;
    const auto start = std::chrono::steady_clock::now();
    gProxy->Process(request);
    const double ms = MillisecondsSince(start);
    if (gAnswers != before + 1) state.SkipWithError("no answer");
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}

void BM_JobSummary(benchmark::State& state) { TimeAnswers(state, KCommandObject("UIJobSummaryReq"), gSummaryMs); }
BENCHMARK(BM_JobSummary)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();

void BM_TaskSummaryLastRow(benchmark::State& state) {
  KCommandObject request("UITaskSummaryReq");
  request.mData = {{"UIKJobType", "1"}, {"UIKTaskIndex", std::to_string(kTasks - 1)}};
  TimeAnswers(state, request, gRowMs);
}
BENCHMARK(BM_TaskSummaryLastRow)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();

void BM_StoredRecordScan(benchmark::State& state) {
  for (auto _ : state) {
    std::list<std::string> all;
    std::string latest;
    const auto start = std::chrono::steady_clock::now();
    KJobManager::_GetJobStatJobHashIds("sync", "restore", all, latest);
    const double ms = MillisecondsSince(start);
    if (all.size() != kJobs) state.SkipWithError("records missing");
    gScanMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_StoredRecordScan)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/bench_uiproxy.XXXXXX";
  const char* home = mkdtemp(pattern);
  if (!home) return 1;
  SetUpJobs(home);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double scan = MedianOf(gScanMs);
  std::printf("UIJobSummaryReq to answer, %d jobs x %d tasks: median %.2f ms (target < 100), "
              "stored-record scan alone %.2f ms, ratio %.2f\n",
              kJobs, kTasks, MedianOf(gSummaryMs), scan, scan > 0 ? MedianOf(gSummaryMs) / scan : 0);
  std::printf("UITaskSummaryReq, last row: median %.2f ms (target < 50), stored-record scan alone %.2f ms, "
              "ratio %.2f\n",
              MedianOf(gRowMs), scan, scan > 0 ? MedianOf(gRowMs) / scan : 0);
  std::string command = std::string("rm -rf '") + home + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", home);
  return 0;
}
