// The copy step machine moving a 256 MiB file in one thread onto a null
// slave session (writes succeed and go nowhere), against sha1sum reading and
// hashing the same file: the copy reads the file once, hashing it as it
// goes, so it should cost about what sha1sum does.  The file is written once
// (pseudo-random bytes) and read from the page cache by both.  Each figure
// is the best of five runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "zadazav/copy/KSyncCopyScope.h"

namespace {

// Generates a file, times copies of it made by driving a copy state by hand, and times sha1sum on
// the same file. In CopyOnce the state hands out the ranges to read and write, while the caller
// does the pread and the PutFile and reports each result before asking for the next range. One
// call state passes through the steps, so they must run in the order shown. The hash of the last
// timed copy is compared with sha1sum's, and a mismatch makes the exit status 1.
typedef KSyncCopyScope::CopyFile CopyFile;

const int64_t kFileSize = int64_t(256) << 20;
const int64_t kReadSize = int64_t(1) << 20;

// Writes succeed and go nowhere; nothing else is called.
class NullSession : public KFileOpSession {
 public:
  explicit NullSession(SyncObjectInfo::Ptr info) : KFileOpSession(std::move(info), nullptr) {}
  // Builds a new success result on each call, with error 0 and no retry, so callers never share
  // one.
  static KOpResult::Ptr Done() { return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE); }
  KOpResult::Ptr CreateSoftLink(const std::string&) override { return Done(); }
  KOpResult::Ptr CreateHardLink(const std::string&) override { return Done(); }
  KOpResult::Ptr RemoveLink() override { return Done(); }
  // Operations whose result would carry data return a null pointer, so copy options that make the
  // state query the slave would need a real result here.
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk, DoNotLog, AttributesHashes, IncludeProps, Compress) override {
    return nullptr;
  }
  KOpResult::Ptr SetAttributes(int64_t, SyncObjectInfo::Ptr) override { return Done(); }
  KOpResultCreateDirectory::Ptr CreateDirectory(SyncObjectInfo::Ptr) override { return nullptr; }
  KOpResult::Ptr RemoveDirectory() override { return Done(); }
  KOpResultGetDirectoryListing::Ptr GetDirectoryListing(ListingCallback, NotFoundOk, DoNotLog, AttributesHashes,
                                                        IncludeProps, Compress) override {
    return nullptr;
  }
  KOpResultGetFile::Ptr GetFile(int64_t, int64_t, Compress) override { return nullptr; }
  // Reports success without looking at the buffer or the length, which keeps the cost of storing
  // data out of the measured time.
  KOpResult::Ptr PutFile(const unsigned char*, int64_t, int64_t, Truncate, const std::string&, SyncObjectInfo::Ptr,
                         int64_t, Final, Compress, HashMode, SeekZero) override {
    return Done();
  }
  KOpResult::Ptr PatchFile(const unsigned char*, int64_t, int64_t, int64_t, Truncate, const std::string&,
                           SyncObjectInfo::Ptr, int64_t, Final, Compress, HashMode, SeekZero) override {
    return Done();
  }
  KOpResult::Ptr RemoveFile() override { return Done(); }
  KOpResultHashFile::Ptr HashFile(int64_t, Compress, RetryCallback, ClientUsedCallback) override { return nullptr; }
  KOpResult::Ptr TruncateFile(int64_t) override { return Done(); }
  KOpResult::Ptr CloseFile() override { return Done(); }
  KOpResult::Ptr Rename(const std::string&) override { return Done(); }
  KOpResult::Ptr MoveFileOver(const std::string&) override { return Done(); }
  KOpResult::Ptr CopyFileOver(const std::string&) override { return Done(); }
  KOpResultIsDirectoryWritable::Ptr IsDirectoryWritable() override { return nullptr; }
  KOpResult::Ptr MakeDirectoryWritable() override { return Done(); }
};

// Describes a regular file with mode 0644 without touching the disk; apart from mode and size the
// stat fields stay zero. The size passed in has to match the file that CopyOnce reads.
SyncObjectInfo::Ptr FileInfo(int64_t size) {
  struct stat st = {};
  st.st_mode = S_IFREG | 0644;
  st.st_size = size;
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "bench",
                                          std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), ""));
}

