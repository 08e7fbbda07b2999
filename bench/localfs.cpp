// The local back end's data path and listing:
//   - 1 GiB written sequentially through one session (PutFile in 8 MiB
//     chunks, then CloseFile with its fsync), against dd with the same block
//     size and conv=fsync;
//   - the same 1 GiB read back through one session (GetFile, one buffer per
//     call) and by dd, both from the page cache;
//   - a listing of a directory of 100,000 files, names only and with the
//     attributes of every entry.
// The files live in one scratch directory under /tmp, removed at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/local/KLocalFileOps.h"

namespace {

// Exactly 128 chunks of kChunk bytes. The write loop passes a full kChunk at every offset and dd
// gets kFileSize / kChunk as its count, so the size must stay a multiple of the chunk.
const int64_t kFileSize = int64_t(1) << 30;
const int64_t kChunk = 8 * 1024 * 1024;
const int kEntries = 100000;

// State shared by the benchmarks: the directory, one chunk of data and the back end. mConfig is
// declared before mOps, so it is built first and outlives mOps on destruction.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/bench_localfs.XXXXXX";
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array and is
    // copied only afterwards.
    if (!::mkdtemp(pattern)) std::abort();
    mDir = pattern;
    mRoot = mDir + "/";
    // The fixed seed gives every run the same bytes: 8388608 / 8 = 1048576 words, written again
    // for each chunk of the file.
    std::mt19937_64 gen(4242);
    mData.resize(static_cast<size_t>(kChunk) / sizeof(uint64_t));
    for (uint64_t& v : mData) v = gen();
    testsupport::ConfigureEngine(mConfig, {});
    mOps = std::make_shared<KLocalFileOps>(mRoot, mRoot, nullptr, KFileOps::COPY_SLAVE, mConfig);
  }
  ~Scratch() { std::system(("rm -rf '" + mDir + "'").c_str()); }

  const std::string& Root() const { return mRoot; }
  const unsigned char* Chunk() const { return reinterpret_cast<const unsigned char*>(mData.data()); }
  KLocalFileOps& Ops() { return *mOps; }

  // A directory of kEntries empty files, made once.
  const std::string& Crowded() {
    // An empty name means the directory has not been made yet. The name is kept relative to the
    // root because the listing session is given a relative path.
    if (mCrowded.empty()) {
      mCrowded = "crowded";
      const std::string dir = mRoot + mCrowded;
      if (::mkdir(dir.c_str(), 0755) != 0) std::abort();
      for (int i = 0; i < kEntries; ++i) {
        const int fd = ::open((dir + "/entry-" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) std::abort();
        ::close(fd);
      }
    }
    return mCrowded;
  }

 private:
  std::string mDir, mRoot, mCrowded;
  std::vector<uint64_t> mData;
  KSyncConfig mConfig;
  std::shared_ptr<KLocalFileOps> mOps;
};

Scratch& The() {
  // Built on the first call, so the first benchmark to run pays for it before its timed loop;
  // destroyed at normal exit, which removes the directory.
  static Scratch scratch;
  return scratch;
}

// Describes a regular file without touching the disk: only mode and size are set, every other stat
// field stays zero.
SyncObjectInfo::Ptr FileInfo(const std::string& path, int64_t size) {
  struct stat st = {};
  st.st_mode = S_IFREG | 0644;
  st.st_size = size;
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), ""));
}

void BM_SessionWrite1GiB(benchmark::State& state) {
  Scratch& s = The();
  for (auto _ : state) {
    // The second and third iterations find the file the previous one left, already at full size.
    KFileOpSession::Ptr session = s.Ops().CreateSession(FileInfo("session.dat", kFileSize));
    for (int64_t offset = 0; offset < kFileSize; offset += kChunk) {
      // Offsets run 0, 8388608, ... up to 1065353216. No piece is marked final, so the file is
      // ended by the CloseFile below, inside the timed part.
      KOpResult::Ptr put = session->PutFile(s.Chunk(), kChunk, offset, KFileOpSession::TRUNCATE_OFF, "", nullptr,
                                            kFileSize, KFileOpSession::FINAL_OFF, KFileOpSession::COMPRESS_OFF,
                                            KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero());
      if (!put->GetSuccess()) state.SkipWithError("PutFile failed");
    }
    if (!session->CloseFile()->GetSuccess()) state.SkipWithError("CloseFile failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_SessionWrite1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DdWrite1GiB(benchmark::State& state) {
  const std::string command = "dd if=/dev/zero of='" + The().Root() + "dd.dat' bs=8M count=" +
                              std::to_string(kFileSize / kChunk) + " conv=fsync status=none";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
// Wall time is needed here because dd works in a child process, whose CPU time is not charged to
// this one.
BENCHMARK(BM_DdWrite1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SessionRead1GiB(benchmark::State& state) {
  Scratch& s = The();
  const std::string path = s.Root() + "session.dat";
  struct stat st;
  // Depends on the file left by BM_SessionWrite1GiB, which is registered earlier; a filter that
  // leaves it out ends here.
  if (::stat(path.c_str(), &st) != 0) {
    state.SkipWithError("run the write benchmark first");
    return;
  }
  for (auto _ : state) {
    KFileOpSession::Ptr session = s.Ops().CreateSession(FileInfo("session.dat", st.st_size));
    int64_t offset = 0;
    while (offset < st.st_size) {
      KOpResultGetFile::Ptr got = session->GetFile(offset, -1, KFileOpSession::COMPRESS_OFF);
      // The offset advances by whatever length came back, so a result of zero bytes has to stop
      // the loop or it would never end.
      if (!got->GetSuccess() || got->GetResultLength() <= 0) {
        state.SkipWithError("GetFile failed");
        break;
      }
      offset += got->GetResultLength();
    }
  }
  state.SetBytesProcessed(state.iterations() * st.st_size);
}
BENCHMARK(BM_SessionRead1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DdRead1GiB(benchmark::State& state) {
  const std::string command = "dd if='" + The().Root() + "session.dat' of=/dev/null bs=8M status=none";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_DdRead1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_List100k(benchmark::State& state) {
  Scratch& s = The();
  // Called before the loop, so creating the 100,000 files is not timed.
  const std::string dir = s.Crowded();
  const bool props = state.range(0) != 0;
  int64_t entries = 0;
  for (auto _ : state) {
    KFileOpSession::Ptr session = s.Ops().CreateSession(
        std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, dir));
    int64_t seen = 0;
    KOpResultGetDirectoryListing::Ptr listed = session->GetDirectoryListing(
        [&seen](const std::string&, const SyncObjectInfo::Ptr&) { ++seen; }, KFileOpSession::NOT_FOUND_OK_OFF,
        KFileOpSession::DO_NOT_LOG_OFF, KFileOpSession::ATTRIBUTES_HASHES_OFF,
        props ? KFileOpSession::INCLUDE_PROPS_ON : KFileOpSession::INCLUDE_PROPS_OFF, KFileOpSession::COMPRESS_OFF);
    // The callback must have run exactly once per file; an extra entry such as "." would fail the
    // count.
    if (!listed->GetSuccess() || seen != kEntries) state.SkipWithError("listing failed");
    entries += seen;
  }
  state.SetItemsProcessed(entries);
}
// Runs twice, as props:0 for names only and props:1 with attributes; the library chooses the
// number of iterations.
BENCHMARK(BM_List100k)->Arg(0)->Arg(1)->ArgNames({"props"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
