// One signature file (format version 1) and one signature read back from it.
//
// For every synced file the engine keeps, between runs, the librsync
// signature of each fixed-size data block, so that a later run can send
// deltas of changed blocks. One file holds them: a 32-byte header, then one
// fixed-size signature block per data block at 32 + k * signature block size
// for the data block at k * data block size. Integers are little-endian.
//
//   header            u32 version (1), u32 signature block size (the first
//                     signature size + 132), u64 data block size, u64 number
//                     of signatures (0, never updated), u64 creation time
//   signature block   u32 status (0 not valid, 1 valid), u32 reserved (0),
//                     u64 data offset, u32 length L, u64 write time, L bytes;
//                     L + 32 <= signature block size
//
// A block is marked not valid before its contents change and valid only after
// they were handed to the system, so an interrupted write reads as not valid.
// The geometry never changes: a header that is damaged or does not suit the
// caller's sizes makes the file be deleted (and, when both sizes are known,
// created anew).
//
// Caller: the signature cache (KSignatureCache) only, which keeps one object
// per synced item in a shared pointer. The bytes of a signature are opaque
// here. Files are created with mode 0600 whatever the file-creation mask, and
// a symbolic link at the path is never opened.
//
// Results (shared with the cache): 0 success, -1 any failure, -2 nothing
// there, -12 no memory, -14 seek failure or offset off a block boundary.
// Problems with the file never leave a constructor: test Good().
//
// Threading: each object has one mutex that Read, Write, Delete, Truncate and
// the opening steps hold for their whole run; Good, GetBlockSize and
// GetSigOffset take none. The file is reached with positioned reads and
// writes on one descriptor (no user-space buffer), so two objects open on one
// file, as the cache may briefly hold, see each other's blocks at once.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class KSignatureBlock_v1 {
 public:
  enum Status : int32_t { kNotValid = 0, kValid = 1 };

  KSignatureBlock_v1() = default;
  // Takes ownership of `signature` (allocated with new[]) and nulls the
  // caller's pointer.
  KSignatureBlock_v1(uint64_t dataOffset, const std::string& path, int64_t timestamp, uint8_t*& signature,
                     uint32_t length, Status status);
  KSignatureBlock_v1(const KSignatureBlock_v1& other);
  KSignatureBlock_v1& operator=(const KSignatureBlock_v1& other);
  ~KSignatureBlock_v1() = default;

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

class KSignatureFile_v1 {
 public:
  // Thrown by Write at data offset 0 when the signature no longer suits the
  // file's signature block size; the cache then replaces the file.
  class ReplacementException {};

  // Layout constants.
  static constexpr uint32_t kHeaderSize = 32;
  static constexpr uint32_t kBlockFieldsSize = 28;  // before the signature bytes
  static constexpr uint32_t kBlockOverhead = 32;    // fields plus 4 spare bytes
  static constexpr uint32_t kSlack = 100;           // room for longer signatures later
  static constexpr uint32_t kCreationReserve = kBlockOverhead + kSlack;
  static constexpr uint64_t kMaxSize = 104857600;   // both sizes, in a header read back
  static constexpr uint64_t kMinDataBlockSize = 1024;

  // Opens an existing file and takes both sizes from its header. Never
  // creates one; a damaged file is deleted.
  explicit KSignatureFile_v1(const std::string& path);
  // Opens the file and checks it against the sizes, or creates it.
  KSignatureFile_v1(const std::string& path, uint64_t dataBlockSize, uint32_t signatureSize);
  virtual ~KSignatureFile_v1();
  KSignatureFile_v1(const KSignatureFile_v1&) = delete;
  KSignatureFile_v1& operator=(const KSignatureFile_v1&) = delete;

  bool Good() const { return mValid && mFd >= 0; }
  uint64_t GetBlockSize() const { return mDataBlockSize; }
  uint32_t GetSignatureBlockSize() const { return mSignatureBlockSize; }
  const std::string& GetPath() const { return mPath; }
  // The error number of a failed open of the path (ENOENT: nothing there),
  // 0 when it opened.
  int GetOpenError() const { return mOpenError; }
  // 32 + (dataOffset / data block size) * signature block size; 32 when the
  // data block size is not known.
  uint64_t GetSigOffset(uint64_t dataOffset) const;

  // The first valid signature at or after the data block of `dataOffset` (an
  // offset inside a block counts from the next block). 0 and a new block in
  // `out` (the caller deletes it); else -1, -2, -12 or -14 and `out` untouched.
  int Read(uint64_t dataOffset, KSignatureBlock_v1*& out);
  // Stores the signature of the data block at `dataOffset`. 0 or -1; throws
  // ReplacementException (see above). `dataBlockSize` is the caller's and is
  // not used here.
  int Write(uint64_t dataOffset, uint64_t dataBlockSize, const uint8_t* signature, uint32_t length);
  // Marks one block not valid: 0, -1, or -14 off a block boundary.
  int Delete(uint64_t dataOffset);
  // Cuts the file after the last data block lying wholly below `syncedSize`:
  // 0, or -1 (also when the data block size is not known).
  int Truncate(uint64_t syncedSize);

  // The opening and creating steps of the constructors; both return Good().
  bool VerifyHeader(bool create);
  bool CreateSigFile();

  static uint32_t _GetVersion() { return 1; }
  // The slack included in the creation reserve (100).
  static void InnermostThoughtsForTesting(uint32_t& slack) { slack = kSlack; }

 private:
  bool VerifyHeaderLocked(bool create);
  bool CreateSigFileLocked();
  // The header check; "" when it holds, else the failure's text.
  std::string CheckHeaderLocked();
  void CloseLocked();
  // The byte position of the block for `dataOffset`; false on overflow.
  bool BlockPosition(uint64_t dataOffset, uint64_t& position) const;

  bool mValid = false;
  uint32_t mSignatureBlockSize;  // the requested signature size until a header is known
  uint32_t mCreationReserve = kCreationReserve;
  uint64_t mDataBlockSize;
  uint64_t mNumberOfSignatures = 0;
  std::string mPath;
  int64_t mTimestamp = 0;
  std::mutex mMutex;
  int mFd = -1;
  int mOpenError = 0;
};
