// The configuration module's cost of a delivered configuration: a
// "ConfigLoaded" of 100 jobs with 20 sources each, taken over by the store,
// its job node file rewritten and its keys recorded (target: under 1 s),
// against writing the resulting node file's bytes once with write, fsync and
// rename; and a "ConfigLoaded" of 10,000 keys stored (target: at most 3x)
// against writing that group once (the store's own emission and file
// replacement of the same keys into a fresh group). After the runs the
// medians and the ratios are printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/config/KNode.h"
#include "ZarazOvevOridari/sysconfig/KConfigCommand_v1.h"
#include "platform/dirs/KDirectories.h"

namespace {

std::vector<double> gDeliveryMs, gWriteMs, gKeysMs, gGroupOnceMs;
constexpr int kAnswerKeys = 10000;
std::string gHome;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

KNode* Job(int j, int sources) {
  auto* job = new KNode("job" + std::to_string(j));
  job->mType = "job";
  job->mScalarValues = {{"type", "sync"}, {"name", "Job " + std::to_string(j)}, {"host", "dav.example"}};
  for (int s = 0; s < sources; ++s) {
    auto* source = new KNode("src" + std::to_string(s));
    source->mType = "tasks";
    source->mScalarValues = {{"path", "/srv/data/" + std::to_string(j) + "/" + std::to_string(s)},
                             {"dst_path", "/backup/" + std::to_string(s)},
                             {"task_type", "datasource"},
                             {"order", std::to_string(s)}};
    job->AddChild(source->mId, source);
  }
  return job;
}

KCommandObject Delivery() {
  KCommandObject answer("ConfigLoaded");
  answer.mData = {{"status", "0"}, {"tev_receive_ts", "1700000000"}, {"tev_utc", "1700000001"},
                  {"mode", "sync"}, {"sync_logs", "false"}};
  for (int j = 0; j < 100; ++j) answer.mNodes.emplace("job", Job(j, 20));
  return answer;
}

void BM_Delivery100Jobs(benchmark::State& state) {
  KCommandProcessor::_Init(false);
  auto* module = new KConfigCommand_v1();
  KCommandProcessor::_RegisterCommandModule(module, true);
  for (auto _ : state) {
    KCommandObject answer = Delivery();
    const auto start = std::chrono::steady_clock::now();
    module->HandleConfigEvent(answer);
    const double ms = MsSince(start);
    gDeliveryMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  KCommandProcessor::_Destroy();
  const std::string file = gHome + "/Config_job.yaml";
  const std::string bytes = RunCommand("cat " + file);
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string temporary = file + ".bench";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0 ||
        ::close(fd) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
      std::fprintf(stderr, "plain write failed\n");
      std::exit(1);
    }
    gWriteMs.push_back(MsSince(start));
  }
}
BENCHMARK(BM_Delivery100Jobs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// An answer of kAnswerKeys settings, as Tev sends them (a few of them with
// two values), with a fresh receive time each round.
KCommandObject KeysDelivery(int round) {
  KCommandObject answer("ConfigLoaded");
  answer.mData = {{"status", "0"}, {"tev_receive_ts", std::to_string(1700000000 + round)}};
  for (int k = 0; k < kAnswerKeys; ++k) {
    const std::string key = "setting_" + std::to_string(k);
    answer.mData.emplace(key, "a value of moderate length " + std::to_string(k * 7919 + round));
    if (k % 100 == 0) answer.mData.emplace(key, "second value " + std::to_string(k));
  }
  return answer;
}

void BM_Delivery10000Keys(benchmark::State& state) {
  KCommandProcessor::_Init(false);
  auto* module = new KConfigCommand_v1();
  KCommandProcessor::_RegisterCommandModule(module, true);
  int round = 0;
  for (auto _ : state) {
    KCommandObject answer = KeysDelivery(++round);
    const auto start = std::chrono::steady_clock::now();
    module->HandleConfigEvent(answer);
    const double ms = MsSince(start);
    gKeysMs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  KCommandProcessor::_Destroy();
  // The same group written once: its pairs as the store holds them, into a
  // group not yet written.
  KYaml::Pairs group;
  KYaml::_Recall(group, "Config");
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!KYaml::_Record(group, "Once" + std::to_string(i))) {
      std::fprintf(stderr, "group write failed\n");
      std::exit(1);
    }
    gGroupOnceMs.push_back(MsSince(start));
  }
}
BENCHMARK(BM_Delivery10000Keys)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/bench_sysconfig.XXXXXX";
  gHome = mkdtemp(pattern);
  KUtilities::SetPrivateDirectory(std::string(), gHome);
  KUtilities::SetPrivateDirectory("TovriHarbor", gHome);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf(
      "delivered configuration, 100 jobs x 20 tasks: median %.1f ms (target < 1000), node file write+rename "
      "%.2f ms, ratio %.1f\n",
      Median(gDeliveryMs), Median(gWriteMs), Median(gDeliveryMs) / std::max(Median(gWriteMs), 0.001));
  std::printf(
      "delivered configuration, %d keys: median %.1f ms, the group written once %.1f ms, ratio %.2f (target <= 3)\n",
      kAnswerKeys, Median(gKeysMs), Median(gGroupOnceMs), Median(gKeysMs) / std::max(Median(gGroupOnceMs), 0.001));
  std::string command = "rm -rf " + gHome;
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
