// Progress reports of running engines into the statistics of their job run:
// a job of 10 tasks, each running under a session of its own, whose
// "status_report" commands carry 50 statistics (progress, four sections of
// counts); the job manager folds each into its task, the task's bucket and
// the job's totals (bucket manager without a data token: nothing leaves the
// process).
//   - one engine reporting alone: the time of one report (all of it under
//     the job manager's lock);
//   - 10 engines reporting at once: the reports are handled one at a time
//     under the lock, so the wall time over the number of reports is the time
//     each holds it (target: at most 1 ms), and the time an engine's report
//     waits in all.
// No tool outside does this work; the figures are printed with their ratio
// to the target.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/logging/KTaskStat.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"

namespace {

constexpr int kEngines = 10;
constexpr int kAloneReports = 2000;
constexpr int kReportsPerEngine = 500;
constexpr double kTargetMs = 1.0;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
}

void Notice(KJobManager& manager, const std::string& task, const std::string& session, int state) {
  KCommandObject command("TaskState");
  command.mData = {{"job_hashid", "J_1"}, {"state", std::to_string(state)}, {"error", "0"},
                   {"ts", std::to_string(KUtilities::GetCurrentTimeInMS() / 1000)}};
  if (task.empty()) {
    command.mData.emplace("job_session", session);
  } else {
    command.mData.emplace("task_hashid", task);
    command.mData.emplace("task_session", session);
  }
  manager.Process(command);
}

// The session and 50 statistics: two progress keys and four titled
// sections of eleven counts; `n` varies the figures.
KCommandObject Report(const std::string& session, int n) {
  std::list<KTaskStat> stats{{"task_session", session, kStatString},
                             {"percent_complete", std::to_string(n % 101), kStatInteger},
                             {"relative_progress", std::to_string(n), kStatInteger}};
  const char* const sections[] = {"Processed", "Transferred", "Skipped", "Rates"};
  for (const char* section : sections) {
    stats.emplace_back("title", section, kStatString);
    for (int i = 0; i < 11; ++i)
      stats.emplace_back(std::string(section) + " figure " + std::to_string(i), std::to_string(n * 10 + i),
                         kStatCount);
  }
  KCommandObject report("status_report");
  KTaskUtils::PackTaskStats(stats, report.mData);
  return report;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_jobstats.XXXXXX";
  const std::string home = mkdtemp(pattern);
  KUtilities::SetPrivateDirectory("", home);
  KUtilities::SetPrivateDirectory("TovriHarbor", home);
  KCommandProcessor::_Init(false);
  KJobManager* manager = KJobManager::_GetInstance();
  manager->Init();
  auto job = std::make_shared<KTask>("J", "job", "J_1");
  for (int t = 0; t < kEngines; ++t) {
    const std::string id = "t" + std::to_string(t);
    job->mChildren.push_back(std::make_shared<KTask>(id, "exe", "h" + id));
  }
  manager->Enter(job);
  Notice(*manager, "", "100", 1);
  // Each engine's run session names its task and job, as the job runner's.
  std::vector<std::string> sessions;
  const KSessionManager::SessionId root = KSessionManager::_GetActiveSessionId();
  for (int t = 0; t < kEngines; ++t) {
    const std::string task = "ht" + std::to_string(t);
    sessions.push_back(std::to_string(KSessionManager::_PushContext({{"job_hashid", "J_1"}, {"task_hashid", task}})));
    KSessionManager::_ActivateSession(root);
    Notice(*manager, task, sessions.back(), 1);
  }

  std::vector<double> alone;
  for (int n = 0; n < kAloneReports; ++n) {
    const KCommandObject report = Report(sessions[0], n);
    const auto start = Clock::now();
    if (!manager->Process(report)) {
      std::fprintf(stderr, "a report was refused\n");
      return 1;
    }
    alone.push_back(Ms(Clock::now() - start));
  }

  std::vector<std::vector<double>> waits(kEngines);
  std::vector<std::thread> engines;
  const auto start = Clock::now();
  for (int t = 0; t < kEngines; ++t) {
    engines.emplace_back([t, manager, &waits, &sessions] {
      for (int n = 0; n < kReportsPerEngine; ++n) {
        const KCommandObject report = Report(sessions[t], kAloneReports + n);
        const auto sent = Clock::now();
        manager->Process(report);
        waits[t].push_back(Ms(Clock::now() - sent));
      }
    });
  }
  for (std::thread& engine : engines) engine.join();
  const double wallMs = Ms(Clock::now() - start);
  std::vector<double> all;
  for (const auto& w : waits) all.insert(all.end(), w.begin(), w.end());
  const double heldMs = wallMs / (kEngines * kReportsPerEngine);

  std::shared_ptr<KBucketSession> stats;
  if (!manager->RetrieveBucketSession("J_1", "task_stats_v1", "ht0", stats) || stats->GetBucketSize() == 0) {
    std::fprintf(stderr, "the reports reached no bucket\n");
    return 1;
  }
  std::printf("status_report of 50 statistics, one engine: median %.3f ms, p99 %.3f ms (target <= %.1f), ratio %.3f\n",
              Quantile(alone, 0.5), Quantile(alone, 0.99), kTargetMs, Quantile(alone, 0.5) / kTargetMs);
  std::printf(
      "%d engines at once: %.3f ms per report under the lock (%d reports in %.0f ms; target <= %.1f), ratio %.3f; "
      "an engine's report waits median %.3f ms, p99 %.3f ms\n",
      kEngines, heldMs, kEngines * kReportsPerEngine, wallMs, kTargetMs, heldMs / kTargetMs, Quantile(all, 0.5),
      Quantile(all, 0.99));
  delete KJobManager::_GetInstance();
  delete KBucketManager::_GetInstance();
  KCommandProcessor::_Destroy();
  const std::string command = "rm -rf " + home;
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
