// One job run through the real scheduler (the process-wide one, so that the
// output handlers' parameter overrides reach the job) and job runner (no job
// manager):
//   jobrun [--pause S] [--stop-after S] [--set KEY=VALUE]... [--private DIR] [--open-fds N]
//          [--tev-answer STATE:CODE:MESSAGE] [--central] [--log] TASK...
//   jobrun [--open-fds N] --bench-launch N -- PROGRAM [ARG...]
// TASK is one argument "ID KIND [ATTR=VALUE ...] -- PROGRAM [--NAME[=VALUE] ...]"
// (hash id, id and name are ID; words are split at blanks). The tasks form one
// unscheduled job, started at once; the tool prints, as they happen:
//   "TaskState KEY=VALUE ..."        every "TaskState" (task and job notices)
//   "EVENT CODE FIELD ..."           every event of code 100 and above
//   "COMMAND NAME KEY=VALUE ..."     "snap_tev_tasks", "snapshot_postsync",
//                                    "UILoginRequest" and the output
//                                    handlers' deliveries (HandlerOutput.h)
//   "OUTPUT ID LABEL O:LINE"         each line a child writes under the
//                                    output handler "record" ("stdio"
//                                    "record:LABEL"; E: for standard error);
//                                    the daemon's handlers are registered too
// and at the end "children_zombie=N children_alive=N" (the tool's own child
// processes left behind).
//   --pause S         "intertask_pause" (default 1)
//   --stop-after S    stops the job S seconds after its start (fractions allowed)
//   --set KEY=VALUE   a setting in the configuration store
//   --private DIR     the daemon's private directory (argument files)
//   --open-fds N      holds N extra descriptors (not close-on-exec) open first
//   --tev-answer ...  answers every restore-point request with that result
//   --central         registers the central modules; published bucket
//                     records are printed ("BUCKET ...", HandlerOutput.h)
//   --log             the events also go to the daily logs of the private
//                     directory (the test home's, with TOVRI_HOME)
//   --bench-launch N  starts PROGRAM N times as a task launch does and prints
//                     "launch_ms_median=X" (fork to successful exec)
// Exit status 0, 2 on a usage error.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/kpawn/KpawnHandler.h"
#include "KCommandFramework/kpawn/KpawnIo.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "HandlerOutput.h"
#include "TestTool.h"
#include "platform/dirs/KDirectories.h"
#include "ZarazOvevOridari/handlers/KOutputHandlers.h"
#include "ZarazOvevOridari/handlers/KpawnHypervServerInfo.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareServerInfo.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareSnap.h"
#include "ZarazOvevOridari/jobrun/KChildLaunch.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"

namespace {

const char* const kUsage =
    "jobrun [--pause S] [--stop-after S] [--set KEY=VALUE]... [--private DIR] [--open-fds N] [--tev-answer STATE:CODE:MESSAGE] "
    "[--central] [--log] "
    "\"ID KIND [ATTR=VALUE ...] -- PROGRAM [--NAME=VALUE ...]\"... | jobrun [--open-fds N] --bench-launch N -- "
    "PROGRAM [ARG...]";
const char* const kJobHash = "jobhash";

void Print(const std::string& line) { testtool::PrintLine(line); }

struct TevAnswer {
  bool given = false;
  KErrorState state = KErrorState::KERROR_NONE;
  std::string code;
  std::string message;
};

// The output handler "record": prints each line of a task's child as
// "OUTPUT TASK LABEL O:line" (E: for standard error).
class OutputRecorder : public KpawnHandler<char> {
 public:
  OutputRecorder() : KpawnHandler<char>(kHandlerBufferLimit) {}
  std::unique_ptr<KpawnHandlerBase> clone() const override { return std::make_unique<OutputRecorder>(*this); }
  void HandleLineData(bool isStderr, const std::string& line) override {
    Print("OUTPUT " + TaskHashId() + " " + Label() + (isStderr ? " E:" : " O:") + line);
  }
};

class Printer : public KCommandModule {
 public:
  explicit Printer(TevAnswer answer) : mAnswer(answer) {}
  bool Process(const KCommandObject& command) override {
    if (command.mCommandName == KEvent::kCommandName) {
      KEvent event(command);
      if (!event.IsValid() || event.mEventCode < 100) return true;
      std::string line = "EVENT " + std::to_string(event.mEventCode);
      for (const auto& field : event.mFields) line += " " + field.Text();
      Print(line);
      return true;
    }
    std::string line = command.mCommandName == "TaskState" ? "TaskState" : "COMMAND " + command.mCommandName;
    for (const auto& pair : command.mData) line += " " + pair.first + "=" + pair.second;
    Print(line);
    if (command.mCommandName == "snap_tev_tasks" && mAnswer.given) {
      auto task = command.mData.find("task_hashid");
      Kcheduler::_HandleTevSnapshotResult(kJobHash, task == command.mData.end() ? "" : task->second,
                                             mAnswer.state, mAnswer.code, mAnswer.message);
    }
    return true;
  }
  std::list<std::string> GetCommandTypes() override {
    return {KEvent::kCommandName,   "TaskState",
            "snap_tev_tasks",       "snapshot_postsync",
            "UILoginRequest",       KpawnHypervServerInfo::kDeliveryCommand,
            KpawnVmwareServerInfo::kDeliveryCommand, KpawnVmwareSnap::kDeliveryCommand};
  }
  void Init() override {}
  void Destroy() override {}

