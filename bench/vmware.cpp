// The VMware snapshot handler and the VMware central module:
//   - a snapshot report of 64 disks (with configuration files) that `cat`
//     writes into the "vmsnap" handler, from the child's exit to the last
//     disk notice processed and to the quiescing's return (every override
//     with the scheduler), the job's runner taking the overrides (target:
//     under 50 ms to the last notice); reference: `cat REPORT | wc -l` on
//     the same report;
//   - the end of a job whose one disk record is saved among 10,000 stored
//     disk records (target: under 200 ms); reference: `dd conv=fsync` of the
//     group file (the same bytes written and synced).
// After the runs the ratios against the references are printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/kpawn/KpawnIo.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareSnap.h"
#include "ZarazOvevOridari/handlers/KvmwareCentral.h"
#include "ZarazOvevOridari/vmdisks/KVmwareDiskStore.h"
#include "platform/dirs/KDirectories.h"
#include "support/OverrideJob.h"

// Each benchmark times one operation and leaves its mean in a global, from which main prints a
// ratio for each pair of operation and reference. The snapshot runs, the cat reference and the
// save runs share one lazily built fixture: a scratch directory, the report file, the command
// processor and the spawn layer. Order matters, because the dd benchmark copies the group file
// that the save benchmark has written, so the save has to run before it in the same process.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Used both to write the report and as the number of notices that each snapshot run must yield.
constexpr int kDisks = 64;
constexpr int kStoredDisks = 10000;
// The fixture's job and the handler activation carry the same hash, which ties the snapshot to
// that job.
const char kJobHash[] = "bench-job";

// Mean milliseconds per iteration; 0 means that the benchmark did not run, and main then leaves
// out the line.
double gQuiesceMs = 0, gCatWcMs = 0, gSaveMs = 0, gDdMs = 0;

// The conversion to a floating-point duration is implicit and keeps fractions: 1,500,000 ns gives
// 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// When the last disk notice was processed, and how many came.
std::atomic<int64_t> gLastNotice{0};
// Atomic, like the time above, so that notices may be processed on a different thread from the one
// that reads the results.
std::atomic<int> gNotices{0};

class NoticeClock : public KCommandModule {
 public:
  bool Process(const KCommandObject&) override {
    // Each notice overwrites the time, so the last one stands. The raw tick count is stored, and
    // the benchmark turns it back into a time point of the same clock.
    gLastNotice = Clock::now().time_since_epoch().count();
    ++gNotices;
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {KpawnVmwareSnap::kDeliveryCommand}; }
  void Init() override {}
  void Destroy() override {}
};

struct Fixture {
  Fixture() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array rather than a
    // pointer to a literal.
    char pattern[] = "/tmp/bench_vmware.XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    dir = pattern;
    report = dir + "/report";
    std::ofstream out(report);
    out << "Echo:\n  Vcenter host=vcenter.example.com\n  Config staging=/var/stage/job7\nVM:\n"
           "  Uuid=4211a3bc-0d2e-4f51-9a6b-1c2d3e4f5a6b\n  Name=bench vm\n  MORef=vm-4242\n  Datastore=datastore1\n"
           "  Datacenter=dc east\n  Config path=[datastore1] bench/bench.vmx\n"
           "  Exconfig path=[datastore1] bench/bench.vmxf\n  Nvram path=[datastore1] bench/bench.nvram\n";
    // Disk 0 gets the path bench_0-000001.vmdk, the parent bench_0.vmdk, a change id ending in
    // 0/1000 and the device key 2000; disk 63 gets the key 2063. No two disks share a path or a
    // key.
    for (int i = 0; i < kDisks; ++i)
      out << "Disk:\n  path=[datastore1] bench/bench_" << i << "-000001.vmdk\n  parent=[datastore1] bench/bench_" << i
          << ".vmdk\n  change id=52 3c a9 1f 5e 7d 8b 2a-00 11 22 33 44 55 66 " << i << "/" << 1000 + i
          << "\n  device key=" << 2000 + i << "\n  capacity bytes=107374182400\n";
    out << "Certificate fingerprints\nCert alias: vc\n  SHA1 fingerprint=AB:CD:EF:01:23:45:67:89:AB:CD\n";
    out.close();
    // Both directories point into the scratch directory, which is where the dd benchmark looks for
    // the group file. They are set before anything below is started.
    KUtilities::SetPrivateDirectory(std::string(), dir);
    KUtilities::SetPrivateDirectory("TovriHarbor", dir);
    KCommandProcessor::_Init(false);
    // Registered before any snapshot runs, so the count starts with the first notice.
    KCommandProcessor::_RegisterCommandModule(new NoticeClock, false);
    KpawnIo::_ActivateSingleton();
    KpawnIo::_RegisterHandler(KpawnVmwareSnap::kName, std::make_unique<KpawnVmwareSnap>());
    job = std::make_unique<testsupport::OverrideJob>(kJobHash);
  }
  ~Fixture() {
    // Teardown runs in reverse of construction: the job goes while the spawn layer and the command
    // processor still exist, and the directory is removed last.
    job.reset();
    KpawnIo::_DeactivateSingleton();
    KCommandProcessor::_Destroy();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string dir;
  std::string report;
  std::unique_ptr<testsupport::OverrideJob> job;
};

