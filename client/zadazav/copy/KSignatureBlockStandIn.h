// STAND-IN, to be replaced by the signature cache's own KSignatureBlock_v1
// (client/KCommandFramework/signaturecache/).  It holds what the copy reads of
// a stored block signature: the data offset it belongs to and its bytes.  When
// the real class lands, delete this file and include the real header in
// KSyncCopyTypes.h; the copy names only the class and SignatureDataOffset.
// The class lives in its own namespace so it can never collide with the real
// one at link time; the alias at the end is what the copy names.
#pragma once
#include <cstdint>
#include <string>

namespace copy_standin {

class KSignatureBlock_v1 {
 public:
  enum Status : int32_t { STATUS_INVALID = 0, STATUS_VALID = 1 };

  KSignatureBlock_v1() : mDataOffset(0), mTimestamp(0), mBytes(nullptr), mLength(0), mStatus(STATUS_INVALID) {}
  // Takes the bytes over and nulls the caller's pointer.
  KSignatureBlock_v1(uint64_t dataOffset, const std::string& path, int64_t timestamp, char*& bytes, uint32_t length,
                     Status status)
      : mDataOffset(dataOffset), mPath(path), mTimestamp(timestamp), mBytes(bytes), mLength(length), mStatus(status) {
    bytes = nullptr;
  }
  KSignatureBlock_v1(const KSignatureBlock_v1&) = delete;
  KSignatureBlock_v1& operator=(const KSignatureBlock_v1&) = delete;
  ~KSignatureBlock_v1() { delete[] mBytes; }

  uint64_t mDataOffset;
  std::string mPath;
  int64_t mTimestamp;
  char* mBytes;
  uint32_t mLength;
  Status mStatus;
};

}  // namespace copy_standin

using KSignatureBlock_v1 = copy_standin::KSignatureBlock_v1;

// The offset in the synced file of the data block a signature belongs to.
inline uint64_t SignatureDataOffset(const KSignatureBlock_v1& block) { return block.mDataOffset; }
