// One file through the engine's file step (test-tool copy: comparisons,
// resume check, copy start and copy driver, with the engine's options),
// each figure against the real tool doing the same work in the same run,
// best of three (five for the dd comparisons, taken in alternation):
//
//  1. a new 1 GiB file, local to local, no_fsync, against `dd bs=10M` plus
//     `sha1sum` of the same file (the engine hashes what it copies); goal at
//     most 1.2x;
//  2. the same with no_transfer_hashes, against `dd` alone; goal at most 1.2x;
//  3. the 256 MiB file of the engine benchmark tree (bench/mkenginetree.py),
//     against dd plus sha1sum as in 1; goal at most 1.2x;
//  4. bytes uploaded over the file size after a 1 % change (16 scattered
//     runs) of a 64 MiB file, through sub-file updates against the
//     remote-store stand-in; goal below 2 %;
//  5. the speed-up of parallel_intra_file_initial at 4 threads over one
//     thread, copying a new 64 MiB file (1 MiB reads) to the remote-store
//     stand-in that spends 20 ms on every call.
//
// The files live in a scratch folder under $TMPDIR (else /tmp), removed at
// exit; test-tool is taken from the folder of this program.  Run
// `uptime` beside it: the figures are only comparable at a low load.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTiming.h"

namespace {

std::string gDir;
std::string gTool;

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The folder this program lives in (build/bin), for test-tool.
std::string OwnFolder() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// test-tool copy of `file` from m to s; the printed result line in `out`.
bool Copy(const std::string& prefix, const std::string& file, const std::string& options, std::string* out = nullptr) {
  const std::string result = gDir + "/copy.out";
  const bool ok = Run(gTool + " copy " + prefix + " " + Quote(gDir + "/m") + " " + Quote(gDir + "/s") + " " + file +
                      " --no_fsync " + options + " >" + Quote(result) + " 2>&1");
  if (out) {
    std::ifstream in(result);
    std::stringstream text;
    text << in.rdbuf();
    *out = text.str();
  }
  if (!ok) std::fprintf(stderr, "test-tool copy failed:\n%s\n", out ? out->c_str() : "");
  return ok;
}

long long Field(const std::string& out, const std::string& name) {
  const size_t at = out.find(" " + name + "=");
  return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + name.size() + 2);
}

