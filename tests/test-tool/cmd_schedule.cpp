// Five-column schedules and the cost of one scheduler pass.
//
//   schedule check SPEC
//       "ok", or the reason the text is refused (exit 1); before "ok", the
//       notices a job record fires when it is given the schedule (one whose
//       days never come), as test-tool's event lines.
//   schedule next SPEC "YYYY-MM-DD HH:MM:SS" [SPEC TIME]...
//       the next local time at or after the given one, as "YYYY-MM-DD HH:MM"
//       and its Unix seconds, or "none" (the reason, and exit 1 at the end,
//       for a refused text); one line per pair. The zone is the process's (TZ).
//   schedule bench --jobs N --tasks M
//       "pass_ms X": the time of one evaluation pass over N jobs of M tasks,
//       every one of them due.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "EventPrinter.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "TestTool.h"
#include "ZarazOvevOridari/schedule/KScheduleColumns.h"
#include "ZarazOvevOridari/schedule/Kchedule.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"

namespace {

const char* const kUsage =
    "schedule check SPEC | schedule next SPEC \"YYYY-MM-DD HH:MM:SS\" [SPEC TIME]... | "
    "schedule bench --jobs N --tasks M";

int Check(const std::string& text) {
  KScheduleColumns columns;
  std::string reason;
  if (!columns.Parse(text, reason)) {
    std::printf("%s\n", reason.c_str());
    return 1;
  }
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new testtool::EventPrinter, false);
  Kchedule job("check", "check", "check", "");
  job.SetSchedule(Kchedule::kUrgencyScheduled, text);
  KCommandProcessor::_Destroy();
  std::printf("ok\n");
  return 0;
}

int Next(const std::string& text, const std::string& from) {
  KScheduleColumns columns;
  std::string reason;
  if (!columns.Parse(text, reason)) {
    std::printf("%s\n", reason.c_str());
    return 1;
  }
  boost::posix_time::ptime start;
  try {
    start = boost::posix_time::time_from_string(from);
  } catch (const std::exception&) {
    return testtool::Usage(kUsage);
  }
  const boost::posix_time::ptime next = columns.NextTimeFrom(start);
  if (next.is_special()) {
    std::printf("none\n");
    return 0;
  }
  const std::string shown = boost::posix_time::to_iso_extended_string(next);  // YYYY-MM-DDTHH:MM:SS
  std::printf("%s %s %lld\n", shown.substr(0, 10).c_str(), shown.substr(11, 5).c_str(),
              static_cast<long long>(KScheduleColumns::LocalTimeToEpoch(next)));
  return 0;
}

int Bench(int jobs, int tasks) {
  const bool quiet[KDebugLevelCount] = {false, false, false};
  KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
  boost::posix_time::ptime now = boost::posix_time::time_from_string("2030-06-03 10:00:00");
  auto scheduler = std::make_shared<Kcheduler>([&now] { return now; });
  for (int j = 0; j < jobs; ++j) {
    const std::string id = "job" + std::to_string(j);
    auto job = std::make_shared<Kchedule>(id, id + "-hash", id, "ts");
    for (int t = 0; t < tasks; ++t) {
      Kchedule::PiecemealCommand command;
      command.SetPrefixes("-", "--");
      command.Append("", "/opt/TovriHarbor_Sync", false);
      command.AppendBatch("--master=/data/" + id + " --slave=\"/backup/" + id + "\" --threads=10");
      job->AddTask(id + "-t" + std::to_string(t), id + "-th" + std::to_string(t), "Task", "exe", command,
                   {{"exe_group", "g"}}, true);
    }
    job->SetSchedule(Kchedule::kUrgencyScheduled, std::to_string(j % 60) + " * * * *");
    scheduler->AddSchedule(job, false);
  }
  // Every job is due an hour later.
  now += boost::posix_time::hours(1);
  const auto begin = std::chrono::steady_clock::now();
  scheduler->ExecuteSchedule(now);
  const auto took = std::chrono::steady_clock::now() - begin;
  std::printf("pass_ms %.3f\n", std::chrono::duration<double, std::milli>(took).count());
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(schedule, kUsage) {
  if (args.size() == 2 && args[0] == "check") return Check(args[1]);
  if (args.size() >= 3 && args.size() % 2 == 1 && args[0] == "next") {
    int status = 0;
    for (size_t i = 1; i < args.size(); i += 2) {
      const int one = Next(args[i], args[i + 1]);
      if (one == 2) return one;
      status = std::max(status, one);
    }
    return status;
  }
  if (args.size() == 5 && args[0] == "bench" && args[1] == "--jobs" && args[3] == "--tasks")
    return Bench(std::atoi(args[2].c_str()), std::atoi(args[4].c_str()));
  return testtool::Usage(kUsage);
}