// One copy of the file through every step; the whole-file hash comes back.
std::string CopyOnce(const std::string& path) {
  // Declared before the state, so these outlive it on return. They are local to one copy, and no
  // second thread is started here to use them.
  std::mutex mutex;
  std::condition_variable condition;
  std::deque<CopyFile::State::Ptr> queue;
  KSyncSessionTree::SyncItemPtr item = KSyncSessionTree::SyncItem::_Create("bench", KSyncSessionTree::ZADAZAV_NOTES_OFF);
  item->SetMasterInfo(KSyncSessionTree::ZADAZAV_COPY_STATE_WITH_PROPERTIES, FileInfo(kFileSize), "bench");
  KFileOpSession::Ptr slave = std::make_shared<NullSession>(FileInfo(kFileSize));
  // Parallel copying, parallel reading, sub-file updates, patching and hard links are all off,
  // which leaves one plain sequential copy to measure.
  CopyFile::State::Ptr state = CopyFile::State::_Create(
      KSyncCopyScope::CopyWork(mutex, condition, queue), item, CopyFile::PARALLEL_OFF, CopyFile::PARALLEL_READ_OFF,
      CopyFile::SUBFILE_OFF, CopyFile::PATCH_OFF, 10485760, 2560, CopyFile::HARD_LINK_OFF, CopyFile::UPDATE_HASH_ON,
      CopyFile::CLIENT_USED_OFF, "bench", 0, KClientUsed(), "bench", kReadSize, FileInfo(kFileSize), nullptr, nullptr,
      slave, nullptr, nullptr, nullptr);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  // The read buffer is reused once the pass that held it is gone.
  CopyFile::Buffer buffer(new unsigned char[kReadSize]);
  CopyFile::CallState callState = state->BeforeMainLoopRequired(slave, slave);
  do {
    // A further pass starts again here with the same call state whenever Step15 asks for it.
    state->Step0StartMainLoopRequired(callState);
    state->Step6GenerateIOsRequired(callState);
    while (std::shared_ptr<CopyFile::IO> io = state->Step7BeforeReadRequired(callState)) {
      // A count above 1 means something else still refers to these bytes, so reading into them
      // would change data in use. The reset drops only this reference and allocates a fresh block.
      if (buffer.use_count() > 1) buffer.reset(new unsigned char[kReadSize]);
      state->ReadStart();
      // The state chooses the offset, and pread takes it directly, so the descriptor's own
      // position plays no part.
      const ssize_t n = ::pread(fd, buffer.get(), io->GetToRead(), io->GetPos());
      state->ReadEnd();
      // End of file (0) counts as a failed read just like an error (-1), since only ranges
      // expected to hold data are requested. A short read is passed on with its actual length in
      // n.
      state->Step8ReadResult(callState, io, n > 0 ? CopyFile::READ_DATA : CopyFile::READ_FAILED, buffer, n, "", "");
    }
    state->Step11BeforeMultiWriteRequired(callState, nullptr, nullptr, nullptr);
    while (CopyFile::DataIO::Ptr range = state->Step13BeforeWriteRequired(callState)) {
      state->WriteStart(*range);
      KOpResult::Ptr result =
          slave->PutFile(range->GetBuf().get(), range->GetToWrite(), range->GetPos(), KFileOpSession::TRUNCATE_OFF,
                         range->GetChunkSHA1(), range->GetSetInfo(), kFileSize,
                         range->GetFinal() ? KFileOpSession::FINAL_ON : KFileOpSession::FINAL_OFF,
                         KFileOpSession::COMPRESS_OFF, KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero());
      state->WriteEnd();
      // The written count is the full range, because the null session accepts everything.
      state->Step14WriteFileResult(callState, range, result, false, range->GetToWrite());
    }
  } while (state->Step15RestartMainLoopRequired(callState));
  state->AfterMainLoopRequired(callState);
  ::close(fd);
  // Aborting keeps an incomplete copy from being reported as a fast one.
  if (callState.GetReturn() != KSyncCopyScope::COPY_RETURN_SUCCESS) std::abort();
  return state->GetHash();
}

// Keeps the shortest of five runs, which discards those slowed by other activity. The callback
// returns nothing, so work that fails must end the program itself, as both callers do.
double Seconds(const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_copy.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern, path = dir + "/data";
  {
    std::ofstream out(path, std::ios::binary);
    // The fixed seed gives the same bytes, and so the same hash, on every run of the benchmark.
    std::mt19937_64 gen(12345);
    // 1 MiB / 8 = 131072 words a block; 256 blocks make up the file exactly, because its size is a
    // multiple of the block size.
    std::vector<uint64_t> block(kReadSize / 8);
    for (int64_t written = 0; written < kFileSize; written += kReadSize) {
      for (uint64_t& v : block) v = gen();
      out.write(reinterpret_cast<const char*>(block.data()), kReadSize);
    }
  }
  std::string hash;
  const double ours = Seconds([&] { hash = CopyOnce(path); });
  const std::string command = "sha1sum '" + path + "' > '" + dir + "/sum'";
  // This time includes starting a shell and the sha1sum process, which the in-process copy does
  // not pay for.
  const double theirs = Seconds([&] {
    if (std::system(command.c_str()) != 0) std::abort();
  });
  std::ifstream sum(dir + "/sum");
  std::string expected;
  // Extraction stops at the first space, so only the hash is taken and not the file name after it.
  sum >> expected;
  const double mib = kFileSize / 1048576.0;
  std::printf("copy steps over a null session: %.3f s (%.0f MiB/s)   sha1sum: %.3f s (%.0f MiB/s)   "
              "ours/sha1sum time %.3f   hash %s\n",
              ours, mib / ours, theirs, mib / theirs, ours / theirs, hash == expected ? "matches" : "DIFFERS");
  std::system(("rm -rf '" + dir + "'").c_str());
  return hash == expected ? 0 : 1;
}
