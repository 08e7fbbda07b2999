// The child-output pump, its registry and the daemon's output handlers:
//   kpawn [--handler NAME] [--job H] [--task H] [--label L] [--central] [--logdir DIR]
//         [--debug LEVEL] [--cycles N] [--quiesce-after S] [--count-only] -- CMD ARGS...
// runs CMD under a handler the registry activates (as the job runner does:
// standard input /dev/null, output and error through the handler's pipes),
// waits for it and quiesces the handler, then prints "QUIESCED".
//   NAME        "record" (default): prints each line it gets as "O:" (standard
//               output) or "E:" (standard error) followed by the line; the
//               name of one of the daemon's handlers (RegisterOutputHandlers):
//               that handler; any other name is unregistered: prints
//               "REFUSED" and the child gets /dev/null.
//   --job, --task, --label  the job and task hash ids ("job-hash",
//               "task-hash") and the label the activation gives the handler.
//               The job runs on the scheduler (support/OverrideJob.h), so
//               handlers' overrides reach it.
//   --central   registers the central modules (Init called); published
//               bucket records are printed instead of handed over.
// What the handlers produce is printed as it happens (HandlerOutput.h):
// "EVENT ...", "COMMAND ...", "OVERRIDE ...", "BUCKET ...".
//   --logdir    the private directory; the process's events go to the raw
//               log in DIR/Logs.
//   --debug     off, v, vv or vvv: the debug levels of every component.
//   --cycles N  N activate/run/quiesce cycles; prints "fds_before=X fds_after=Y"
//               (the process's open descriptors) instead of lines. Without
//               "-- CMD" no child runs: each activation is quiesced at once.
//   --quiesce-after S  quiesces S seconds after the start while the child
//               still runs, prints "QUIESCED" and "quiesce_ms=N", then kills it.
//   --count-only  prints "lines=N bytes=M seconds=S" (line bytes without
//               terminators; from the start to the quiesce's return).
// Exit status 0, 2 on a usage error, 1 when CMD cannot be started.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/kpawn/KpawnHandler.h"
#include "KCommandFramework/kpawn/KpawnIo.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "HandlerOutput.h"
#include "TestTool.h"
#include "ZarazOvevOridari/handlers/KOutputHandlers.h"
#include "platform/dirs/KDirectories.h"
#include "support/OverrideJob.h"

extern char** environ;

namespace {

const char kUsage[] =
    "kpawn [--handler NAME] [--job H] [--task H] [--label L] [--central] [--logdir DIR] [--debug off|v|vv|vvv] "
    "[--cycles N] [--quiesce-after S] [--count-only] -- CMD ARGS... (CMD optional with --cycles)";
const char kRecorderName[] = "record";
const char kKey[] = "test-tool-task";
const short gComponent = KEventPublisher::_FindOrCreateComponent("test-tool/kpawn");

// What the recording handler counts; read after the quiesce (thread joined).
struct Tally {
  bool print = true;
  uint64_t lines = 0;
  uint64_t bytes = 0;
};

class KpawnRecorder : public KpawnHandler<char> {
 public:
  explicit KpawnRecorder(std::shared_ptr<Tally> tally) : KpawnHandler<char>(kHandlerBufferLimit), mTally(tally) {}
  std::unique_ptr<KpawnHandlerBase> clone() const override { return std::make_unique<KpawnRecorder>(*this); }
  void HandleLineData(bool isStderr, const std::string& line) override {
    ++mTally->lines;
    mTally->bytes += line.size();
    if (mTally->print) testtool::PrintLine((isStderr ? "E:" : "O:") + line);
  }

 private:
  std::shared_ptr<Tally> mTally;
};

struct Options {
  std::string handler = kRecorderName;
  std::string job = "job-hash";
  std::string task = "task-hash";
  std::string label;
  bool central = false;
  std::string logdir;
  std::string debug;
  long cycles = 0;
  double quiesceAfter = -1;
  bool countOnly = false;
  std::vector<std::string> command;
};

bool Parse(const testtool::Args& args, Options& options) {
  size_t next = 0;
  for (; next < args.size() && args[next] != "--"; ++next) {
    const std::string& option = args[next];
    const bool hasValue = next + 1 < args.size();
    if (option == "--count-only") {
      options.countOnly = true;
    } else if (option == "--central") {
      options.central = true;
    } else if (option == "--handler" && hasValue) {
      options.handler = args[++next];
    } else if (option == "--job" && hasValue) {
      options.job = args[++next];
    } else if (option == "--task" && hasValue) {
      options.task = args[++next];
    } else if (option == "--label" && hasValue) {
      options.label = args[++next];
    } else if (option == "--logdir" && hasValue) {
      options.logdir = args[++next];
    } else if (option == "--debug" && hasValue) {
      options.debug = args[++next];
    } else if (option == "--cycles" && hasValue) {
      options.cycles = std::atol(args[++next].c_str());
    } else if (option == "--quiesce-after" && hasValue) {
      options.quiesceAfter = std::atof(args[++next].c_str());
    } else {
      return false;
    }
  }
  if (next < args.size()) options.command.assign(args.begin() + next + 1, args.end());
  return !options.command.empty() || options.cycles > 0;
}

bool SetDebugLevels(const std::string& name) {
  if (name.empty()) return true;
  static const char* const names[] = {"off", "v", "vv", "vvv"};
  int level = -2;  // off -1, v 0, vv 1, vvv 2
  for (int i = 0; i < 4; ++i)
    if (name == names[i]) level = i - 1;
  if (level == -2) return false;
  bool levels[KDebugLevelCount];
  for (int i = 0; i < KDebugLevelCount; ++i) levels[i] = i <= level;
  // The gate applies the stored settings at its first query: ask it first.
  KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponent);
  KEventPublisher::_GetInstance()->SetDefaultLevels(levels, true);
  return true;
}

int CountDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count - 1;  // the listing's own
}

// Starts the command with the given ends as its output and error (/dev/null
// for -1 and for its input); -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& command, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (err >= 0)
    posix_spawn_file_actions_adddup2(&actions, err, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

void Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// One activation, the child's run and the quiescing; false when the child
// could not be started.
bool RunOnce(const Options& options, uint64_t session, bool report) {
  int in = -1, out = -1, err = -1;
  KpawnIo::_ActivateHandler(options.handler, kKey, session, options.job, options.task, options.label, in, out, err);
  if (report && out < 0 && err < 0) testtool::PrintLine("REFUSED");
  if (options.command.empty()) {  // no child: nothing will be written
    KpawnIo::_ChildStarted(kKey);
    KpawnIo::_QuiesceHandler(kKey);
    return true;
  }
  const pid_t pid = Spawn(options.command, out, err);
  KpawnIo::_ChildStarted(kKey);
  if (pid < 0) {
    KpawnIo::_QuiesceHandler(kKey);
    return false;
  }
  if (options.quiesceAfter >= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(options.quiesceAfter));
    const auto start = std::chrono::steady_clock::now();
    KpawnIo::_QuiesceHandler(kKey);
    const auto took = std::chrono::steady_clock::now() - start;
    testtool::PrintLine("QUIESCED");
    testtool::PrintLine("quiesce_ms=" +
                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    ::kill(pid, SIGKILL);
    Wait(pid);
    return true;
  }
  Wait(pid);
  KpawnIo::_QuiesceHandler(kKey);
  return true;
}

}  // namespace

TESTTOOL_COMMAND(kpawn, kUsage) {
  Options options;
  if (!Parse(args, options) || !SetDebugLevels(options.debug)) return testtool::Usage(kUsage);

  if (!options.logdir.empty()) {
    KUtilities::SetPrivateDirectory(KSimpleLogger::kProductName, options.logdir);
    KEventPublisher::_SetProcessName("test-tool");
  }
  // The task's session, made before the processor so that its own notices
  // are not printed.
  const uint64_t session = KSessionManager::_PushContext({{"task", "kpawn"}});
  KCommandProcessor::_Init(false);
  // The job the handlers' overrides are for; each event or command is
  // printed after the overrides handed over before it.
  std::unique_ptr<testsupport::OverrideJob> job;
  KCommandProcessor::_RegisterCommandModule(new testtool::HandlerOutputPrinter([&job] {
                                              if (job) job->Drain();
                                            }),
                                            false);
  if (!options.logdir.empty()) {
    KLoggerModule* module = new KLoggerModule;  // the processor owns it
    KCommandProcessor::_RegisterCommandModule(module, false);
    module->Init();
  }
  if (options.central) testtool::RegisterCentralModules();
  job = std::make_unique<testsupport::OverrideJob>(
      options.job, [](const std::string& text) { testtool::PrintLine("OVERRIDE " + text); });
  if (!job->Started()) {
    std::fprintf(stderr, "the job did not start\n");
    return 1;
  }

  auto tally = std::make_shared<Tally>();
  tally->print = !options.countOnly && options.cycles == 0;
  RegisterOutputHandlers();
  KpawnIo::_RegisterHandler(kRecorderName, std::make_unique<KpawnRecorder>(tally));

  int status = 0;
  if (options.cycles > 0) {
    // The debug gate's first query opens descriptors the process keeps
    // (system log, signal watcher): counted before, not as a leak.
    KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponent);
    const int before = CountDescriptors();
    for (long cycle = 0; cycle < options.cycles && status == 0; ++cycle)
      if (!RunOnce(options, session, false)) status = 1;
    testtool::PrintLine("fds_before=" + std::to_string(before) + " fds_after=" + std::to_string(CountDescriptors()));
  } else {
    const auto start = std::chrono::steady_clock::now();
    if (!RunOnce(options, session, true)) status = 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The job's end prints the overrides still on their way first.
    job->Stop();
    if (options.countOnly) {
      char counts[128];
      std::snprintf(counts, sizeof counts, "lines=%llu bytes=%llu seconds=%.3f",
                    static_cast<unsigned long long>(tally->lines), static_cast<unsigned long long>(tally->bytes),
                    took.count());
      testtool::PrintLine(counts);
    }
    if (options.quiesceAfter < 0) testtool::PrintLine("QUIESCED");
  }
  if (status) std::fprintf(stderr, "cannot start %s\n", options.command[0].c_str());

  KpawnIo::_DeactivateSingleton();
  job.reset();
  testtool::UninstallBucketPrinter();
  KCommandProcessor::_Destroy();
  KSessionManager::_PopContext();
  std::fflush(stdout);
  return status;
}
