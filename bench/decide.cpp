// The action choice: every worker pays for it in series under the one work
// mutex.  Decisions per second for files present on both sides under a
// directory being synced, with the default options (whose exclude-path set
// holds the cache directory) and with 20 exclude_files globs besides.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/EngineSession.h"
#include "zadazav/session/KSyncSession.h"

namespace {

typedef KSyncSession S;

void Decisions(benchmark::State& state) {
  const std::string dir = "/tmp/bench_decide";
  mkdir(dir.c_str(), 0700);
  std::vector<std::string> words{"--master", dir, "--slave", dir};
  for (int64_t i = 0; i < state.range(0); ++i) {
    words.push_back("--exclude_files");
    words.push_back("*.x" + std::to_string(i));
  }
  testsupport::EngineSession engine(words);
  S::KSyncSessionInfo& session = *engine;

  struct stat st = {};
  st.st_mode = S_IFREG | 0644;
  st.st_size = 4096;
  const int kItems = 300000;
  S::SyncItemPtr parent = S::SyncItem::_Create("d", S::ZADAZAV_NOTES_ON);
  parent->SetAction(S::ZADAZAV_ACTION_SYNC, "bench, ");
  // The items are made before the clock starts and freed after it stops:
  // the figure is the choice alone, not the allocator's clean-up.
  std::vector<S::SyncItemPtr> items;
  items.reserve(kItems);
  for (int i = 0; i < kItems; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "d/file%08d.dat", i);
    S::SyncItemPtr item = S::SyncItem::_Create(name, S::ZADAZAV_NOTES_ON);
    auto props = std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), "");
    item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                       std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, name, props),
                       "bench, ");
    item->SetMasterInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                        std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, name, props),
                        "bench, ");
    item->SetType(SYNCITEM_TYPE_FILE, "bench, ");
    S::SyncItem::ChildSlot slot = parent->GetOrAddChildRelative(item->GetRelativePath(), nullptr);
    parent->GetOrAddChildAdd(slot, item);
    items.push_back(item);
  }
  int64_t decided = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(session.mWork.mMutex);
    for (const S::SyncItemPtr& item : items) session.UpdateItemActionLocked(item, "bench, ");
    decided += kItems;
  }
  state.counters["decisions_per_second"] = benchmark::Counter(static_cast<double>(decided), benchmark::Counter::kIsRate);
  state.counters["target"] = state.range(0) ? 100000 : 500000;
}
BENCHMARK(Decisions)->Arg(0)->Arg(20)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
