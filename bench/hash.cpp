// HashFile throughput on a 1 GiB file, against the system's sha1sum on the
// same file.  The file is written once (pseudo-random bytes, so nothing is
// sparse or compressible) and stays in the page cache for both.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto/KHashes.h"

namespace {

const int64_t kFileSize = int64_t(1) << 30;

class BenchFile {
 public:
  BenchFile() {
    char pattern[] = "/tmp/bench_hash.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    mDir = pattern;
    mPath = mDir + "/data";
    FILE* f = std::fopen(mPath.c_str(), "wb");
    if (!f) std::abort();
    std::mt19937_64 gen(12345);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (int64_t written = 0; written < kFileSize; written += 1 << 20) {
      for (uint64_t& v : block) v = gen();
      if (std::fwrite(block.data(), 1, 1 << 20, f) != 1 << 20) std::abort();
    }
    std::fclose(f);
  }
  ~BenchFile() {
    ::unlink(mPath.c_str());
    ::rmdir(mDir.c_str());
  }
  const std::string& Path() const { return mPath; }

 private:
  std::string mDir, mPath;
};

const BenchFile& File() {
  static BenchFile file;
  return file;
}

void BM_HashFile(benchmark::State& state) {
  const std::string& path = File().Path();
  std::string digest;
  for (auto _ : state) {
    if (!KUtilities::HashFile(path, digest)) state.SkipWithError("HashFile failed");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_Sha1sum(benchmark::State& state) {
  const std::string command = "sha1sum '" + File().Path() + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha1sum failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
