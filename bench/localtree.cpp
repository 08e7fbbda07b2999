// The local back end driven the way the engine drives it, over the engine
// benchmark's tree (20,000 small files in 200 folders, about 8 KiB each,
// plus one 256 MiB file, a symbolic link and a hard-link pair, ~430 MB):
// walk each folder (names only), GetAttributes of every item, then
// CreateDirectory, GetFile/PutFile/CloseFile with the attributes set on the
// last piece, CreateSoftLink or CreateHardLink, and the folder's attributes
// once its contents are in.  Each figure is measured in the same run against
// the real tool on the same files:
//   - tree copy with no_fsync against rsync -aH (goal: at most 0.8x);
//   - tree copy with the default flushing against rsync -aH --fsync
//     (goal: at most 1.0x), once by one thread and once with the files
//     copied by as many threads as the engine runs by default (10): every
//     file the engine reads is flushed before it is read and every file it
//     writes is flushed at its close, so the flushed copy is bound by the
//     disk's flushes, which the engine's workers overlap;
//   - system calls per copied small file, counted by strace -c -f over a
//     whole copy (goal: at most 15), rsync's count beside it;
//   - the 256 MiB file read through GetFile against cp to /dev/null
//     (goal: at most 1.1x);
//   - a names-only listing of 100,000 entries against ls -f (goal: 1.2x).
// Copies read from the page cache (the first run warms it).  Times are the
// best of three runs (one for the flushed copies).  Everything lives in one
// scratch folder under $TMPDIR (or /tmp), removed at exit.
//
//   bench_localtree               all of the above
//   bench_localtree --copy SRC DST [--fsync] [--threads N]
//                                 one copy, nothing else (what strace counts)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/local/KLocalFileOps.h"

namespace {

const int kFolders = 200;
const int kFilesPerFolder = 100;
const int kSmallFiles = kFolders * kFilesPerFolder;
const int64_t kLargeSize = int64_t(256) << 20;
const int kListed = 100000;
// The engine's default number of worker threads.
const int kEngineThreads = 10;

// ---- files and processes -----------------------------------------------------------------

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// The scratch folder, removed on every way out.
std::string gScratch;

void Die(const std::string& what) {
  std::fprintf(stderr, "bench_localtree: %s\n", what.c_str());
  if (!gScratch.empty()) Run("rm -rf " + Quote(gScratch));
  std::exit(1);
}

bool WriteBytes(const std::string& path, const char* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && done == size;
}

// The tree: fixed seed, so every run copies the same bytes.
void MakeTree(const std::string& root) {
  std::mt19937_64 gen(20000);
  std::vector<uint64_t> pool((kLargeSize + 16384) / sizeof(uint64_t));
  for (uint64_t& v : pool) v = gen();
  const char* bytes = reinterpret_cast<const char*>(pool.data());
  if (::mkdir(root.c_str(), 0755) != 0) Die("mkdir " + root);
  for (int d = 0; d < kFolders; ++d) {
    char folder[32];
    std::snprintf(folder, sizeof folder, "/folder%03d", d);
    const std::string dir = root + folder;
    if (::mkdir(dir.c_str(), 0755) != 0) Die("mkdir " + dir);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "/file%03d.dat", f);
      const size_t size = gen() % 16384;
      const size_t at = gen() % (kLargeSize / 2);
      if (!WriteBytes(dir + name, bytes + at, size)) Die("write " + dir + name);
    }
  }
  if (!WriteBytes(root + "/large.bin", bytes, static_cast<size_t>(kLargeSize))) Die("write large.bin");
  if (::symlink("folder000/file000.dat", (root + "/link").c_str()) != 0) Die("symlink");
  if (!WriteBytes(root + "/pair-a", "shared contents\n", 16)) Die("write pair-a");
  if (::link((root + "/pair-a").c_str(), (root + "/pair-b").c_str()) != 0) Die("link");
}

double Seconds(const std::function<bool()>& run) {
  const auto start = std::chrono::steady_clock::now();
  if (!run()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of `runs`; `prepare` runs untimed before each.
double Best(int runs, const std::function<void()>& prepare, const std::function<bool()>& run, const char* what) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    const double s = Seconds(run);
    if (s < 0) Die(std::string(what) + " failed");
    if (s < best) best = s;
  }
  return best;
}

// ---- the engine's way through the back end -----------------------------------------------

std::shared_ptr<KSyncConfig> MakeConfig(bool fsync) {
  static std::vector<std::shared_ptr<KSyncConfig>> keep;
  auto config = std::make_shared<KSyncConfig>();
  testsupport::ConfigureEngine(*config, fsync ? std::vector<std::string>() : std::vector<std::string>{"--no_fsync"});
  keep.push_back(config);
  return config;
}

