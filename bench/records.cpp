// Record-store throughput: records written and read per second for a file of
// 1,000,000 records, and the merge of two such files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KManifest/KManifest.h"
#include "KManifest/KRecordStore.h"

namespace {

using KRecordStore::Record;

const uint64_t kRecords = 1000000;

// Record i: 1000 files of a directory, then the directory itself (manifest path order).
boost::shared_ptr<const Record> MakeRecord(uint64_t i) {
  char key[32];
  const uint64_t block = i / 1001, rest = i % 1001;
  if (rest < 1000)
    std::snprintf(key, sizeof key, "d%05llu/f%03llu", static_cast<unsigned long long>(block),
                  static_cast<unsigned long long>(rest));
  else
    std::snprintf(key, sizeof key, "d%05llu", static_cast<unsigned long long>(block));
  boost::shared_ptr<Record> record = boost::make_shared<Record>(key);
  record->SetValue("st_size", static_cast<int64_t>(i * 7));
  record->SetValue("st_mtime", static_cast<int64_t>(1700000000 + i));
  record->SetValue("st_mode", static_cast<uint16_t>(0100644), std::ios_base::oct);
  record->SetValue("hash", std::string("0123456789abcdef0123456789abcdef01234567"));
  return record;
}

std::string TempPath(const char* name) {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/bench-records-XXXXXX";
    const char* made = mkdtemp(pattern);
    dir = made ? made : "/tmp";
  }
  return dir + "/" + name;
}

void WriteFile(const std::string& path, uint64_t start, uint64_t step) {
  KRecordStore::WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
  if (!writer.Open(path, nullptr).GetSuccess()) std::abort();
  for (uint64_t i = start; i < kRecords * step; i += step) writer.Write(MakeRecord(i));
  if (!writer.Close().GetSuccess()) std::abort();
}

void BM_Write(benchmark::State& state) {
  for (auto _ : state) WriteFile(TempPath("write.txt"), 0, 1);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Read(benchmark::State& state) {
  const std::string path = TempPath("read.txt");
  WriteFile(path, 0, 1);
  for (auto _ : state) {
    KRecordStore::ReadSequential reader(KManifest::PathLess(), Record::CRC_INPUT_REQUIRED);
    if (!reader.Open(path, nullptr).GetSuccess()) std::abort();
    uint64_t count = 0;
    boost::shared_ptr<const Record> record;
    while (reader.Read(&record).GetSuccess() && record) ++count;
    reader.Close();
    if (count != kRecords) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  ::unlink(path.c_str());
}

void BM_MergeTwo(benchmark::State& state) {
  // Two files of a million records each, their keys interleaved.
  const std::string even = TempPath("even.txt"), odd = TempPath("odd.txt");
  WriteFile(even, 0, 2);
  WriteFile(odd, 1, 2);
  for (auto _ : state) {
    KManifest::PathLess less;
    KRecordStore::Merge merge(less, KRecordStore::ReadMerge::DUPLICATE_LAST_WINS,
                              KRecordStore::ReadMultiBase::ERROR_ANY_INPUT);
    if (!merge.Open(TempPath("merged.txt"), {even, odd}, KRecordStore::Merge::HeaderMergeFunction())
             .GetSuccess() ||
        !merge.MergeRest().GetSuccess() || !merge.Close().GetSuccess())
      std::abort();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRecords);
  ::unlink(even.c_str());
  ::unlink(odd.c_str());
}

BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MergeTwo)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
