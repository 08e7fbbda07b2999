// The scheduler's costs:
//   - one evaluation pass over 1,000 jobs of 10 tasks each, every job due
//     (each is moved on, re-sorted, made pending and audited): target < 20 ms;
//   - next-time computations per second over a mix of schedule texts, against
//     systemd-analyze computing the next elapse times of calendar events in
//     the same run (when it is installed), with the ratio printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/schedule/KScheduleColumns.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"

namespace {

using boost::posix_time::ptime;

const int kJobs = 1000;
const int kTasks = 10;
const int kToolIterations = 20000;

const char* const kMix[] = {"0 2 * * *",        "30 8 * * 1-5", "0 0 1,15 * 0", "0,30 * * * *",
                            "15,45 9-17 * * *", "0 0 29 2 *",   "0 0 31 * *",   "5 4 * 12 6"};

std::shared_ptr<Kcheduler> TableOf(ptime& now) {
  auto scheduler = std::make_shared<Kcheduler>([&now] { return now; });
  for (int j = 0; j < kJobs; ++j) {
    const std::string id = "job" + std::to_string(j);
    auto job = std::make_shared<Kchedule>(id, id + "-hash", id, "ts");
    for (int t = 0; t < kTasks; ++t) {
      Kchedule::PiecemealCommand command;
      command.SetPrefixes("-", "--");
      command.Append("", "/opt/TovriHarbor_Sync", false);
      command.AppendBatch("--master=/data/" + id + " --slave=\"/backup/" + id + "\" --threads=10");
      job->AddTask(id + "-t" + std::to_string(t), id + "-th" + std::to_string(t), "Task", "exe", command,
                   {{"exe_group", "g"}}, true);
    }
    job->SetSchedule(Kchedule::kUrgencyScheduled, "* * * * *");
    scheduler->AddSchedule(job, false);
  }
  return scheduler;
}

void BM_EvaluationPass(benchmark::State& state) {
  const bool quiet[KDebugLevelCount] = {false, false, false};
  KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
  ptime now = boost::posix_time::time_from_string("2030-06-03 10:00:00");
  auto scheduler = TableOf(now);
  for (auto _ : state) {
    now += boost::posix_time::minutes(1);  // every job due again
    scheduler->ExecuteSchedule(now);
  }
  state.SetLabel(std::to_string(kJobs) + " jobs of " + std::to_string(kTasks) + " tasks");
}
BENCHMARK(BM_EvaluationPass)->Unit(benchmark::kMillisecond);

std::vector<KScheduleColumns> ParsedMix() {
  std::vector<KScheduleColumns> schedules;
  for (const char* text : kMix) {
    KScheduleColumns columns;
    std::string reason;
    if (columns.Parse(text, reason)) schedules.push_back(columns);
  }
  return schedules;
}

void BM_NextTime(benchmark::State& state) {
  const std::vector<KScheduleColumns> schedules = ParsedMix();
  ptime from = boost::posix_time::time_from_string("2030-06-03 10:00:00");
  size_t i = 0;
  for (auto _ : state) {
    const ptime next = schedules[i % schedules.size()].NextTimeFrom(from);
    benchmark::DoNotOptimize(next);
    if (++i % schedules.size() == 0) from += boost::posix_time::minutes(37);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextTime);

// Next-time computations per second of ours, measured directly, and of
// systemd-analyze (one process computing kToolIterations elapse times of each
// calendar event); -1 when the tool is missing.
double OursPerSecond() {
  const std::vector<KScheduleColumns> schedules = ParsedMix();
  ptime from = boost::posix_time::time_from_string("2030-06-03 10:00:00");
  const int rounds = 200000;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    ptime next = schedules[i % schedules.size()].NextTimeFrom(from);
    benchmark::DoNotOptimize(next);
    from += boost::posix_time::minutes(1);
  }
  return rounds / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double SystemdPerSecond() {
  const char* const events[] = {"*-*-* 02:00:00", "Mon..Fri *-*-* 08:30:00", "*-*-01,15 00:00:00",
                                "*-02-29 00:00:00", "*-*-* 09..17:15,45:00"};
  int computed = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (const char* event : events) {
    const std::string command = std::string("systemd-analyze calendar --iterations=") +
                                std::to_string(kToolIterations) + " '" + event + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return -1;
    computed += kToolIterations;
  }
  return computed / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double ours = OursPerSecond();
  const double tool = SystemdPerSecond();
  std::printf("next times per second: ours %.0f", ours);
  if (tool > 0)
    std::printf(", systemd-analyze calendar %.0f (process start included), ratio %.1f\n", tool, ours / tool);
  else
    std::printf(" (systemd-analyze not available)\n");
  return 0;
}