std::string HashField(const std::string& out) {
  const size_t at = out.find(" hash=");
  return at == std::string::npos ? "" : out.substr(at + 6, out.find_first_of(" \n", at + 6) - at - 6);
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void RemoveSlave(const std::string& file) { std::remove((gDir + "/s/" + file).c_str()); }

// Engine against dd (+ sha1sum) for m/FILE: five rounds, each timing one
// run of both (so that both meet the same write-back of earlier runs), and
// the best time of each.  Every run writes a new file; the old one is
// removed outside the timing.
void AgainstDd(const char* title, const std::string& file, bool hashes) {
  const std::string from = Quote(gDir + "/m/" + file);
  const std::string to = Quote(gDir + "/d.copy");
  Run("cat " + from + " >/dev/null");  // both read from the page cache
  double tool = 1e30, engine = 1e30;
  std::string out;
  for (int i = 0; i < 5; ++i) {
    std::remove((gDir + "/d.copy").c_str());
    tool = std::min(tool, BestSeconds(1, [&] {
                      return Run("dd if=" + from + " of=" + to + " bs=10M status=none" +
                                 (hashes ? " && sha1sum " + from + " >/dev/null" : ""));
                    }));
    std::remove((gDir + "/d.copy").c_str());
    RemoveSlave(file);
    engine =
        std::min(engine, BestSeconds(1, [&] { return Copy("", file, hashes ? "" : "--no_transfer_hashes", &out); }));
  }
  // the copy is whole, and its hash is the file's
  if (!Run("cmp -s " + from + " " + Quote(gDir + "/s/" + file))) {
    std::fprintf(stderr, "%s: the copy differs\n", title);
    std::exit(1);
  }
  if (hashes && !Run("[ \"$(sha1sum <" + from + " | cut -d' ' -f1)\" = " + Quote(HashField(out)) + " ]")) {
    std::fprintf(stderr, "%s: the copy's hash is not the file's\n", title);
    std::exit(1);
  }
  RemoveSlave(file);
  std::printf("%-52s engine %.3f s, %s %.3f s, ratio %.2f (goal <= 1.2)\n", title, engine,
              hashes ? "dd bs=10M + sha1sum" : "dd bs=10M", tool, engine / tool);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-filecopy.XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    std::perror("mkdtemp");
    return 1;
  }
  gDir = pattern;
  gTool = Quote(OwnFolder() + "/test-tool");
  struct Cleanup {
    ~Cleanup() { std::system(("rm -rf " + Quote(gDir)).c_str()); }
  } cleanup;
  if (!Run("mkdir -p " + Quote(gDir + "/m") + " " + Quote(gDir + "/s") + " " + Quote(gDir + "/C"))) return 1;

  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  // 1 and 2: a 1 GiB file of pseudo-random bytes
  if (!Run("head -c 1073741824 /dev/urandom >" + Quote(gDir + "/m/big"))) return 1;
  AgainstDd("1 GiB local to local, no_fsync", "big", true);
  AgainstDd("1 GiB local to local, no_fsync, no_transfer_hashes", "big", false);
  std::remove((gDir + "/m/big").c_str());

  // 3: the large file of the engine benchmark tree
  const std::string tree = gDir + "/tree";
  if (!Run("python3 " + Quote(std::string(TOVRI_SOURCE_DIR) + "/bench/mkenginetree.py") + " " + Quote(tree) +
           " 0 256 >/dev/null"))
    return 1;
  if (!Run("mv " + Quote(tree + "/large.bin") + " " + Quote(gDir + "/m/tree256"))) return 1;
  Run("rm -rf " + Quote(tree));
  AgainstDd("256 MiB file of the engine benchmark tree", "tree256", true);
  std::remove((gDir + "/m/tree256").c_str());

  // 4: a 1 % change through sub-file updates on the remote stand-in
  const long long size = 64LL << 20;
  const std::string subfile = "--buffer_size 1048576 --subfile_mode input_output --cache_path " + Quote(gDir + "/C");
  if (!Run("head -c " + std::to_string(size) + " /dev/urandom >" + Quote(gDir + "/m/sub"))) return 1;
  if (!Copy("--remote", "sub", subfile)) return 1;
  const long long run = size / 100 / 16;
  for (int i = 0; i < 16; ++i)
    if (!Run("head -c " + std::to_string(run) + " /dev/urandom | dd of=" + Quote(gDir + "/m/sub") +
             " bs=1 seek=" + std::to_string(i * (size / 16) + 12345) + " conv=notrunc status=none"))
      return 1;
  Run("touch -d @1500000000 " + Quote(gDir + "/m/sub"));
  std::string out;
  if (!Copy("--remote", "sub", subfile, &out)) return 1;
  const long long uploaded = Field(out, "uploaded");
  if (!Run("cmp -s " + Quote(gDir + "/m/sub") + " " + Quote(gDir + "/s/sub"))) {
    std::fprintf(stderr, "sub-file update left the slave different\n");
    return 1;
  }
  std::printf("%-52s uploaded %lld of %lld bytes changed %lld: %.2f %% of the file (goal < 2 %%)\n",
              "1 % change of 64 MiB, sub-file, remote stand-in", uploaded, size, run * 16, 100.0 * uploaded / size);
  std::fflush(stdout);
  RemoveSlave("sub");

  // 5: parallel copy to a slow remote
  const std::string remote = "--remote --call-delay-ms 20";
  const double one = BestSeconds(3, [&] {
    RemoveSlave("sub");
    return Copy(remote, "sub", "--buffer_size 1048576 --threads 1");
  });
  const double four = BestSeconds(3, [&] {
    RemoveSlave("sub");
    return Copy(remote + " --helpers 3", "sub", "--buffer_size 1048576 --threads 4 --parallel_intra_file_initial");
  });
  if (!Run("cmp -s " + Quote(gDir + "/m/sub") + " " + Quote(gDir + "/s/sub"))) {
    std::fprintf(stderr, "parallel copy left the slave different\n");
    return 1;
  }
  std::printf("%-52s 1 thread %.3f s, 4 threads %.3f s, speed-up %.2f\n",
              "64 MiB new file, remote stand-in 20 ms a call", one, four, one / four);
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
  return 0;
}
