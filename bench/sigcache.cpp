// The signature cache under the access pattern of a sub-file run: 8-byte
// signatures of 4096-byte data blocks spread over 150 item paths (more than
// the 100 files the cache keeps open, so files are reopened all the time).
//   - writes through the cache with 1 and 10 threads (Write holds the cache
//     mutex, so they run one at a time; 10 threads must not be slower);
//   - reads of those signatures with 1 and 10 threads;
//   - dd writing 140-byte records into one file with conv=notrunc, the
//     system's own cost of one small write, for comparison (items/s).
// The files live in one scratch directory under /tmp, removed at exit.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KCommandFramework/signaturecache/KSignatureCache.h"

namespace {

constexpr int kItems = 150;
constexpr uint64_t kBlock = 4096;
constexpr int kBlocksPerThread = 64;

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/bench_sigcache.XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    mDir = pattern;
    KSignatureCache::_GetInstance()->SetConfig(mDir + "/subfile", "", "", "", "");
  }
  ~Scratch() {
    KSignatureCache::_GetInstance()->Shutdown();
    std::system(("rm -rf '" + mDir + "'").c_str());
  }
  const std::string& Dir() const { return mDir; }

 private:
  std::string mDir;
};

Scratch& The() {
  static Scratch scratch;
  return scratch;
}

std::string Item(int64_t n) {
  const int64_t i = n % kItems;
  return "dir" + std::to_string(i % 7) + "/item-" + std::to_string(i);
}

// Thread t owns the data blocks t, t + 16, t + 32, ... of every item.
uint64_t Offset(int thread, int64_t n) { return ((n / kItems) % kBlocksPerThread * 16 + thread) * kBlock; }

void BM_CacheWrite(benchmark::State& state) {
  The();
  KSignatureCache& cache = *KSignatureCache::_GetInstance();
  const uint8_t signature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int64_t n = 0;
  for (auto _ : state) {
    if (cache.Write(Item(n), Offset(state.thread_index(), n), kBlock, signature, sizeof signature) != 0)
      state.SkipWithError("Write failed");
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheWrite)->Threads(1)->Threads(10)->UseRealTime();

void BM_CacheRead(benchmark::State& state) {
  The();
  KSignatureCache& cache = *KSignatureCache::_GetInstance();
  int64_t n = 0;
  for (auto _ : state) {
    KSignatureBlock_v1* block = nullptr;
    if (cache.Read(Item(n), Offset(state.thread_index(), n), block) != 0) {
      state.SkipWithError("Read failed");
      break;
    }
    delete block;
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheRead)->Threads(1)->Threads(10)->UseRealTime();

void BM_DdSmallWrites(benchmark::State& state) {
  const int64_t count = 100000;
  const std::string command = "dd if=/dev/zero of='" + The().Dir() + "/dd.dat' bs=140 count=" +
                              std::to_string(count) + " conv=notrunc status=none";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed");
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DdSmallWrites)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