class TreeCopy {
 public:
  TreeCopy(const std::string& source, const std::string& target, bool fsync, int threads = 1) : mThreads(threads) {
    auto config = MakeConfig(fsync);
    mSource = std::make_shared<KLocalFileOps>(source + "/", source + "/", nullptr, KFileOps::COPY_MASTER, *config);
    mTarget = std::make_shared<KLocalFileOps>(target + "/", target + "/", nullptr, KFileOps::COPY_SLAVE, *config);
  }

  // The whole tree below the roots (the target root exists).  With more
  // than one thread the walk makes the folders and links and leaves the
  // files to the workers; hard-linked files and the folders' times follow
  // once every file is in, folders after their contents.
  bool Run() {
    if (!CopyFolder(std::string())) return false;
    if (mThreads <= 1) return true;
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    for (int i = 0; i < mThreads; ++i) {
      workers.emplace_back([&] {
        for (size_t at; ok && (at = next++) < mFiles.size();) {
          const SyncObjectInfo::Ptr& info = mFiles[at];
          if (!CopyFile(mSource->CreateSession(info), mTarget->CreateSession(info), info)) {
            Failed("copy", info->GetPath());
            ok = false;
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    if (!ok) return false;
    for (const SyncObjectInfo::Ptr& info : mLinked) {
      if (!CopyFile(mSource->CreateSession(info), mTarget->CreateSession(info), info)) return Failed("copy", info->GetPath());
    }
    for (const SyncObjectInfo::Ptr& info : mFolders) {
      if (!mTarget->CreateSession(info)->SetAttributes(SYNCPROP_TIMES, info)->GetSuccess())
        return Failed("set times of", info->GetPath());
    }
    return true;
  }

 private:
  static SyncObjectInfo::Ptr Plain(SyncItemType type, const std::string& path) {
    return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path);
  }

  bool CopyFolder(const std::string& folder) {
    std::vector<std::string> names;
    KOpResultGetDirectoryListing::Ptr listed =
        mSource->CreateSession(Plain(SYNCITEM_TYPE_DIRECTORY, folder))
            ->GetDirectoryListing([&names](const std::string& name, const SyncObjectInfo::Ptr&) { names.push_back(name); },
                                  KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                                  KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_OFF,
                                  KFileOpSession::COMPRESS_OFF);
    if (!listed->GetSuccess()) return false;
    for (const std::string& name : names) {
      if (!CopyItem(folder.empty() ? name : folder + "/" + name)) return false;
    }
    return true;
  }

  bool CopyItem(const std::string& path) {
    KFileOpSession::Ptr source = mSource->CreateSession(Plain(SYNCITEM_TYPE_INVALID, path));
    KOpResultGetAttribute::Ptr attributes =
        source->GetAttributes(KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                              KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                              KFileOpSession::COMPRESS_OFF);
    if (!attributes->GetSuccess()) return Failed("attributes of", path);
    const SyncObjectInfo::Ptr info = attributes->GetSyncObjectInfo();
    KFileOpSession::Ptr target = mTarget->CreateSession(info);
    switch (info->GetType()) {
      case SYNCITEM_TYPE_DIRECTORY:
        // Times last, once the contents no longer change them.
        if (!target->CreateOneDirectory()->GetSuccess()) return Failed("create directory", path);
        if (mThreads > 1) {
          if (!CopyFolder(path)) return false;
          mFolders.push_back(info);
          return true;
        }
        return CopyFolder(path) && (target->SetAttributes(SYNCPROP_TIMES, info)->GetSuccess() ||
                                    Failed("set times of", path));
      case SYNCITEM_TYPE_SYMLINK:
        return target->CreateSoftLink(info->GetProperties()->GetLinkTarget())->GetSuccess() ||
               Failed("create link", path);
      case SYNCITEM_TYPE_FILE:
        if (mThreads > 1) {
          struct stat st;
          info->GetProperties()->GetStructStat(&st);
          (st.st_nlink > 1 ? mLinked : mFiles).push_back(info);
          return true;
        }
        // Reads are bounded by the recorded size: a session of the examined item.
        return CopyFile(mSource->CreateSession(info), target, info) || Failed("copy", path);
      default:
        return Failed("unexpected type of", path);
    }
  }

  static bool Failed(const char* what, const std::string& path) {
    std::fprintf(stderr, "bench_localtree: %s %s failed\n", what, path.c_str());
    return false;
  }

  bool CopyFile(const KFileOpSession::Ptr& source, const KFileOpSession::Ptr& target, const SyncObjectInfo::Ptr& info) {
    struct stat st;
    info->GetProperties()->GetStructStat(&st);
    if (st.st_nlink > 1) {
      const std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
      auto seen = mLinks.find(id);
      if (seen != mLinks.end()) return target->CreateHardLink(seen->second)->GetSuccess();
      mLinks.emplace(id, info->GetPath());
    }
    int64_t offset = 0;
    static const unsigned char kNothing = 0;
    for (;;) {
      KOpResultGetFile::Ptr got = source->GetFile(offset, -1, KFileOpSession::COMPRESS_OFF);
      if (!got->GetSuccess()) return false;
      const int64_t length = got->GetResultLength();
      const bool last = got->GetComplete() || offset + length >= st.st_size;
      KOpResult::Ptr put = target->PutFile(
          length ? got->GetResultData().get() : &kNothing, length, offset,
          offset == 0 ? KFileOpSession::TRUNCATE_ON : KFileOpSession::TRUNCATE_OFF, std::string(),
          last ? info : SyncObjectInfo::Ptr(), st.st_size, last ? KFileOpSession::FINAL_ON : KFileOpSession::FINAL_OFF,
          KFileOpSession::COMPRESS_OFF, KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero());
      if (!put->GetSuccess()) return false;
      offset += length;
      if (last) break;
    }
    source->CloseFile();
    return target->CloseFile()->GetSuccess();
  }

  std::shared_ptr<KLocalFileOps> mSource, mTarget;
  std::map<std::pair<dev_t, ino_t>, std::string> mLinks;
  const int mThreads;
  std::vector<SyncObjectInfo::Ptr> mFiles, mLinked, mFolders;
};

bool CopyTree(const std::string& source, const std::string& target, bool fsync, int threads = 1) {
  if (::mkdir(target.c_str(), 0755) != 0) return false;
  return TreeCopy(source, target, fsync, threads).Run();
}

// ---- measurements ------------------------------------------------------------------------

// Total calls of `command` as strace -c -f counts them.
long long SystemCalls(const std::string& command, const std::string& report) {
  if (!Run("strace -c -f -o " + Quote(report) + " " + command + " >/dev/null 2>&1")) return -1;
  FILE* in = std::fopen(report.c_str(), "r");
  if (!in) return -1;
  char line[512];
  long long calls = -1;
  while (std::fgets(line, sizeof line, in)) {
    double percent, seconds;
    long long usecs, count;
    char rest[256];
    if (std::strstr(line, " total") &&
        std::sscanf(line, "%lf %lf %lld %lld %255[^\n]", &percent, &seconds, &usecs, &count, rest) >= 4) {
      calls = count;
    }
  }
  std::fclose(in);
  return calls;
}

std::string SelfPath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) Die("no /proc/self/exe");
  return std::string(path, static_cast<size_t>(n));
}

bool ReadLarge(KLocalFileOps& ops) {
  KFileOpSession::Ptr probe =
      ops.CreateSession(std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_RELATIVE, "large.bin"));
  KOpResultGetAttribute::Ptr attributes =
      probe->GetAttributes(KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                           KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                           KFileOpSession::COMPRESS_OFF);
  if (!attributes->GetSuccess()) return false;
  KFileOpSession::Ptr session = ops.CreateSession(attributes->GetSyncObjectInfo());
  int64_t offset = 0;
  for (;;) {
    KOpResultGetFile::Ptr got = session->GetFile(offset, -1, KFileOpSession::COMPRESS_OFF);
    if (!got->GetSuccess()) return false;
    offset += got->GetResultLength();
    if (got->GetComplete() || got->GetResultLength() == 0) break;
  }
  return offset == kLargeSize;
}

bool ListNames(KLocalFileOps& ops, const std::string& folder) {
  int64_t seen = 0;
  KOpResultGetDirectoryListing::Ptr listed =
      ops.CreateSession(std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, folder))
          ->GetDirectoryListing([&seen](const std::string&, const SyncObjectInfo::Ptr&) { ++seen; },
                                KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                                KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_OFF,
                                KFileOpSession::COMPRESS_OFF);
  return listed->GetSuccess() && seen == kListed;
}