Fixture& Data() {
  // Built on the first call, whichever benchmark makes it, and destroyed at exit, after main has
  // printed the ratios.
  static Fixture fixture;
  return fixture;
}

// Runs `cat REPORT` into an activation of "vmsnap"; the child's exit time.
Clock::time_point RunSnapshot() {
  int in, out, err;
  KpawnIo::_ActivateHandler(KpawnVmwareSnap::kName, "bench", 1, kJobHash, "snap", "", in, out, err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's output and error streams go to the handler's descriptors. The input descriptor is
  // not passed on, as cat opens the report by name.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  const char* const argv[] = {"cat", Data().report.c_str(), nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  KpawnIo::_ChildStarted("bench");
  int status;
  ::waitpid(pid, &status, 0);
  // Taken once waitpid has returned, so this is the exit as the parent sees it.
  return Clock::now();
}

void BM_QuiesceSnapshotOf64Disks(benchmark::State& state) {
  // Builds the fixture before the loop, so that its cost stays out of the first iteration.
  Data();
  double toNotice = 0, toReturn = 0;
  for (auto _ : state) {
    // Only the count is reset. The last notice time keeps its old value, so the count check below
    // is what shows that the time belongs to this run.
    gNotices = 0;
    const Clock::time_point exited = RunSnapshot();
    KpawnIo::_QuiesceHandler("bench");
    const Clock::time_point returned = Clock::now();
    if (gNotices != kDisks) state.SkipWithError("disk notices missing");
    // The difference is signed: a last notice processed before waitpid returned counts as
    // negative.
    toNotice += Ms(Clock::time_point(Clock::duration(gLastNotice.load())) - exited);
    toReturn += Ms(returned - exited);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["exit_to_last_notice_ms"] = toNotice / runs;
  state.counters["exit_to_quiesced_ms"] = toReturn / runs;
  gQuiesceMs = toNotice / runs;
  // Done after the loop, so it adds nothing to the measured times.
  Data().job->Drain();
}
BENCHMARK(BM_QuiesceSnapshotOf64Disks)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_CatWcOfTheReport(benchmark::State& state) {
  const std::string command = "cat '" + Data().report + "' | wc -l >/dev/null";
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat | wc failed");
    total += Ms(Clock::now() - start);
  }
  gCatWcMs = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CatWcOfTheReport)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

KCommandObject Notice(const char* name, std::initializer_list<std::pair<const std::string, std::string>> keys) {
  KCommandObject command(name);
  command.mData.insert(keys.begin(), keys.end());
  return command;
}

// The job end that saves one disk record among kStoredDisks.
void BM_SaveAmong10000Disks(benchmark::State& state) {
  Data();
  {
    std::vector<std::unique_ptr<KNode>> nodes;
    for (int i = 0; i < kStoredDisks; ++i) {
      // Adding 100000 keeps the suffix at six digits and each id distinct: i = 0 gives 100000 and
      // i = 9999 gives 109999.
      auto node = std::make_unique<KNode>("vmdisk_4211a3bc-0d2e-4f51-9a6b-" + std::to_string(100000 + i) + "_2000");
      node->mType = kvmdisks::kNodeType;
      node->mScalarValues = {{"vm_uuid", "4211a3bc-0d2e-4f51-9a6b-" + std::to_string(100000 + i)},
                             {"vm_name", "bench vm " + std::to_string(i)},
                             {"snap_name", "Tovri_snapshot"},
                             {"disk_key", "2000"},
                             {"change_id", "52 3c a9 1f 5e 7d 8b 2a-00 11 22 33 44 55 66 77/" + std::to_string(i)}};
      nodes.push_back(std::move(node));
    }
    // The whole set is handed over in one call, before the timed loop starts.
    if (!kvmdisks::SaveDiskNodes(std::move(nodes))) state.SkipWithError("the stored disks could not be written");
  }
  KvmwareCentral central;
  central.Init();
  double total = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Run 0 uses job J0 with change id "52 aa/0", run 1 uses J1 with "52 aa/1", so every run
    // brings a new job and a changed record. The job name is initialised first and reads the
    // counter before the change id advances it.
    const std::string job = "J" + std::to_string(run), changeId = "52 aa/" + std::to_string(run++);
    // The node id differs from all the seeded ones, which carry the longer uuid. Task S reports
    // the disk and ends naming D as its target, then D ends; all of this is untimed preparation.
    central.Process(Notice(KvmwareCentral::kDiskInfoCommand,
                           {{"job_hashid", job}, {"task_hashid", "S"}, {"node_id", "vmdisk_bench_2000"},
                            {"vm_uuid", "bench"}, {"vm_name", "bench vm"}, {"snap_name", "Tovri_snapshot"},
                            {"disk_key", "2000"}, {"change_id", changeId}}));
    central.Process(Notice(KvmwareCentral::kTaskStateCommand,
                           {{"job_hashid", job}, {"task_hashid", "S"}, {"state", "2"}, {"error", "0"},
                            {"task_targetid", "D"}}));
    central.Process(Notice(KvmwareCentral::kTaskStateCommand,
                           {{"job_hashid", job}, {"task_hashid", "D"}, {"state", "2"}, {"error", "0"}}));
    // With no task_hashid, this notice is about the job itself. It is built before timing resumes,
    // so only its processing is measured.
    const KCommandObject end =
        Notice(KvmwareCentral::kTaskStateCommand, {{"job_hashid", job}, {"state", "2"}, {"error", "0"}});
    state.ResumeTiming();
    const auto start = Clock::now();
    central.Process(end);
    total += Ms(Clock::now() - start);
  }
  gSaveMs = total / static_cast<double>(state.iterations());
  KConfigManager::StringList ids;
  // Counts the records after the runs, so the output shows how large the store was.
  KConfigManager::_GetAllNodes(kvmdisks::kNodeType, ids);
  state.counters["stored_disks"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_SaveAmong10000Disks)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_DdOfTheGroupFile(benchmark::State& state) {
  // This file exists only once the save benchmark has run; if a filter selects this benchmark
  // alone, dd fails and the run is marked as an error.
  const std::string group = Data().dir + "/VMwareDisks_VMwareDisk.yaml";
  const std::string command = "dd if='" + group + "' of='" + Data().dir + "/copy' conv=fsync status=none";
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed");
    total += Ms(Clock::now() - start);
  }
  gDdMs = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DdOfTheGroupFile)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both means must be positive, which skips the line when either benchmark was filtered out and
  // keeps the divisor from being zero.
  if (gQuiesceMs > 0 && gCatWcMs > 0)
    std::printf("64-disk snapshot: child exit to last disk notice %.2f ms (target < 50), cat | wc -l %.2f ms, "
                "ratio %.2f\n",
                gQuiesceMs, gCatWcMs, gQuiesceMs / gCatWcMs);
  if (gSaveMs > 0 && gDdMs > 0)
    std::printf("save among %d disks: %.2f ms (target < 200), dd conv=fsync of the group file %.2f ms, ratio %.2f\n",
                kStoredDisks, gSaveMs, gDdMs, gSaveMs / gDdMs);
  return 0;
}
