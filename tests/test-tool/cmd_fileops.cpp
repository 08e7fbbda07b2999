// The file-operation interface: client-used accounting of a file's data,
// hashing through a session's reads, and metadata operation texts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "TestTool.h"
#include "zadazav/fileops/layers/KRejectAllOps.h"
#include "zadazav/fileops/meta/KMetaOpsConfig.h"

namespace {

bool ReadWhole(const std::string& path, std::vector<unsigned char>& out) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  unsigned char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
  close(fd);
  return n == 0;
}

// Any concrete endpoint will do for the accounting operations.
KRejectAllOps& AnEndpoint() {
  static auto ops = std::make_shared<KRejectAllOps>("", "", false, '/', URL_TYPE_LOCAL, 0, nullptr,
                                                    KFileOps::COPY_SLAVE, nullptr);
  return *ops;
}

// A session that reads a file with pread and hashes through those reads;
// everything else it refuses.
class ReadingSession : public KRejectAllOpSession {
 public:
  ReadingSession(const std::string& path, int64_t recordedSize, int fd)
      : KRejectAllOpSession(SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FILE,
                                                                SyncObjectInfo::PATH_LOCALIZED_FULL, path),
                            nullptr, KSynthesizeRejectResult(nullptr)),
        mFd(fd) {
    struct stat st = {};
    st.st_size = recordedSize;
    mSyncObjectInfo->GetProperties()->SetStructStat(st);
  }
  KOpResultGetFile::Ptr GetFile(int64_t offset, int64_t length, Compress compress) override {
    KOpResultGetFile::DataPtr data(new unsigned char[static_cast<size_t>(length) + 10]);
    const ssize_t n = pread(mFd, data.get(), static_cast<size_t>(length), offset);
    if (n < 0) {
      return std::make_shared<KOpResultGetFile>(true, errno, OP_RETRY_NEVER, nullptr, -1, -1,
                                                std::make_shared<KEvent>());
    }
    return std::make_shared<KOpResultGetFile>(true, 0, OP_RETRY_NONE, data, n, offset, nullptr);
  }
  KOpResultHashFile::Ptr HashFile(int64_t length, Compress compress, RetryCallback retry,
                                  ClientUsedCallback clientUsed) override {
    return HashFileViaGetFile(length, compress, retry, clientUsed);
  }

 private:
  int mFd;
};

}  // namespace

// Accounts the file's data in writes of WRITE bytes (default three blocks,
// or 1 MiB without a block size) as a copy to sparse storage with blocks of
// BLOCK bytes would, and prints the file's total: "version block used".
TESTTOOL_NAMED_COMMAND(fileops_client_used, "fileops-client-used", "fileops-client-used FILE BLOCK [WRITE]") {
  if (args.size() < 2 || args.size() > 3) return testtool::Usage("fileops-client-used FILE BLOCK [WRITE]");
  std::vector<unsigned char> content;
  if (!ReadWhole(args[0], content)) {
    std::perror(args[0].c_str());
    return 1;
  }
  const int64_t block = std::atoll(args[1].c_str());
  const int64_t write = args.size() == 3 ? std::atoll(args[2].c_str()) : (block > 0 ? 3 * block : 1048576);
  if (write <= 0) return testtool::Usage("fileops-client-used FILE BLOCK [WRITE]");
  const int64_t size = static_cast<int64_t>(content.size());
  KClientUsed total;
  for (int64_t offset = 0; offset < size; offset += write) {
    const int64_t length = std::min(write, size - offset);
    const KFileOpSession::Final final = offset + length == size ? KFileOpSession::FINAL_ON : KFileOpSession::FINAL_OFF;
    KOpResult::Ptr r = AnEndpoint().ClientUsedSparse(content.data() + offset, length, offset,
                                                     KFileOpSession::TRUNCATE_OFF, size, final, block);
    total.Add(r->GetStats().GetClientUsed());
  }
  std::printf("%lld %lld %lld\n", static_cast<long long>(total.GetVersion()),
              static_cast<long long>(total.GetBlockSize()), static_cast<long long>(total.GetUsedRaw()));
  return 0;
}

// Hashes FILE through a session's reads: "HASH LENGTH"; LENGTH to hash
// (default -1, the recorded size, which RECORDED overrides).  A failure
// prints "failed STATUS SUGGESTION EVENT-CODE" and exits 1.
TESTTOOL_NAMED_COMMAND(fileops_hash, "fileops-hash", "fileops-hash FILE [LENGTH [RECORDED]]") {
  if (args.empty() || args.size() > 3) return testtool::Usage("fileops-hash FILE [LENGTH [RECORDED]]");
  const int fd = open(args[0].c_str(), O_RDONLY);
  if (fd < 0) {
    std::perror(args[0].c_str());
    return 1;
  }
  struct stat st;
  fstat(fd, &st);
  const int64_t length = args.size() >= 2 ? std::atoll(args[1].c_str()) : -1;
  const int64_t recorded = args.size() == 3 ? std::atoll(args[2].c_str()) : st.st_size;
  ReadingSession session(args[0], recorded, fd);
  KOpResultHashFile::Ptr r = session.HashFile(length, KFileOpSession::COMPRESS_OFF, nullptr, nullptr);
  close(fd);
  if (!r->GetSuccess()) {
    std::printf("failed %d %d %lld\n", r->GetStatus(), static_cast<int>(r->GetRetrySuggest()),
                r->GetEvent() ? static_cast<long long>(r->GetEvent()->mEventCode) : -1LL);
    return 1;
  }
  std::printf("%s %lld\n", r->GetHash().c_str(), static_cast<long long>(r->GetHashedLength()));
  return 0;
}

// Enters the metadata operation texts and prints the table, one operation a
// line: "PATH<TAB>NAMESPACE<TAB>PROPERTY<TAB>VALUE".  A rejected text prints
// the error and exits 1.
TESTTOOL_NAMED_COMMAND(fileops_meta_spec, "fileops-meta-spec", "fileops-meta-spec TEXT...") {
  KMetaOpsConfig config;
  KStatus status = config.Add(args);
  if (!status.GetSuccess()) {
    std::printf("%s\n", status.GetDescription().c_str());
    return 1;
  }
  for (const auto& entry : config.GetTable()) {
    for (const KMetaOpsConfig::Op& op : entry.second) {
      std::printf("%s\t%s\t%s\t%s\n", entry.first.c_str(), op.GetName().GetNamespace().c_str(),
                  op.GetName().GetName().c_str(), op.GetValue().c_str());
    }
  }
  return 0;
}