 private:
  TevAnswer mAnswer;
};

void HoldDescriptors(int count, std::vector<int>& held) {
  struct rlimit limits = {};
  if (getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur < static_cast<rlim_t>(count + 256)) {
    limits.rlim_cur = std::min<rlim_t>(limits.rlim_max, count + 256);
    setrlimit(RLIMIT_NOFILE, &limits);
  }
  for (int i = 0; i < count; ++i) {
    const int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    held.push_back(fd);
  }
}

// The tool's own children: zombies and live ones.
void CountChildren(int& zombies, int& alive) {
  zombies = alive = 0;
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // A process may go away between the open and the read (ESRCH): the
    // stream's read error is caught and the entry passed over.
    std::string text;
    try {
      std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
      text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent != self) continue;
    if (state == "Z")
      ++zombies;
    else
      ++alive;
  }
  closedir(proc);
}

int BenchLaunch(int runs, const std::vector<std::string>& words) {
  KUtilities::TaskParameters argv;
  for (const auto& word : words) argv.AddEntry(word);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const KChildLaunch child = KChildLaunch::_Start(argv, nullptr, -1, -1);
    const auto end = std::chrono::steady_clock::now();
    if (child.mPid <= 0 || child.mExecError != 0) {
      std::fprintf(stderr, "cannot start %s\n", words[0].c_str());
      return 1;
    }
    waitpid(child.mPid, nullptr, 0);
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("launch_ms_median=%.3f\n", times[times.size() / 2]);
  return 0;
}

// "ID KIND [ATTR=VALUE ...] -- PROGRAM [--NAME[=VALUE] ...]" into the job.
bool AddTask(Kchedule& job, const std::string& text) {
  std::istringstream words(text);
  std::string id, kind, word;
  if (!(words >> id >> kind)) return false;
  Kchedule::Attributes attributes;
  bool program = false;
  while (words >> word && word != "--") {
    const size_t equals = word.find('=');
    if (equals == std::string::npos) return false;
    attributes.emplace(word.substr(0, equals), word.substr(equals + 1));
  }
  Kchedule::PiecemealCommand command;
  while (words >> word) {
    if (!program) {
      command.Append("", word, false);
      program = true;
      continue;
    }
    if (word.compare(0, 2, "--") != 0) {
      command.Append("", word, false);
      continue;
    }
    const size_t equals = word.find('=');
    command.Append(word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2),
                   equals == std::string::npos ? std::string() : word.substr(equals + 1), false);
  }
  return job.AddTask(id, id, id, kind, command, attributes, true);
}

}  // namespace