void Figure(const char* what, double ours, double theirs, const char* tool, double goal) {
  std::printf("%-34s ours %8.3f s   %-18s %8.3f s   ratio %.2fx (goal <= %.1fx)\n", what, ours, tool, theirs,
              ours / theirs, goal);
}

class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_localtree.XXXXXX";
    if (!::mkdtemp(&pattern[0])) Die("mkdtemp");
    mDir = pattern;
    gScratch = mDir;
  }
  ~Scratch() {
    Run("rm -rf " + Quote(mDir));
    gScratch.clear();
  }
  std::string operator/(const char* name) const { return mDir + "/" + name; }

 private:
  std::string mDir;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--copy") == 0) {
    bool fsync = false;
    int threads = 1;
    for (int i = 4; i < argc; ++i) {
      if (std::strcmp(argv[i], "--fsync") == 0) fsync = true;
      if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
    }
    return CopyTree(argv[2], argv[3], fsync, threads) ? 0 : 1;
  }

  Scratch scratch;
  const std::string source = scratch / "source", target = scratch / "target", report = scratch / "strace.txt";
  std::printf("making the tree (%d small files in %d folders, 256 MiB file, link, hard-link pair)...\n", kSmallFiles,
              kFolders);
  std::fflush(stdout);
  MakeTree(source);
  const auto clear = [&] { Run("rm -rf " + Quote(target)); };

  // The copy is checked once (every byte, mode, link and hard link), then timed.
  clear();
  if (!CopyTree(source, target, false)) Die("copy failed");
  if (!Run("diff -r --no-dereference " + Quote(source) + " " + Quote(target))) Die("the copy differs");
  if (!Run("test \"$(stat -c %h " + Quote(target + "/pair-b") + ")\" = 2")) Die("the hard link was not kept");

  const double ours = Best(3, clear, [&] { return CopyTree(source, target, false); }, "copy");
  const double rsync =
      Best(3, clear, [&] { return Run("rsync -aH " + Quote(source + "/") + " " + Quote(target + "/")); }, "rsync");
  Figure("tree copy, no_fsync / rsync -aH", ours, rsync, "rsync -aH", 0.8);

  // Each flushed copy starts with nothing waiting to be written (the tree just
  // made, the copy just removed), so that neither pays for the other's writes.
  const auto clearAndSync = [&] {
    clear();
    Run("sync");
  };
  const double oursFlushed = Best(1, clearAndSync, [&] { return CopyTree(source, target, true); }, "flushed copy");
  const double rsyncFlushed = Best(
      1, clearAndSync, [&] { return Run("rsync -aH --fsync " + Quote(source + "/") + " " + Quote(target + "/")); },
      "rsync --fsync");
  const double oursFlushedParallel =
      Best(1, clearAndSync, [&] { return CopyTree(source, target, true, kEngineThreads); }, "flushed copy, threads");
  Figure("tree copy, flushed, 1 thread", oursFlushed, rsyncFlushed, "rsync -aH --fsync", 1.0);
  Figure("tree copy, flushed, 10 threads", oursFlushedParallel, rsyncFlushed, "rsync -aH --fsync", 1.0);
  clear();
  if (!CopyTree(source, target, true, kEngineThreads)) Die("threaded copy failed");
  if (!Run("diff -r --no-dereference " + Quote(source) + " " + Quote(target))) Die("the threaded copy differs");
  if (!Run("test \"$(stat -c %h " + Quote(target + "/pair-b") + ")\" = 2")) Die("the threaded copy lost the hard link");

  clear();
  const long long ourCalls =
      SystemCalls(Quote(SelfPath()) + " --copy " + Quote(source) + " " + Quote(target), report);
  clear();
  const long long rsyncCalls =
      SystemCalls("rsync -aH " + Quote(source + "/") + " " + Quote(target + "/"), report);
  clear();
  if (ourCalls < 0 || rsyncCalls < 0) Die("strace failed");
  std::printf("%-34s ours %8.1f     %-18s %8.1f     (goal <= 15)\n", "system calls per small file", 
              double(ourCalls) / kSmallFiles, "rsync -aH", double(rsyncCalls) / kSmallFiles);

  auto config = MakeConfig(false);
  KLocalFileOps sourceOps(source + "/", source + "/", nullptr, KFileOps::COPY_MASTER, *config);
  const double read = Best(3, nullptr, [&] { return ReadLarge(sourceOps); }, "read");
  const double cp = Best(3, nullptr, [&] { return Run("cp " + Quote(source + "/large.bin") + " /dev/null"); }, "cp");
  Figure("256 MiB read / cp", read, cp, "cp", 1.1);

  const std::string crowded = source + "/crowded";
  if (::mkdir(crowded.c_str(), 0755) != 0) Die("mkdir crowded");
  for (int i = 0; i < kListed; ++i) {
    const int fd = ::open((crowded + "/entry-" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) Die("create entry");
    ::close(fd);
  }
  const double list = Best(3, nullptr, [&] { return ListNames(sourceOps, "crowded"); }, "listing");
  const double ls = Best(3, nullptr, [&] { return Run("ls -f " + Quote(crowded) + " >/dev/null"); }, "ls");
  Figure("100,000 names listed / ls -f", list, ls, "ls -f", 1.2);
  return 0;
}
