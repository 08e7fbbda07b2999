// The filter layer:
//   - the VHDX header region for a 2 TiB image with 1 MiB blocks (time; the
//     region's size and the process's peak resident size as counters);
//   - 1 GiB of a raw image written to a local slave through one session in
//     buffer-sized writes (the engine's default, 10 MiB), first without a
//     layer, then through the filter layer as a fixed VHD and as VHDX (32 MiB
//     blocks); each filtered run reports its time against the unfiltered one
//     ("vs_plain", 1.00 = no overhead), and dd with the same block size is
//     the real tool's figure.
// The files live in one scratch directory under /tmp, removed at exit.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/fileops/layers/KFilterOps.h"
#include "zadazav/fileops/layers/KVHDUtils.h"
#include "zadazav/local/KLocalFileOps.h"

namespace {

const int64_t kImage = int64_t(1) << 30;
typedef KFileOpSession S;

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/bench_filter.XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    mDir = pattern;
    mRoot = mDir + "/";
    testsupport::ConfigureEngine(*KSyncConfig::GetInstance(), {});
    mChunk = KSyncConfig::GetInstance()->GetReadWriteBufferSize();
    std::mt19937_64 gen(4242);
    mData.resize(static_cast<size_t>(mChunk) / sizeof(uint64_t) + 1);
    for (uint64_t& v : mData) v = gen();
  }
  ~Scratch() { std::system(("rm -rf '" + mDir + "'").c_str()); }

  KFileOps::Ptr Local() {
    return std::make_shared<KLocalFileOps>(mRoot, mRoot, nullptr, KFileOps::COPY_SLAVE, *KSyncConfig::GetInstance());
  }
  const std::string& Root() const { return mRoot; }
  int64_t Chunk() const { return mChunk; }
  const unsigned char* Data() const { return reinterpret_cast<const unsigned char*>(mData.data()); }

  double mPlainSeconds = 0;

 private:
  std::string mDir, mRoot;
  int64_t mChunk;
  std::vector<uint64_t> mData;
};

Scratch& The() {
  static Scratch scratch;
  return scratch;
}

long PeakResidentKiB() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_VhdxHeader2TiB(benchmark::State& state) {
  uint64_t headerBytes = 0;
  for (auto _ : state) {
    VhdxHeaderData vhdx(uint64_t(2) << 40, 512, 512, 0x100000);
    const unsigned char* bytes = vhdx.HeaderData();
    if (!bytes) state.SkipWithError(vhdx.GetErrorText().c_str());
    benchmark::DoNotOptimize(bytes);
    headerBytes = vhdx.GetHeaderSize();
  }
  state.counters["header_MiB"] = static_cast<double>(headerBytes) / (1 << 20);
  state.counters["peak_rss_MiB"] = static_cast<double>(PeakResidentKiB()) / 1024;
}
BENCHMARK(BM_VhdxHeader2TiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// One whole image through one session, as the engine copies a new file.
double WriteImage(const KFileOps::Ptr& ops, const std::string& name, benchmark::State& state) {
  Scratch& s = The();
  std::remove((s.Root() + name).c_str());
  const auto start = std::chrono::steady_clock::now();
  {
    KFileOpSession::Ptr session = ops->CreateSession(
        std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, name));
    for (int64_t at = 0; at < kImage; at += s.Chunk()) {
      const int64_t length = std::min(s.Chunk(), kImage - at);
      KOpResult::Ptr put = session->PutFile(s.Data(), length, at, at == 0 ? S::TRUNCATE_ON : S::TRUNCATE_OFF, "",
                                            nullptr, kImage, at + length == kImage ? S::FINAL_ON : S::FINAL_OFF,
                                            S::COMPRESS_OFF, S::HASH_MODE_NORMAL, S::SeekZero());
      if (!put->GetSuccess()) {
        state.SkipWithError("PutFile failed");
        break;
      }
    }
  }
  ::sync();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PlainWrite1GiB(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const double seconds = WriteImage(The().Local(), "plain.img", state);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  The().mPlainSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kImage);
}
BENCHMARK(BM_PlainWrite1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_FilteredWrite1GiB(benchmark::State& state) {
  const char* const specs[] = {"mode=vhd", "mode=vhdx"};
  KFilterOpsConfig config;
  config.Parse(specs[state.range(0)]);
  double total = 0;
  for (auto _ : state) {
    auto filter = std::make_shared<KFilterOps>(The().Local(), config, static_cast<int32_t>(The().Chunk()), nullptr);
    const double seconds = WriteImage(filter, state.range(0) ? "image.vhdx" : "image.vhd", state);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  if (The().mPlainSeconds > 0)
    state.counters["vs_plain"] = total / static_cast<double>(state.iterations()) / The().mPlainSeconds;
  state.SetBytesProcessed(state.iterations() * kImage);
}
BENCHMARK(BM_FilteredWrite1GiB)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"vhdx"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

void BM_DdWrite1GiB(benchmark::State& state) {
  Scratch& s = The();
  const std::string command = "dd if=/dev/zero of='" + s.Root() + "dd.img' bs=" + std::to_string(s.Chunk()) +
                              " count=" + std::to_string((kImage + s.Chunk() - 1) / s.Chunk()) + " status=none && sync";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed");
  }
  state.SetBytesProcessed(state.iterations() * kImage);
}
BENCHMARK(BM_DdWrite1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
