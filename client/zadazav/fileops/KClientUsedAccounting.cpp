// Client-used accounting: how much storage the data that this client writes
// occupies, by kind of storage.  Each endpoint's ClientUsed calls one of the
// three; the engine adds the answers of a file's writes with KClientUsed::Add.
#include <algorithm>
#include <cstring>

#include "zadazav/fileops/KFileOps.h"

namespace {

const int64_t kWordSize = 8;

// The answer of all three: a success whose statistics carry only `used`.
KOpResult::Ptr ClientUsedResult(const KClientUsed& used) {
  KSyncItemStats::Ptr stats = std::make_shared<KSyncItemStats>();
  stats->AddClientUsed(used);
  return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE, stats);
}

// True when some 8-byte word of the block is not zero.  The words are read
// with memcpy: the data need not be aligned.
bool BlockHoldsData(const unsigned char* block, int64_t length) {
  for (int64_t at = 0; at < length; at += kWordSize) {
    uint64_t word;
    std::memcpy(&word, block + at, sizeof word);
    if (word != 0) return true;
  }
  return false;
}

}  // namespace

KOpResult::Ptr KFileOps::ClientUsedUnknown(const unsigned char* data, int64_t length, int64_t offset,
                                           KFileOpSession::Truncate truncate, int64_t totalSize,
                                           KFileOpSession::Final final) const {
  return ClientUsedResult(KClientUsed());
}

KOpResult::Ptr KFileOps::ClientUsedNotSparse(const unsigned char* data, int64_t length, int64_t offset,
                                             KFileOpSession::Truncate truncate, int64_t totalSize,
                                             KFileOpSession::Final final) const {
  return ClientUsedResult(KClientUsed(KClientUsed::VERSION_FIRST, -1, length));
}

KOpResult::Ptr KFileOps::ClientUsedSparse(const unsigned char* data, int64_t length, int64_t offset,
                                          KFileOpSession::Truncate truncate, int64_t totalSize,
                                          KFileOpSession::Final final, int64_t blockSize) const {
  // No block size configured: every byte counts, as on storage that is not sparse.
  if (blockSize <= 0) return ClientUsedResult(KClientUsed(KClientUsed::VERSION_FIRST, -1, length));

  KClientUsed invalid;
  invalid.Invalidate();
  // Blocks of whole 8-byte words only: any other size cannot be walked word by word.
  if (blockSize % kWordSize != 0) return ClientUsedResult(invalid);
  // The write must be block-aligned; a short last block only for the write
  // that ends the file.
  const bool endsFile = final == KFileOpSession::FINAL_ON && offset + length == totalSize;
  if (offset % blockSize != 0 || offset % kWordSize != 0 || (length % blockSize != 0 && !endsFile)) {
    return ClientUsedResult(invalid);
  }

  int64_t usedBlocks = 0;
  if (data) {
    for (int64_t at = 0; at < length; at += blockSize) {
      const int64_t blockLength = std::min(blockSize, length - at);
      // A block of a partial word is counted whatever it holds; nothing past
      // the written bytes is read.
      if (blockLength % kWordSize != 0 || BlockHoldsData(data + at, blockLength)) ++usedBlocks;
    }
  }
  KClientUsed used;
  used.Add(KClientUsed(KClientUsed::VERSION_FIRST, blockSize, blockSize * usedBlocks));
  return ClientUsedResult(used);
}
