// The bucket workers' intake and batching, with the workers' threads running
// and a transport that answers at once:
//  - "UpdateData" calls per second from three producers, one on a bucket of
//    each of the three workers (goal: at least 100,000 a second in all);
//  - log lines per append request under a steady stream of 50 task lines a
//    second through the log listener, with the default age limit of 30 s
//    (goal: at least 20). The stream runs 61 s by default, so that two
//    batches leave; a first argument gives other seconds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"
#include "ZarazOvevOridari/bucket/KBucketWorker.h"
#include "ZarazOvevOridari/bucket/KLogListener.h"
#include "support/BucketDoubles.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCallsPerProducer = 300000;
constexpr int kLinesPerSecond = 50;
const char kLineMark[] = "stream-line-";

// A worker with its publishing thread, ended and joined on destruction.
struct RunningWorker {
  RunningWorker(KBucketWorker::BUCKET_CACHE_TYPE kind, const std::string& type, buckettest::FakeAccount& account)
      : transport(new buckettest::ScriptedTransport()),
        worker(kind, {type}, account, std::unique_ptr<KBucketTransport>(transport)),
        thread([this] { worker(); }) {}
  ~RunningWorker() {
    worker.Terminate();
    while (!worker.WaitFinished(Clock::now() + std::chrono::seconds(2))) worker.StopCalls();
    thread.join();
  }
  buckettest::ScriptedTransport* transport;  // owned by the worker
  KBucketWorker worker;
  std::thread thread;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

void Intake() {
  buckettest::FakeAccount account(1, 1000);
  const struct {
    KBucketWorker::BUCKET_CACHE_TYPE kind;
    const char* type;
  } kinds[] = {{KBucketWorker::BUCKET_CACHE_REPLACE, "client_env_v1"},
               {KBucketWorker::BUCKET_CACHE_APPEND, "job_log_v1"},
               {KBucketWorker::BUCKET_CACHE_MERGE, "job_stats_v1"}};
  std::vector<std::unique_ptr<RunningWorker>> workers;
  for (const auto& kind : kinds) workers.emplace_back(new RunningWorker(kind.kind, kind.type, account));
  std::atomic<bool> go(false);
  std::vector<std::thread> producers;
  for (size_t i = 0; i < workers.size(); ++i) {
    producers.emplace_back([&, i] {
      KBucketSession session(kinds[i].type, workers[i]->worker);
      const KBucketData data{{"event_code", {"236"}}, {"logs", {"one line of a job's log"}}, {"severity", {"INFO"}}};
      while (!go) std::this_thread::yield();
      for (int call = 0; call < kCallsPerProducer; ++call) session.UpdateData(data);
    });
  }
  const auto start = Clock::now();
  go = true;
  for (std::thread& producer : producers) producer.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double perSecond = workers.size() * kCallsPerProducer / seconds;
  std::printf("UpdateData: %d calls on each of %zu workers in %.3f s: %.0f calls/s (goal 100000, ratio %.1f)\n",
              kCallsPerProducer, workers.size(), seconds, perSecond, perSecond / 100000);
}

void Stream(int seconds) {
  buckettest::FakeAccount account(1, 1000);
  RunningWorker log(KBucketWorker::BUCKET_CACHE_APPEND, "task_log_v1", account);
  auto session = std::make_shared<KBucketSession>("task_log_v1", log.worker);
  KLogListener::_SetSessionLookup([session](const std::string&, const std::string&, const std::string&,
                                            std::shared_ptr<KBucketSession>& found) {
    found = session;
    return true;
  });
  KLogListener listener;
  const auto start = Clock::now();
  const int lines = seconds * kLinesPerSecond;
  for (int i = 0; i < lines; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * i / kLinesPerSecond));
    KCommandObject line("LogV2");
    line.mData = {{"job_hashid", "J"}, {"task_hashid", "T"}, {"severity", "WARNING"}, {"event_code", "239"},
                  {"log", kLineMark + std::to_string(i)}};
    listener.Process(line);
  }
  // The requests of the stream, before the end work sends what waits.
  size_t requests = 0, sent = 0;
  for (const auto& request : log.transport->Requests()) {
    if (request.body.empty()) continue;
    ++requests;
    sent += Count(request.body, kLineMark);
  }
  KLogListener::_SetSessionLookup(nullptr);
  const double perRequest = requests ? static_cast<double>(sent) / requests : 0;
  std::printf(
      "log stream: %d lines in %d s at %d/s, %zu append requests carrying %zu lines: %.1f lines a request "
      "(goal 20, ratio %.1f)\n",
      lines, seconds, kLinesPerSecond, requests, sent, perRequest, perRequest / 20);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 61;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: bench_bucket_intake [SECONDS]\n");
    return 2;
  }
  Intake();
  Stream(seconds);
  return 0;
}
