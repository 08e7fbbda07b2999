// A whole sync run over an unchanged tree of 100,000 files (100 folders of
// 1,000), local to local, 10 worker threads, no manifest (both sides listed
// and compared, as rsync does), against rsync -aH's no-change pass over the
// same trees: best of three each, and their ratio (goal: at most 1.5).
// Then the same run with directory_read_ahead_threshold 1000, printing the
// largest number of items the tree held at once (it follows the work in
// flight, not the size of the tree).  The trees live in one scratch
// directory under /tmp, removed at exit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/utils/KShutdownFnList.h"

namespace {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;

const int kDirs = 100;
const int kFiles = 1000;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One session run; the largest tree size in `nodesMax`, -1 on failure.
double SyncOnce(const std::string& master, const std::string& slave, const std::vector<std::string>& extra,
                int64_t* nodesMax, uint64_t* synced) {
  std::vector<std::string> words{"--master", master, "--slave", slave, "--disable_ipc", "--threads", "10"};
  words.insert(words.end(), extra.begin(), extra.end());
  KSyncConfig config;
  if (testsupport::ConfigureEngine(config, words).GetResultValue() == KConfigResult::kError) return -1;
  KSyncStats stats(false);
  KShutdownFnList shutdown;
  const auto start = std::chrono::steady_clock::now();
  Info session(config, stats, shutdown);
  session.InstallItemSteps();
  if (session.Initialize() || session.PrimeThePump()) return -1;
  std::vector<std::thread> workers;
  for (int t = 0; t < 10; ++t) {
    workers.emplace_back([&session] {
      for (;;) {
        const S::WorkReturn result = session.ProcessWork();
        if (result == S::ZADAZAV_WORK_FATAL) std::abort();
        if (result == S::ZADAZAV_WORK_COMPLETE || result == S::ZADAZAV_WORK_SHUTDOWN) return;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double seconds = Seconds(start);
  S::KSyncSessionStats snapshot;
  session.GetStats(&snapshot);
  *nodesMax = snapshot.mNodesInTreeMax;
  KSyncStats::Count files, subfile, dirs, bytes, processed, transferred;
  stats.GetSyncedStats(files, subfile, dirs, bytes, processed, transferred);
  *synced = files + dirs;
  return seconds;
}

double RsyncOnce(const std::string& master, const std::string& slave) {
  const std::string command = "rsync -aH '" + master + "/' '" + slave + "/'";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return Seconds(start);
}

}  // namespace

int main() {
  if (std::system("command -v rsync >/dev/null 2>&1") != 0) {
    std::printf("rsync not found: nothing measured\n");
    return 0;
  }
  char pattern[] = "/tmp/bench_sync.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  const std::string master = dir + "/m", slave = dir + "/s";
  ::mkdir(master.c_str(), 0755);
  for (int d = 0; d < kDirs; ++d) {
    const std::string sub = master + "/d" + std::to_string(d);
    ::mkdir(sub.c_str(), 0755);
    for (int f = 0; f < kFiles; ++f) {
      const int fd = ::open((sub + "/f" + std::to_string(f)).c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0) return 1;
      const std::string text = std::to_string(d * kFiles + f);
      if (::write(fd, text.data(), text.size()) < 0) return 1;
      ::close(fd);
    }
  }
  if (RsyncOnce(master, slave) < 0) return 1;  // the slave starts equal

  double ours = 1e9, theirs = 1e9;
  uint64_t synced = 0;
  int64_t nodesMax = 0;
  for (int i = 0; i < 3; ++i) {
    uint64_t changed = 0;
    const double s = SyncOnce(master, slave, {}, &nodesMax, &changed);
    if (s < 0) return 1;
    ours = std::min(ours, s);
    synced += changed;
    theirs = std::min(theirs, RsyncOnce(master, slave));
  }
  std::printf("unchanged tree of %d files, 10 threads: sync %.3f s, rsync -aH %.3f s, ratio %.2f (goal <= 1.5)\n",
              kDirs * kFiles, ours, theirs, ours / theirs);
  std::printf("items written by the unchanged runs: %llu (expected 0)\n", static_cast<unsigned long long>(synced));
  std::printf("largest tree without a threshold: %lld items\n", static_cast<long long>(nodesMax));
  uint64_t changed = 0;
  const double bounded = SyncOnce(master, slave, {"--directory_read_ahead_threshold", "1000"}, &nodesMax, &changed);
  std::printf("directory_read_ahead_threshold 1000: %.3f s, largest tree %lld items\n", bounded,
              static_cast<long long>(nodesMax));
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
