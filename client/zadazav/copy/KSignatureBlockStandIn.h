// STAND-IN, to be replaced by the signature cache's own KSignatureBlock_v1
// (client/KCommandFramework/signaturecache/KSignatureFile.h), whose interface
// this copies.  The copy reads only the data offset a stored block signature
// belongs to.  When the real class is on main, delete this file and include
// the real header in KSyncCopyTypes.h.  The class lives in its own namespace
// so it can never collide with the real one at link time; the alias at the
// end is what the copy names.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace copy_standin {

class KSignatureBlock_v1 {
 public:
  enum Status : int32_t { kNotValid = 0, kValid = 1 };

  KSignatureBlock_v1() = default;
  // Takes ownership of `signature` (allocated with new[]) and nulls the
  // caller's pointer.
  KSignatureBlock_v1(uint64_t dataOffset, const std::string& path, int64_t timestamp, uint8_t*& signature,
                     uint32_t length, Status status)
      : mOffset(dataOffset), mPath(path), mTimestamp(timestamp), mSignature(signature), mLength(length),
        mStatus(status) {
    signature = nullptr;
  }

  uint64_t GetOffset() const { return mOffset; }
  const std::string& GetPath() const { return mPath; }
  int64_t GetTimestamp() const { return mTimestamp; }
  const uint8_t* GetSignature() const { return mSignature.get(); }
  uint32_t GetLength() const { return mLength; }
  Status GetStatus() const { return mStatus; }

 private:
  uint64_t mOffset = 0;
  std::string mPath;
  int64_t mTimestamp = 0;
  std::unique_ptr<uint8_t[]> mSignature;
  uint32_t mLength = 0;
  Status mStatus = kNotValid;
};

}  // namespace copy_standin

using KSignatureBlock_v1 = copy_standin::KSignatureBlock_v1;
