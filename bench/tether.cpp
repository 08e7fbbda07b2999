// The Tev tether against the loopback Tev double over HTTPS.
//  - Push to command: from the moment a push is queued at the double while
//    the tether's poll is held to the arrival of the command ("sync_now" ->
//    "SyncNow") at a module of the command processor (goal: under 200 ms),
//    against the curl CLI holding the same long poll (from the same moment to
//    curl's exit), 20 pushes each, measured in the same run.
//  - Idle: the CPU time the process spends over 10 s while the tether's poll
//    is held and nothing is pushed (goal: under 0.5 % of a core), against
//    curl holding one for as long.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "TevDouble.h"
#include "ZarazOvevOridari/tev/KTevTether.h"
#include "platform/dirs/KDirectories.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPushes = 20;
constexpr int kIdleSeconds = 10;
const char kPush[] = "status: \"0\"\nping: sync_now\n";

// Notes when each "SyncNow" arrives.
class Arrivals : public KCommandModule {
 public:
  bool Process(const KCommandObject&) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mTimes.push_back(Clock::now());
    mChanged.notify_all();
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"SyncNow"}; }
  void Init() override {}
  void Destroy() override {}
  // The arrival of command number `n` (from 1); false after 10 s without.
  bool WaitFor(size_t n, Clock::time_point& when) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mTimes.size() >= n; })) return false;
    when = mTimes[n - 1];
    return true;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Clock::time_point> mTimes;
};

struct Bench {
  TevDouble& tev;
  int pushed = 0;

  // The polls the double has logged.
  int Polls() const {
    std::ifstream log(tev.state + "/log");
    std::string line;
    int count = 0;
    while (std::getline(log, line))
      if (line.find("/ping/ping/subscribe_v2") != std::string::npos) ++count;
    return count;
  }
  // Waits until more than `seen` polls arrived, then a little longer, so the
  // poll is held when the push comes.
  void AwaitHeldPoll(int seen) const {
    for (int i = 0; i < 400 && Polls() <= seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (Polls() <= seen) {
      std::fprintf(stderr, "no poll reached the double\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Queues one push; the time it was queued.
  Clock::time_point Push() {
    const std::string folder = tev.state + "/push";
    RunCommand("mkdir -p '" + folder + "'");
    const std::string name = std::to_string(1000000 + ++pushed);
    std::ofstream(folder + "/." + name) << kPush;
    const Clock::time_point at = Clock::now();
    std::rename((folder + "/." + name).c_str(), (folder + "/" + name).c_str());
    return at;
  }
};

pid_t StartCurl(const std::string& url, const std::string& ca) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    execlp("curl", "curl", "-s", "--cacert", ca.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// This process's user and system time, in seconds (microsecond resolution).
double OwnCpuSeconds() {
  struct rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, in seconds (clock-tick resolution).
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // Fields from the state on: utime and stime are the 12th and 13th.
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_tether.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  TevDouble tev(dir);
  Bench bench{tev};
  KUtilities::SetPrivateDirectory("TovriHarbor", dir);
  KUtilities::SetPrivateDirectory(std::string(), dir);
  RunCommand("cp '" + tev.ca + "/ca.pem' '" + dir + "/ca-bundle.crt' && echo 60 >'" + tev.state + "/ping_hold'");
  KConfigManager::_Set("ping_server", "127.0.0.1:" + tev.port + "/ping/");
  KConfigManager::_Set("system_id", std::string("S1"));
  std::string key;
  KConfigManager::_Encode("system_key", "a+b/c=", key);
  KConfigManager::_Set("system_key", key);
  KCommandProcessor::_Init(false);
  auto* arrivals = new Arrivals();
  KCommandProcessor::_RegisterCommandModule(arrivals, false);

  // ---- push to command ----
  std::vector<double> ours, theirs;
  KTevTether::_Start();
  for (int i = 1; i <= kPushes; ++i) {
    bench.AwaitHeldPoll(i - 1);
    const Clock::time_point pushed = bench.Push();
    Clock::time_point arrived;
    if (!arrivals->WaitFor(static_cast<size_t>(i), arrived)) {
      std::fprintf(stderr, "push %d never became a command\n", i);
      return 1;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(arrived - pushed).count());
  }
  const int afterOurs = bench.Polls();
  KTevTether::_Stop();
  const std::string url =
      "https://127.0.0.1:" + tev.port + "/ping/ping/subscribe_v2?system_id=S1&auth_key=a%2Bb%2Fc%3D&pid=1";
  const std::string ca = tev.ca + "/ca.pem";
  for (int i = 0; i < kPushes; ++i) {
    const int seen = bench.Polls();
    const pid_t curl = StartCurl(url, ca);
    bench.AwaitHeldPoll(seen);
    const Clock::time_point pushed = bench.Push();
    waitpid(curl, nullptr, 0);
    theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pushed).count());
  }
  std::printf("push to command (%d pushes): ours median %.1f ms, p95 %.1f ms, max %.1f ms (goal < 200 ms)   "
              "curl CLI median %.1f ms, max %.1f ms   ours/curl median %.2f\n",
              kPushes, Percentile(ours, 0.5), Percentile(ours, 0.95), Percentile(ours, 1.0), Percentile(theirs, 0.5),
              Percentile(theirs, 1.0), Percentile(ours, 0.5) / Percentile(theirs, 0.5));

  // ---- an idle held poll ----
  KTevTether::_Start();
  bench.AwaitHeldPoll(afterOurs + kPushes);
  double before = OwnCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  const double oursCpu = OwnCpuSeconds() - before;
  KTevTether::_Stop();
  const int seen = bench.Polls();
  const pid_t curl = StartCurl(url, ca);
  bench.AwaitHeldPoll(seen);
  before = CpuSeconds(curl);
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  const double curlCpu = CpuSeconds(curl) - before;
  kill(curl, SIGTERM);
  waitpid(curl, nullptr, 0);
  std::printf("idle held poll over %d s: ours %.1f ms CPU (%.3f %% of a core; goal < 0.5 %%)   "
              "curl CLI %.0f ms CPU (%.3f %%; clock-tick resolution)\n",
              kIdleSeconds, 1000 * oursCpu, 100 * oursCpu / kIdleSeconds, 1000 * curlCpu,
              100 * curlCpu / kIdleSeconds);

  KCommandProcessor::_Destroy();
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
