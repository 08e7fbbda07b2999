// The retry frame of the session's primitives: every item's attribute,
// directory and link work goes through it.  The cost of one successful
// GetAttributes on a local directory through the frame, against the bare
// endpoint session call that it wraps (CreateSession + GetAttributes); the
// overhead_ns counter of "Overhead" is their difference per call (goal: at
// most 1000 ns).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/local/KLocalFileOps.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/utils/KShutdownFnList.h"

namespace {

typedef KSyncSession S;
typedef KFileOpSession F;

struct Fixture {
  Fixture() : stats(false) {
    const std::string dir = "/tmp/bench_primitives";
    mkdir(dir.c_str(), 0700);
    testsupport::ConfigureEngine(config, {"--master", dir, "--slave", dir});
    session.reset(new S::KSyncSessionInfo(config, stats, shutdown));
    ops = std::make_shared<KLocalFileOps>(dir, dir, nullptr, KFileOps::COPY_SLAVE, config);
    if (ops->Initialize(shutdown) != 0) std::abort();
    session->mMasterFO = session->mSlaveFO = ops;
    struct stat st = {};
    st.st_mode = S_IFDIR | 0700;
    root = std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, "",
                                            std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), ""));
  }
  void Bare() {
    const KFileOpSession::Ptr s = ops->CreateSession(root);
    const KOpResultGetAttribute::Ptr r = s->GetAttributes(F::NOT_FOUND_OK_OFF, F::DO_NOT_LOG_OFF,
                                                          F::ATTRIBUTES_HASHES_OFF, F::INCLUDE_PROPS_ON, F::COMPRESS_OFF);
    if (r->GetStatus() != 0) std::abort();
    benchmark::DoNotOptimize(r);
  }
  void Framed() {
    SyncObjectInfo::Ptr out;
    if (session->GetAttributes(*ops, root, &out, F::NOT_FOUND_OK_OFF, F::DO_NOT_LOG_OFF, F::ATTRIBUTES_HASHES_OFF,
                               F::INCLUDE_PROPS_ON, nullptr) != 0)
      std::abort();
    benchmark::DoNotOptimize(out);
  }

  KSyncConfig config;
  KSyncStats stats;
  KShutdownFnList shutdown;
  std::unique_ptr<S::KSyncSessionInfo> session;
  std::shared_ptr<KLocalFileOps> ops;
  SyncObjectInfo::Ptr root;
};

Fixture& Get() {
  static Fixture fixture;
  return fixture;
}

void BareSessionCall(benchmark::State& state) {
  for (auto _ : state) Get().Bare();
}
BENCHMARK(BareSessionCall);

void ThroughTheFrame(benchmark::State& state) {
  for (auto _ : state) Get().Framed();
}
BENCHMARK(ThroughTheFrame);

// Alternating batches of both, so that both see the same machine load.
void Overhead(benchmark::State& state) {
  const int batch = 1000;
  double bare = 0, framed = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) Get().Bare();
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) Get().Framed();
    auto t2 = std::chrono::steady_clock::now();
    bare += std::chrono::duration<double, std::nano>(t1 - t0).count();
    framed += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double calls = static_cast<double>(state.iterations()) * batch;
  state.counters["bare_ns"] = bare / calls;
  state.counters["framed_ns"] = framed / calls;
  state.counters["overhead_ns"] = (framed - bare) / calls;
}
BENCHMARK(Overhead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
