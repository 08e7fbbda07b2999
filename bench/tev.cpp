// Tev web-service calls against the loopback Tev double over HTTPS: 200
// sequential WS calls (a new connection and TLS handshake each, as the
// daemon makes them) against 200 posts of the same request by the curl CLI,
// measured in the same run (goal: ours at most 1.0 times curl's time); and
// how soon an interrupt ends a request that waits for its answer (goal:
// within 0.6 s); and 100 "SysInfo" commands processed at once through the
// module (each on its worker thread, each delivery followed by an upgrade
// configuration load, as in the daemon): the time until all 100 were
// delivered (goal: within 3 s) against 100 parallel posts of the same body
// by the curl CLI (curl -Z), the peak number of threads and the growth of
// the resident memory from before the burst to after its workers ended
// (goal: under 20 MB).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string>
#include <thread>

#include "BenchTiming.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYaml.h"
#include "ZarazOvevOridari/network/Zuravazid.h"
#include "TevDouble.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/dirs/KDirectories.h"

namespace {

constexpr int kCalls = 200;
using Clock = std::chrono::steady_clock;

// A figure of /proc/self/status ("Threads", "VmRSS" in KiB).
long StatusValue(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(status, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  return -1;
}

// Counts the "LoadUpgradeConfig" commands that delivered system information
// sends, and notes when the last of kBurst arrived.
class DeliveryCounter : public KCommandModule {
 public:
  explicit DeliveryCounter(int expected) : mExpected(expected) {}
  bool Process(const KCommandObject&) override {
    if (++mCount == mExpected) mLast = Clock::now();
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"LoadUpgradeConfig"}; }
  void Init() override {}
  void Destroy() override {}
  std::atomic<int> mCount{0};
  Clock::time_point mLast;

 private:
  const int mExpected;
};

constexpr int kBurst = 100;

// The burst of "SysInfo" commands; prints its figures.
bool SysInfoBurst(const std::string& dir, const std::string& server) {
  KCommandProcessor::_Init(false);
  auto* counter = new DeliveryCounter(kBurst);
  auto* module = new KNetworkCommand_v1();
  KCommandProcessor::_RegisterCommandModule(counter, false);
  KCommandProcessor::_RegisterCommandModule(module, true);
  KCommandObject info("SysInfo");
  info.mData = {{"client_version", "1.0.0"}, {"client_build", "osx10.7.5_64"}, {"time_zone", "60,1"},
                {"os_type", "Mac OS X 10.7.5"}, {"os_major", "Mac"}, {"os_minor", "OS X"},
                {"os_version", "10.7.5"}, {"os_arch", "x86_64"}, {"ssl_verify_peer", "1"}};
  // One call first, so that the process's one-time set-up (TLS, the
  // dictionaries) is not counted as growth.
  KCommandProcessor::_Process(info);
  module->WaitForWorkers(std::chrono::seconds(60));

  std::atomic<bool> sampling{true};
  std::atomic<long> peakThreads{0};
  std::thread sampler([&] {
    while (sampling) {
      peakThreads = std::max(peakThreads.load(), StatusValue("Threads"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const long rssBefore = StatusValue("VmRSS");
  counter->mCount = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kBurst; ++i) KCommandProcessor::_Process(info);
  const double processed = std::chrono::duration<double>(Clock::now() - start).count();
  const bool ended = module->WaitForWorkers(std::chrono::seconds(120));
  const double all = std::chrono::duration<double>(Clock::now() - start).count();
  sampling = false;
  sampler.join();
  const long rssAfter = StatusValue("VmRSS");
  const int delivered = counter->mCount;
  const double deliveredIn = std::chrono::duration<double>(counter->mLast - start).count();
  KCommandProcessor::_Destroy();
  if (!ended || delivered != kBurst) {
    std::fprintf(stderr, "burst: %d of %d delivered, workers %s\n", delivered, kBurst, ended ? "ended" : "hang");
    return false;
  }

  // The real tool: the same posts, all at once.
  std::string body;
  KYaml::_NetworkStream(info.mData, body);
  {
    std::ofstream out(dir + "/body.yaml");
    out << body;
  }
  std::string urls;
  const std::string url = "https://" + server + "system/info_v2?system_id=S1&auth_key=a%2Bb%2Fc%3D";
  for (int i = 0; i < kBurst; ++i) urls += " '" + url + "'";
  const std::string curl = "curl -sSf --no-progress-meter -Z --parallel-max " + std::to_string(kBurst) +
                           " -o /dev/null --cacert '" + dir + "/ca-bundle.crt' -A zarazovevoridari/1.0" +
                           " -H 'Content-Type: text/plain' --data-binary @'" + dir + "/body.yaml'" + urls +
                           " >/dev/null";
  const double theirs = BestSeconds(3, [&] { return std::system(curl.c_str()) == 0; });
  std::printf("%d SysInfo at once: all delivered in %.3f s (goal 3 s; processing them took %.1f ms; with their %d "
              "upgrade loads %.3f s)   curl -Z %d posts %.3f s   ours/curl time %.2f\n",
              kBurst, deliveredIn, 1000 * processed, kBurst, all, kBurst, theirs, deliveredIn / theirs);
  std::printf("  peak threads %ld   resident memory %.1f MB before, %.1f MB after: growth %.1f MB (goal < 20 MB)\n",
              peakThreads.load(), rssBefore / 1024.0, rssAfter / 1024.0, (rssAfter - rssBefore) / 1024.0);
  return true;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_tev.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  TevDouble tev(dir);
  RunCommand("mkdir -p '" + tev.state + "/script/cmd' && echo '{\"delay\": 5}' >'" + tev.state +
             "/script/cmd/slow.json'");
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
  if (!SysInfoBurst(dir, server)) return 1;
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
