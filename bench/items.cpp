// Sync tree nodes: adding the sorted names of a large directory listing to one
// node (the cost per name must not grow with the directory), and the memory
// one linked node takes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zadazav/item/KSyncSessionItem.h"

namespace {

typedef KSyncSessionTree T;

std::vector<std::string> SortedNames(int64_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  char buffer[32];
  for (int64_t i = 0; i < count; ++i) {
    std::snprintf(buffer, sizeof buffer, "file%09lld.dat", static_cast<long long>(i));
    names.push_back(buffer);
  }
  return names;
}

// The tree builder's loop over one sorted listing: reserve the slot after the
// previous sibling, create the node, link it.
void AddListing(const T::SyncItemPtr& dir, const std::vector<std::string>& names) {
  T::SyncItemPtr prev;
  for (const std::string& name : names) {
    T::SyncItem::ChildSlot slot = dir->GetOrAddChildRelative(name, prev);
    T::SyncItemPtr child = T::SyncItem::_Create(dir->GetPath() + "/" + name, T::ZADAZAV_NOTES_OFF);
    dir->GetOrAddChildAdd(slot, child);
    prev = child;
  }
}

// Builds and frees one listing, so that the timed runs find the heap already
// grown and its pages touched (a large single run would otherwise time the
// kernel's first-touch page faults rather than the tree).
void WarmUp(const std::vector<std::string>& names) {
  T::SyncItemPtr dir = T::SyncItem::_Create("some/dir", T::ZADAZAV_NOTES_OFF);
  AddListing(dir, names);
}

// Time per name stays flat from 1 Ki to 1 Mi names.  The nodes are made
// before the clock runs, so the figure is the tree's own cost: reserving the
// slot after the previous sibling and linking the node.
void BM_AddSortedChildren(benchmark::State& state) {
  const std::vector<std::string> names = SortedNames(state.range(0));
  const bool hint = state.range(1) != 0;
  WarmUp(names);
  for (auto _ : state) {
    state.PauseTiming();
    T::SyncItemPtr dir = T::SyncItem::_Create("some/dir", T::ZADAZAV_NOTES_OFF);
    std::vector<T::SyncItemPtr> nodes;
    nodes.reserve(names.size());
    for (const std::string& name : names) nodes.push_back(T::SyncItem::_Create("some/dir/" + name, T::ZADAZAV_NOTES_OFF));
    state.ResumeTiming();
    T::SyncItemPtr prev;
    for (size_t i = 0; i < names.size(); ++i) {
      T::SyncItem::ChildSlot slot = dir->GetOrAddChildRelative(names[i], hint ? prev : T::SyncItemPtr());
      dir->GetOrAddChildAdd(slot, nodes[i]);
      prev = nodes[i];
    }
    benchmark::DoNotOptimize(dir);
    state.PauseTiming();
    nodes.clear();
    dir.reset();  // freeing the subtree is not part of the listing's cost
    state.ResumeTiming();
  }
  state.counters["ns_per_name"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Second argument: 1 with the previous sibling as hint (the engine's way), 0 without.
BENCHMARK(BM_AddSortedChildren)
    ->ArgsProduct({benchmark::CreateRange(1 << 10, 1 << 20, 8), {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The whole listing loop as the tree builder runs it, node creation included.
void BM_BuildListing(benchmark::State& state) {
  const std::vector<std::string> names = SortedNames(state.range(0));
  WarmUp(names);
  for (auto _ : state) {
    T::SyncItemPtr dir = T::SyncItem::_Create("some/dir", T::ZADAZAV_NOTES_OFF);
    AddListing(dir, names);
    benchmark::DoNotOptimize(dir);
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  state.counters["ns_per_name"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildListing)->RangeMultiplier(32)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);

// Heap bytes per linked node (the node, its map entry and its name, as the
// allocator counts them), with notes off and no side information, and with
// both sides holding an object information with properties.
void BM_MemoryPerNode(benchmark::State& state) {
  const int64_t count = 100000;
  const bool withSides = state.range(0) != 0;
  const std::vector<std::string> names = SortedNames(count);
  double perNode = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    T::SyncItemPtr dir = T::SyncItem::_Create("some/dir", T::ZADAZAV_NOTES_OFF);
    AddListing(dir, names);
    if (withSides) {
      for (auto it = dir->GetChildrenBegin(); it != dir->GetChildrenEnd(); ++it) {
        it->second->SetMasterInfo(T::ZADAZAV_COPY_STATE_WITH_PROPERTIES, SyncObjectInfo::Ptr(), "");
        it->second->SetSlaveInfo(T::ZADAZAV_COPY_STATE_WITH_PROPERTIES, SyncObjectInfo::Ptr(), "");
      }
    }
    const size_t after = mallinfo2().uordblks;
    perNode = static_cast<double>(after - before) / count;
    benchmark::DoNotOptimize(dir);
  }
  state.counters["bytes_per_node"] = perNode;
  state.counters["sizeof_SyncItem"] = sizeof(T::SyncItem);
}
BENCHMARK(BM_MemoryPerNode)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
