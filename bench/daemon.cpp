// The daemon's process figures, each against rsync's daemon (rsync --daemon
// --no-detach on a free loopback port) measured in the same run:
//   - start to "Startup" processed (the command's line in the ktest log of a
//     foreground daemon with --testlog): target < 1 s; rsync: start to its
//     port accepting connections;
//   - SIGTERM to exit: target < 2 s;
//   - CPU used while idle over 10 s: target < 1 % of a core;
//   - resident memory when idle: target < 40 MB.
// The idle figures are taken from a daemon without the test framework.
// Both run with a private temporary home. Needs no other daemon of this
// system running (the daemon allows one per machine).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glob.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::string Directory(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string SelfDirectory() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? Directory(std::string(buffer, n)) : ".";
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& home) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TOVRI_HOME", home.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

bool WaitFor(const std::function<bool()>& ready, double limit) {
  const auto start = Clock::now();
  while (Seconds(start) < limit) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool StartupLogged(const std::string& home) {
  glob_t found;
  if (glob((home + "/Logs/ktest-*.log").c_str(), 0, nullptr, &found) != 0) return false;
  const std::string log = ReadAll(found.gl_pathv[0]);
  globfree(&found);
  return log.find("\n1.0\nStartup\n") != std::string::npos;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// CPU seconds a process has used so far: the sum of its threads' run times
// (nanoseconds in schedstat, finer than the clock ticks of stat).
double CpuSeconds(pid_t pid) {
  glob_t found;
  double total = 0;
  if (glob(("/proc/" + std::to_string(pid) + "/task/*/schedstat").c_str(), 0, nullptr, &found) != 0) return 0;
  for (size_t i = 0; i < found.gl_pathc; ++i) {
    std::istringstream fields(ReadAll(found.gl_pathv[i]));
    unsigned long long ns = 0;
    fields >> ns;
    total += ns / 1e9;
  }
  globfree(&found);
  return total;
}

double ResidentMB(pid_t pid) {
  std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

struct Figures {
  double start = -1, stop = -1, idleCpuPercent = -1, residentMB = -1;
};

Figures Measure(const std::vector<std::string>& argv, const std::string& home,
                const std::function<bool()>& ready, double idleSeconds) {
  Figures f;
  const auto begin = Clock::now();
  const pid_t pid = Spawn(argv, home);
  if (!WaitFor(ready, 20)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return f;
  }
  f.start = Seconds(begin);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
  const double cpu0 = CpuSeconds(pid);
  const auto idle = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  f.idleCpuPercent = 100.0 * (CpuSeconds(pid) - cpu0) / Seconds(idle);
  f.residentMB = ResidentMB(pid);
  const auto stopping = Clock::now();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  f.stop = Seconds(stopping);
  return f;
}

void Print(const char* what, double mine, double theirs, const char* unit, const char* target) {
  std::printf("%-28s TovriHarbor %9.3f %-4s rsync %9.3f %-4s ratio %6.2f   (target %s)\n", what, mine, unit,
              theirs, unit, theirs > 0 ? mine / theirs : 0.0, target);
}

}  // namespace

int main() {
  const std::string bin = SelfDirectory();
  char scratch[] = "/tmp/bench_daemon.XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  const std::string home = std::string(scratch) + "/home";
  const double idleSeconds = 10;

  // The start is seen in the ktest log; the idle figures are those of a
  // daemon without the test framework, as it runs in production.
  const Figures tested = Measure({bin + "/TovriHarbor", "-d", "--testlog"}, home,
                                 [&] { return StartupLogged(home); }, 0);
  if (tested.start < 0) {
    std::printf("TovriHarbor did not reach Startup (another daemon running?)\n");
    return 1;
  }
  Figures mine = Measure({bin + "/TovriHarbor", "-d"}, home, [&] { return Exists("/dev/shm/tovri_service_queue"); },
                         idleSeconds);
  mine.start = tested.start;

  const int port = FreePort();
  const std::string conf = std::string(scratch) + "/rsyncd.conf";
  std::ofstream(conf) << "use chroot = false\npid file = " << scratch << "/rsyncd.pid\n[m]\npath = " << scratch
                      << "\nread only = true\n";
  const Figures rsync = Measure({"/usr/bin/rsync", "--daemon", "--no-detach", "--address=127.0.0.1",
                                 "--port=" + std::to_string(port), "--config=" + conf},
                                home, [&] { return Accepts(port); }, idleSeconds);

  Print("start to ready", mine.start, rsync.start, "s", "< 1 s");
  Print("SIGTERM to exit", mine.stop, rsync.stop, "s", "< 2 s");
  Print("idle CPU over 10 s", mine.idleCpuPercent, rsync.idleCpuPercent, "%", "< 1 %");
  Print("resident memory", mine.residentMB, rsync.residentMB, "MB", "< 40 MB");
  std::system(("rm -rf " + std::string(scratch)).c_str());
  return 0;
}