TESTTOOL_COMMAND(jobrun, kUsage) {
  double stopAfter = -1;
  int openFds = 0, benchRuns = 0;
  bool central = false, log = false;
  std::string pause = "1";
  TevAnswer answer;
  std::vector<std::string> tasks, settings, benchWords;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool more = i + 1 < args.size();
    if (arg == "--pause" && more) {
      pause = args[++i];
    } else if (arg == "--stop-after" && more) {
      stopAfter = std::atof(args[++i].c_str());
    } else if (arg == "--set" && more) {
      settings.push_back(args[++i]);
    } else if (arg == "--private" && more) {
      KUtilities::SetPrivateDirectory(JobRunner::kApplicationName, args[++i]);
    } else if (arg == "--central") {
      central = true;
    } else if (arg == "--log") {
      log = true;
    } else if (arg == "--open-fds" && more) {
      openFds = std::atoi(args[++i].c_str());
    } else if (arg == "--tev-answer" && more) {
      const std::string value = args[++i];
      const size_t first = value.find(':'), second = value.find(':', first == std::string::npos ? 0 : first + 1);
      if (first == std::string::npos || second == std::string::npos) return testtool::Usage(kUsage);
      answer.given = true;
      answer.state = static_cast<KErrorState>(std::atoi(value.substr(0, first).c_str()));
      answer.code = value.substr(first + 1, second - first - 1);
      answer.message = value.substr(second + 1);
    } else if (arg == "--bench-launch" && more) {
      benchRuns = std::atoi(args[++i].c_str());
      if (i + 1 >= args.size() || args[i + 1] != "--") return testtool::Usage(kUsage);
      benchWords.assign(args.begin() + static_cast<long>(i) + 2, args.end());
      break;
    } else {
      tasks.push_back(arg);
    }
  }
  std::vector<int> held;
  HoldDescriptors(openFds, held);
  if (benchRuns > 0) {
    if (benchWords.empty()) return testtool::Usage(kUsage);
    return BenchLaunch(benchRuns, benchWords);
  }
  if (tasks.empty()) return testtool::Usage(kUsage);

  const bool quiet[KDebugLevelCount] = {false, false, false};
  KEventPublisher::_GetInstance()->SetDefaultLevels(quiet, true);
  KConfigManager::_Set(JobRunner::kPauseKey, pause);
  for (const auto& setting : settings) {
    const size_t equals = setting.find('=');
    if (equals == std::string::npos) return testtool::Usage(kUsage);
    KConfigManager::_Set(setting.substr(0, equals), setting.substr(equals + 1));
  }

  auto job = std::make_shared<Kchedule>("job", kJobHash, "Job", "ts");
  for (const auto& text : tasks)
    if (!AddTask(*job, text)) return testtool::Usage(kUsage);
  job->SetSchedule(Kchedule::kUrgencyUnscheduled, "");

  RegisterOutputHandlers();
  KpawnIo::_RegisterHandler("record", std::make_unique<OutputRecorder>());
  std::shared_ptr<JobMonitor> monitor;
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new Printer(answer), false);
  if (log) KCommandProcessor::_RegisterCommandModule(new KLoggerModule, true);
  if (central) testtool::RegisterCentralModules();
  // The process-wide scheduler, so that the output handlers' parameter
  // overrides reach the job as they do in the daemon.
  std::mutex monitorMutex;
  Kcheduler::_SetRunnerFactory(
      [&monitor, &monitorMutex](const std::shared_ptr<JobMonitor>& started, const Kchedule& run, uint64_t session) {
        {
          std::lock_guard<std::mutex> lock(monitorMutex);
          monitor = started;
        }
        return JobRunner::_Make(started, run, session);
      });
  Kcheduler::_Start();
  Kcheduler::_AddSchedule(job, false);
  const auto start = std::chrono::steady_clock::now();
  Kcheduler::_ExecuteJobImmediately(kJobHash, false, false);
  // The scheduler's timer thread starts the job.
  auto started = [&monitor, &monitorMutex] {
    std::lock_guard<std::mutex> lock(monitorMutex);
    return monitor;
  };
  while (!started() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!started()) {
    std::fprintf(stderr, "the job did not start\n");
    Kcheduler::_Stop(true);
    return 1;
  }
  bool stopped = false;
  while (!monitor->Completed()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!stopped && stopAfter >= 0 && elapsed >= stopAfter) {
      monitor->Stop();
      stopped = true;
    }
  }
  Kcheduler::_Stop(true);
  Kcheduler::_SetRunnerFactory(nullptr);
  int zombies = 0, alive = 0;
  CountChildren(zombies, alive);
  Print("children_zombie=" + std::to_string(zombies) + " children_alive=" + std::to_string(alive));
  KpawnIo::_DeactivateSingleton();
  testtool::UninstallBucketPrinter();
  KCommandProcessor::_Destroy();
  for (int fd : held) close(fd);
  return 0;
}
