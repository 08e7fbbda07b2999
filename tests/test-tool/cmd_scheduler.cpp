// The scheduler's evaluation passes on a simulated clock.
//
//   scheduler simulate START STEP PASSES JOB...
//       START "YYYY-MM-DD HH:MM:SS" (local time), STEP seconds between
//       passes, PASSES passes; each JOB is "ID URGENCY [SPEC]" (hash id = ID).
//       Jobs end at once (their runner only completes the monitor); each
//       pass waits for the runs it started. A "Job_Audit" answer reloads the job named by
//       its first "job_id" and hands it back pending, as the job manager does.
//       Prints, in order: "AUDIT ID TIME" per audit, "START ID TIME" per job
//       start, "NEXT TIME VALUE" whenever "next_sync_start_ts" changes after a
//       pass (VALUE "absent" when removed), and at the end
//       "next_sync_start_ts VALUE".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "TestTool.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"

namespace {

using boost::posix_time::ptime;

const char* const kUsage = "scheduler simulate START STEP PASSES \"ID URGENCY [SPEC]\"...";

struct JobText {
  std::string id;
  int urgency = 0;
  std::string spec;
};

struct Simulation {
  std::mutex mutex;
  ptime now;
  std::map<std::string, JobText> jobs;
  std::vector<std::shared_ptr<JobMonitor>> runs;
  std::shared_ptr<Kcheduler> scheduler;

  ptime Now() {
    std::lock_guard<std::mutex> lock(mutex);
    return now;
  }
  std::shared_ptr<Kchedule> Build(const JobText& text) {
    auto job = std::make_shared<Kchedule>(text.id, text.id, text.id, "ts");
    Kchedule::PiecemealCommand command;
    command.Append("", "/bin/true", false);
    job->AddTask(text.id + "-task", text.id + "-taskhash", "Task", "exe", command, {}, true);
    job->SetSchedule(static_cast<Kchedule::Urgency>(text.urgency), text.spec);
    return job;
  }
};

// "YYYY-MM-DD HH:MM:SS".
std::string Shown(const ptime& time) {
  std::string text = boost::posix_time::to_iso_extended_string(time);
  text[10] = ' ';
  return text.substr(0, 19);
}

class AuditAnswer : public KCommandModule {
 public:
  explicit AuditAnswer(Simulation* simulation) : mSimulation(simulation) {}
  bool Process(const KCommandObject& command) override {
    auto first = command.mData.find(Kcheduler::kAuditJobIdKey);
    if (first == command.mData.end()) return false;
    std::printf("AUDIT %s %s\n", first->second.c_str(), Shown(mSimulation->Now()).c_str());
    auto known = mSimulation->jobs.find(first->second);
    if (known == mSimulation->jobs.end()) return true;
    auto job = mSimulation->Build(known->second);
    mSimulation->scheduler->AddSchedule(job, true);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {Kcheduler::kAuditCommand}; }
  void Init() override {}
  void Destroy() override {}

 private:
  Simulation* mSimulation;
};

std::string NextStartValue() {
  std::string value;
  return KConfigManager::_Get(Kcheduler::kNextStartKey, value) ? value : "absent";
}

}  // namespace

TESTTOOL_COMMAND(scheduler, kUsage) {
  if (args.size() < 5 || args[0] != "simulate") return testtool::Usage(kUsage);
  Simulation simulation;
  try {
    simulation.now = boost::posix_time::time_from_string(args[1]);
  } catch (const std::exception&) {
    return testtool::Usage(kUsage);
  }
  const int step = std::atoi(args[2].c_str());
  const int passes = std::atoi(args[3].c_str());
  std::vector<JobText> order;
  for (size_t i = 4; i < args.size(); ++i) {
    std::istringstream words(args[i]);
    JobText text;
    if (!(words >> text.id >> text.urgency)) return testtool::Usage(kUsage);
    std::getline(words >> std::ws, text.spec);
    simulation.jobs[text.id] = text;
    order.push_back(text);
  }

  const bool quiet[KDebugLevelCount] = {false, false, false};
  KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new AuditAnswer(&simulation), false);
  simulation.scheduler = std::make_shared<Kcheduler>(
      [&simulation] { return simulation.Now(); },
      [&simulation](const std::shared_ptr<JobMonitor>& monitor, const Kchedule& job, uint64_t session) {
        std::printf("START %s %s\n", job.JobHashId().c_str(), Shown(simulation.Now()).c_str());
        simulation.runs.push_back(monitor);
        return std::function<void()>([monitor] { monitor->Complete(); });
      });
  for (const auto& text : order) {
    auto job = simulation.Build(text);
    if (!simulation.scheduler->AddSchedule(job, false)) std::printf("REFUSED %s\n", text.id.c_str());
  }

  std::string shownValue = "absent";
  for (int pass = 0; pass < passes; ++pass) {
    simulation.scheduler->ExecuteSchedule(simulation.Now());
    for (auto& run : simulation.runs)
      while (!run->Completed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string value = NextStartValue();
    if (value != shownValue) {
      std::printf("NEXT %s %s\n", Shown(simulation.Now()).c_str(), value.c_str());
      shownValue = value;
    }
    std::lock_guard<std::mutex> lock(simulation.mutex);
    simulation.now += boost::posix_time::seconds(step);
  }
  std::printf("next_sync_start_ts %s\n", NextStartValue().c_str());
  simulation.scheduler.reset();
  KCommandProcessor::_Destroy();
  return 0;
}
