// Tev web-service calls against the loopback Tev double over HTTPS: 200
// sequential WS calls (a new connection and TLS handshake each, as the
// daemon makes them) against 200 posts of the same request by the curl CLI,
// measured in the same run (goal: ours at most 1.0 times curl's time); and
// how soon an interrupt ends a request that waits for its answer (goal:
// within 0.6 s).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "BenchTiming.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/network/Zuravazid.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/dirs/KDirectories.h"

namespace {

constexpr int kCalls = 200;
using Clock = std::chrono::steady_clock;

// The double in the background; stopped by its process id.
struct Double {
  explicit Double(const std::string& dir) {
    const std::string ca = dir + "/ca";
    RunCommand("bash " TOVRI_SOURCE_DIR "/tests/dav/test-ca.sh '" + ca + "'");
    RunCommand("mkdir -p '" + dir + "/state/script/cmd' && echo '{\"delay\": 5}' >'" + dir +
               "/state/script/cmd/slow.json'");
    pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stdout);  // its address line
      // The system's python3 (version-manager shims cost seconds a start).
      const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
      execlp(python, "python3", TOVRI_SOURCE_DIR "/tests/tev/tev_server.py", "--state", (dir + "/state").c_str(),
             "--cert", (ca + "/server.pem").c_str(), "--key", (ca + "/server.key").c_str(), "--port-file",
             (dir + "/port").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && port.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(dir + "/port");
      std::getline(in, port);
    }
    if (port.empty()) {
      std::fprintf(stderr, "the Tev double did not start\n");
      std::exit(1);
    }
  }
  ~Double() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid;
  std::string port;
};

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_tev.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  Double tev(dir);
  // The CA bundle where the transport looks for it.
  KUtilities::SetPrivateDirectory("TovriHarbor", dir);
  KUtilities::SetPrivateDirectory(std::string(), dir);
  RunCommand("cp '" + dir + "/ca/ca.pem' '" + dir + "/ca-bundle.crt'");
  const std::string server = "127.0.0.1:" + tev.port + "/cmd/";
  KConfigManager::_Set("cmd_server", server);
  KConfigManager::_Set("system_id", std::string("S1"));
  std::string key;
  KConfigManager::_Encode("system_key", "a+b/c=", key);
  KConfigManager::_Set("system_key", key);

  KNetworkCommand_v1 module;
  const double ours = BestSeconds(3, [&] {
    for (int i = 0; i < kCalls; ++i) {
      KCommandObject answer("ConfigLoaded");
      if (!module.WS(answer, "cmd_server", "config/info_v3", "", answer, "", "", KNetworkCommand_v1::kTextPlain, -1,
                     true) ||
          answer.mData.find("status")->second != "0")
        return false;
    }
    return true;
  });
  const std::string url = "https://" + server + "config/info_v3?system_id=S1&auth_key=a%2Bb%2Fc%3D";
  const std::string curlLoop = "for i in $(seq " + std::to_string(kCalls) + "); do curl -sf -o /dev/null --cacert '" +
                               dir + "/ca-bundle.crt' -A zarazovevoridari/1.0 -H 'Content-Type: text/plain' " +
                               "--data-binary '' '" + url + "' || exit 1; done";
  const double theirs = BestSeconds(3, [&] { return std::system(curlLoop.c_str()) == 0; });
  std::printf("%d WS calls: ours %.3f s (%.1f ms a call)   curl CLI %.3f s (%.1f ms a call)   ours/curl time %.3f\n",
              kCalls, ours, 1000 * ours / kCalls, theirs, 1000 * theirs / kCalls, ours / theirs);

  // Interrupt reaction: from Interrupt to the request's return.
  double worst = 0;
  for (int run = 0; run < 5; ++run) {
    Zuravazid::RemoteConnection* connection = nullptr;
    Zuravazid::_BorrowConnection(&connection);
    Clock::time_point interrupted;
    std::thread interrupter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      interrupted = Clock::now();
      connection->Interrupt();
    });
    auto response = std::make_shared<Zuravazid::Buffer>();
    const Zuravazid::Status status = connection->GetHttp("https://" + server + "slow", {}, response, 0);
    const double reaction = std::chrono::duration<double>(Clock::now() - interrupted).count();
    interrupter.join();
    Zuravazid::_ReturnConnection(connection);
    if (status != Zuravazid::kEarlyTermination) {
      std::fprintf(stderr, "interrupt gave status %d\n", static_cast<int>(status));
      return 1;
    }
    worst = std::max(worst, reaction);
  }
  std::printf("interrupt reaction: worst of 5 %.1f ms (goal 600 ms)\n", 1000 * worst);
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
