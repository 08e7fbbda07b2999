// The child-output pump and its registry:
//   kpawn [--handler NAME] [--logdir DIR] [--debug LEVEL] [--cycles N] [--quiesce-after S]
//         [--count-only] -- CMD ARGS...
// runs CMD under a handler the registry activates (as the job runner does:
// standard input /dev/null, output and error through the handler's pipes),
// waits for it and quiesces the handler, then prints "QUIESCED".
//   NAME        "record" (default): prints each line it gets as "O:" (standard
//               output) or "E:" (standard error) followed by the line;
//               "zadazav": the sync engine's handler; any other name is
//               unregistered: prints "REFUSED" and the child gets /dev/null.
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
#include "TestTool.h"
#include "ZarazOvevOridari/command/KpawnZadazav.h"
#include "platform/dirs/KDirectories.h"

extern char** environ;

namespace {

const char kUsage[] =
    "kpawn [--handler NAME] [--logdir DIR] [--debug off|v|vv|vvv] [--cycles N] [--quiesce-after S] "
    "[--count-only] -- CMD ARGS... (CMD optional with --cycles)";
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
    if (!mTally->print) return;
    std::fputs(isStderr ? "E:" : "O:", stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }

 private:
  std::shared_ptr<Tally> mTally;
};

struct Options {
  std::string handler = kRecorderName;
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
    } else if (option == "--handler" && hasValue) {
      options.handler = args[++next];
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
  KpawnIo::_ActivateHandler(options.handler, kKey, session, "job-hash", "task-hash", "", in, out, err);
  if (report && out < 0 && err < 0) std::printf("REFUSED\n");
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
    std::fflush(stdout);
    std::printf("QUIESCED\nquiesce_ms=%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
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
    KCommandProcessor::_Init(false);
    KLoggerModule* module = new KLoggerModule;  // the processor owns it
    KCommandProcessor::_RegisterCommandModule(module, false);
    module->Init();
  }

  auto tally = std::make_shared<Tally>();
  tally->print = !options.countOnly && options.cycles == 0;
  KpawnIo::_ActivateSingleton();
  KpawnIo::_RegisterHandler(kRecorderName, std::make_unique<KpawnRecorder>(tally));
  KpawnIo::_RegisterHandler(KpawnZadazav::kName, std::make_unique<KpawnZadazav>());
  const uint64_t session = KSessionManager::_PushContext({{"task", "kpawn"}});

  int status = 0;
  if (options.cycles > 0) {
    // The debug gate's first query opens descriptors the process keeps
    // (system log, signal watcher): counted before, not as a leak.
    KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponent);
    const int before = CountDescriptors();
    for (long cycle = 0; cycle < options.cycles && status == 0; ++cycle)
      if (!RunOnce(options, session, false)) status = 1;
    std::printf("fds_before=%d fds_after=%d\n", before, CountDescriptors());
  } else {
    const auto start = std::chrono::steady_clock::now();
    if (!RunOnce(options, session, true)) status = 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (options.countOnly)
      std::printf("lines=%llu bytes=%llu seconds=%.3f\n", static_cast<unsigned long long>(tally->lines),
                  static_cast<unsigned long long>(tally->bytes), took.count());
    if (options.quiesceAfter < 0) std::printf("QUIESCED\n");
  }
  if (status) std::fprintf(stderr, "cannot start %s\n", options.command[0].c_str());

  KpawnIo::_DeactivateSingleton();
  KSessionManager::_PopContext();
  if (!options.logdir.empty()) KCommandProcessor::_Destroy();
  std::fflush(stdout);
  return status;
}
