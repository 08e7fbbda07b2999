// The configuration store: latency of recording one key into a group of
// 1,000 keys (the whole group file is rewritten, flushed and renamed), and of
// recalling such a group.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYaml.h"
#include "platform/dirs/KDirectories.h"

namespace {

constexpr int kGroupKeys = 1000;

// A private directory of its own holding the group "Bench" of 1,000 keys.
struct BenchGroup {
  BenchGroup() {
    char pattern[] = "/tmp/bench-config-XXXXXX";
    dir = ::mkdtemp(pattern);
    KUtilities::SetPrivateDirectory(std::string(), dir);
    KYaml::Pairs pairs;
    for (int k = 0; k < kGroupKeys; ++k)
      pairs.emplace("setting_" + std::to_string(k), "a value of moderate length number " + std::to_string(k));
    KYaml::_Record(pairs, "Bench");  // one write for the whole group
  }
  ~BenchGroup() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
};

BenchGroup& Group() {
  static BenchGroup group;
  return group;
}

void BM_RecordOneKeyInto1000KeyGroup(benchmark::State& state) {
  Group();
  unsigned long round = 0;
  for (auto _ : state) {
    ++round;
    const bool ok = KConfigManager::_Record("setting_" + std::to_string(round % kGroupKeys),
                                            "changed " + std::to_string(round), "Bench");
    if (!ok) state.SkipWithError("record failed");
  }
}
BENCHMARK(BM_RecordOneKeyInto1000KeyGroup)->Unit(benchmark::kMillisecond);

void BM_Recall1000KeyGroup(benchmark::State& state) {
  Group();
  for (auto _ : state) benchmark::DoNotOptimize(KConfigManager::_Recall("Bench"));
}
BENCHMARK(BM_Recall1000KeyGroup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
