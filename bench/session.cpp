// The session's per-item bookkeeping: one mutex carries every item's state
// changes, queue moves, decisions and completion, so its cost per item bounds
// the engine.  A walk of 20 directories of 1000 files with steps that only
// merge listings (files do nothing), with 1 and 10 worker threads and the
// default settings (item notes on), against rsync -aH's no-change pass over
// a real tree of the same shape.  Each figure is the best of three runs.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineSession.h"
#include "zadazav/session/KSyncSession.h"

namespace {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;

const int kDirs = 20;
const int kFiles = 1000;
const char kRoot[] = "/tmp/bench_session";

SyncObjectInfo::Ptr Object(SyncItemType type, const std::string& path) {
  struct stat st = {};
  st.st_mode = type == SYNCITEM_TYPE_DIRECTORY ? S_IFDIR | 0755 : S_IFREG | 0644;
  st.st_nlink = 1;
  return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), ""));
}

Info::ListingPtr Listing(const std::string& dir) {
  auto listing = std::make_shared<Info::Listing>();
  char name[16];
  for (int i = 0; i < (dir.empty() ? kDirs : kFiles); ++i) {
    std::snprintf(name, sizeof name, dir.empty() ? "d%05d" : "f%07d", i);
    (*listing)[name] = Object(dir.empty() ? SYNCITEM_TYPE_DIRECTORY : SYNCITEM_TYPE_FILE,
                              dir.empty() ? std::string(name) : dir + "/" + name);
  }
  return listing;
}

double CpuSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Seconds for one walk; the items completed go to *items and the processor
// time of all threads to *cpu (on a busy machine the wall clock also counts
// other programs' turns).
double Walk(int threads, int64_t* items, double* cpu) {
  const std::string dir = std::string(kRoot) + "/empty";
  mkdir(dir.c_str(), 0700);
  testsupport::EngineSession engine({"--master", dir, "--slave", dir});
  Info& session = *engine;
  // The listings a back end would deliver are made before the clock starts:
  // the figure is the session's own cost per item.
  std::map<std::string, std::pair<Info::ListingPtr, Info::ListingPtr>> listings;
  listings[""] = {Listing(""), Listing("")};
  for (const auto& entry : *listings[""].first) listings[entry.first] = {Listing(entry.first), Listing(entry.first)};
  session.mSteps.mSync = [&session, &listings](S::KProcessWorkState&, const S::SyncItemPtr& item,
                                               const std::shared_ptr<S::CopyFile::State>&) -> S::SyncReturnConverter {
    if (item->GetState() == S::ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD &&
        item->GetType() == SYNCITEM_TYPE_DIRECTORY) {
      const auto& pair = listings[item->GetPath()];
      session.PopulateChildrenMasterInfoLocked(item, pair.first, "bench, ");
      session.PopulateChildrenSlaveInfoLocked(item, pair.second, "bench, ");
    }
    return S::ZADAZAV_SYNC_SUCCESS;
  };
  session.AddRootUnlocked();
  session.SetItemMasterInfoLocked(session.mWork.mRoot, S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                                  Object(SYNCITEM_TYPE_DIRECTORY, ""), "bench, ");
  session.SetItemSlaveInfoLocked(session.mWork.mRoot, S::ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                                 Object(SYNCITEM_TYPE_DIRECTORY, ""), "bench, ");
  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&session] {
      for (;;) {
        const S::WorkReturn result = session.ProcessWork();
        if (result == S::ZADAZAV_WORK_COMPLETE || result == S::ZADAZAV_WORK_SHUTDOWN ||
            result == S::ZADAZAV_WORK_FATAL)
          return;
      }
    });
  for (std::thread& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *cpu = CpuSeconds() - cpuStart;
  S::KSyncSessionStats snapshot;
  session.GetStats(&snapshot);
  *items = snapshot.mItemsCompleted;
  return seconds;
}

double Best(const std::function<double()>& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) best = std::min(best, run());
  return best;
}

// rsync -aH's pass over two equal trees of the walk's shape.
double RsyncNoChange() {
  const std::string src = std::string(kRoot) + "/src", dst = std::string(kRoot) + "/dst";
  if (access((src + "/d00000").c_str(), F_OK) != 0) {
    mkdir(kRoot, 0700);
    mkdir(src.c_str(), 0700);
    char path[256];
    for (int i = 0; i < kDirs; ++i) {
      std::snprintf(path, sizeof path, "%s/d%05d", src.c_str(), i);
      mkdir(path, 0700);
      for (int j = 0; j < kFiles; ++j) {
        std::snprintf(path, sizeof path, "%s/d%05d/f%07d", src.c_str(), i, j);
        std::ofstream(path).put('x');
      }
    }
  }
  const std::string command = "rsync -aH " + src + "/ " + dst + "/";
  if (std::system(command.c_str()) != 0) return -1;
  return Best([&] {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 1e30;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
}

}  // namespace

int main() {
  const double rsync = RsyncNoChange();
  std::printf("rsync -aH no-change pass over %d files: %.3f s\n", kDirs * kFiles, rsync);
  for (int threads : {1, 10}) {
    int64_t items = 0;
    double cpu = 1e30;
    const double seconds = Best([&] {
      double runCpu = 0;
      const double wall = Walk(threads, &items, &runCpu);
      cpu = std::min(cpu, runCpu);
      return wall;
    });
    std::printf(
        "session walk, %2d threads: %lld items in %.3f s = %.0f items/s (target %s), %.2f of rsync's pass; "
        "processor time %.3f s = %.0f items per processor second\n",
        threads, static_cast<long long>(items), seconds, items / seconds, threads == 1 ? "400000" : "300000",
        rsync > 0 ? seconds / rsync : 0.0, cpu, items / cpu);
  }
  return 0;
}
