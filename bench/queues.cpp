// Message queues: throughput and send-to-process latency of 4 KB commands
// through a real queue, receiver and processor thread; reassembly of a 1 MiB
// command from its chunks.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/interprocess/ipc/message_queue.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/ipc/KipcModule_v1.h"
#include "KCommandFramework/ipc/KipcQueueProcessor.h"
#include "KCommandFramework/ipc/KipcQueueReceiver.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingModule : public KCommandModule {
 public:
  bool Process(const KCommandObject&) override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mCount;
    mChanged.notify_all();
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"Bench"}; }
  void Init() override {}
  void Destroy() override {}

  void WaitFor(uint64_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] { return mCount >= count; });
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  uint64_t mCount = 0;
};

// A processor with a counting module and a receiver on a queue of this process.
struct Inbox {
  Inbox() : name("tovri_bench_" + std::to_string(::getpid())), receiver(name) {
    const bool quiet[KDebugLevelCount] = {false, false, false};
    KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
    KCommandProcessor::_Init(false);
    module = new CountingModule();
    KCommandProcessor::_RegisterCommandModule(module, false);
    receiver.Start(1);
  }
  ~Inbox() {
    receiver.Stop();
    KCommandProcessor::_Destroy();
  }
  std::string name;
  KipcQueueReceiver receiver;
  CountingModule* module;
};

// A command whose text form is 4,000 bytes: one queue message.
KCommandObject Command4K() {
  KCommandObject command("Bench");
  command.mData.emplace("k", std::string(4000 - 13, 'b'));
  return command;
}

void BM_QueueThroughput4K(benchmark::State& state) {
  Inbox inbox;
  KipcModule_v1 sender(inbox.name, {"Bench"});
  const KCommandObject command = Command4K();
  uint64_t sent = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    sender.Process(command);
    ++sent;
  }
  inbox.module->WaitFor(sent);  // counted until the last one is processed
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["messages_per_s"] = sent / seconds;
}
BENCHMARK(BM_QueueThroughput4K)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_QueueLatency4K(benchmark::State& state) {
  Inbox inbox;
  KipcModule_v1 sender(inbox.name, {"Bench"});
  const KCommandObject command = Command4K();
  std::vector<double> latencies;
  uint64_t sent = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    sender.Process(command);
    inbox.module->WaitFor(++sent);
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}
BENCHMARK(BM_QueueLatency4K)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Reassemble1MiB(benchmark::State& state) {
  // The chunks the forwarding module makes of a 1 MiB text.
  KCommandObject big("Bench");
  big.mData.emplace("k", std::string(1024 * 1024 - 13, 'r'));
  std::string text;
  big.Serialize(text);
  std::vector<std::unique_ptr<KUtilities::ResizableBuffer>> chunks;
  for (uint64_t offset = 0; offset < text.size();) {
    const std::string header = KipcModule_v1::_ChunkHeader(77, offset, text.size());
    const uint64_t n = std::min<uint64_t>(text.size() - offset, 4096 - header.size());
    auto chunk = std::make_unique<KUtilities::ResizableBuffer>(4096);
    std::memcpy(chunk->storage, header.data(), header.size());
    std::memcpy(chunk->storage + header.size(), text.data() + offset, n);
    chunk->length = header.size() + n;
    chunks.push_back(std::move(chunk));
    offset += n;
  }
  KipcQueueProcessorFeed feed;
  for (auto _ : state) {
    for (auto& chunk : chunks) feed.Deliver(*chunk);
    state.PauseTiming();
    std::list<KCommandObject*> done;
    feed.Supply(done);
    if (done.size() != 1) state.SkipWithError("not reassembled");
    for (KCommandObject* command : done) delete command;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Reassemble1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
