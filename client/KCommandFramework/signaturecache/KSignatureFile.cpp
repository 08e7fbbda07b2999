#include "KCommandFramework/signaturecache/KSignatureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <new>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/TovriException.h"
#include "platform/filetree/KFileUtilities.h"

namespace {

// A signature file could not be created with the sizes given (one was 0):
// notice family, fixed offset, field: the path.
constexpr long long kCreateSizesNotice = 61000;
constexpr long long kCreateSizesOffset = 31;
// The file could not be created: notice family, offset from the "local"
// translation of the error number; fields: "local", the number, its text, the path.
constexpr long long kCreateFailedNotice = 60000;

short gComponent = KEventPublisher::_FindOrCreateComponent("signaturefile");

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void PutU64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t GetU32(const uint8_t* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}
uint64_t GetU64(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// Whole positioned transfers: the count done, short only at the end of the
// file (reads) or on a failure (errno set).
size_t ReadAt(int fd, uint8_t* buffer, size_t count, uint64_t position) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, buffer + done, count - done, static_cast<off_t>(position + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}
bool WriteAt(int fd, const uint8_t* buffer, size_t count, uint64_t position) {
  size_t done = 0;
  while (done < count) {
    const ssize_t put = pwrite(fd, buffer + done, count - done, static_cast<off_t>(position + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// The status field of the block at `position`.
bool WriteStatus(int fd, uint64_t position, uint32_t status) {
  uint8_t bytes[4];
  PutU32(bytes, status);
  return WriteAt(fd, bytes, sizeof bytes, position);
}

constexpr uint64_t kMaxPosition = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

// ---- KSignatureBlock_v1

KSignatureBlock_v1::KSignatureBlock_v1(uint64_t dataOffset, const std::string& path, int64_t timestamp,
                                       uint8_t*& signature, uint32_t length, Status status)
    : mOffset(dataOffset), mPath(path), mTimestamp(timestamp), mSignature(signature), mLength(length),
      mStatus(status) {
  signature = nullptr;
}

KSignatureBlock_v1::KSignatureBlock_v1(const KSignatureBlock_v1& other) { *this = other; }

KSignatureBlock_v1& KSignatureBlock_v1::operator=(const KSignatureBlock_v1& other) {
  if (this == &other) return *this;
  mOffset = other.mOffset;
  mPath = other.mPath;
  mTimestamp = other.mTimestamp;
  mLength = other.mLength;
  mStatus = other.mStatus;
  mSignature.reset();
  if (other.mSignature) {
    mSignature.reset(new uint8_t[other.mLength + 1]());
    std::copy(other.mSignature.get(), other.mSignature.get() + other.mLength, mSignature.get());
  }
  return *this;
}

// ---- KSignatureFile_v1: opening and creating

KSignatureFile_v1::KSignatureFile_v1(const std::string& path)
    : mSignatureBlockSize(0), mDataBlockSize(0), mPath(path) {
  VerifyHeader(false);
}

KSignatureFile_v1::KSignatureFile_v1(const std::string& path, uint64_t dataBlockSize, uint32_t signatureSize)
    : mSignatureBlockSize(signatureSize), mDataBlockSize(dataBlockSize), mPath(path) {
  VerifyHeader(true);
}

KSignatureFile_v1::~KSignatureFile_v1() { CloseLocked(); }

void KSignatureFile_v1::CloseLocked() {
  if (mFd >= 0) close(mFd);
  mFd = -1;
}

bool KSignatureFile_v1::VerifyHeader(bool create) {
  std::lock_guard<std::mutex> lock(mMutex);
  return VerifyHeaderLocked(create);
}

bool KSignatureFile_v1::CreateSigFile() {
  std::lock_guard<std::mutex> lock(mMutex);
  return CreateSigFileLocked();
}

bool KSignatureFile_v1::VerifyHeaderLocked(bool create) {
  mValid = false;
  CloseLocked();
  mOpenError = 0;
  // Opening tells whether the file exists; a link at the path is never opened.
  mFd = open(mPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (mFd < 0) mOpenError = errno;
  if (create && mOpenError == ENOENT) return CreateSigFileLocked();
  std::string failure;
  if (mFd < 0) {
    if (!create) return false;  // nothing there to check, and nothing to make
    failure = "Failed to open signature file: ";
  } else {
    failure = CheckHeaderLocked();
  }
  if (failure.empty()) {
    mValid = true;
    return true;
  }
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, "WARNING: " + failure + mPath);
  CloseLocked();
  KFileUtilities::DeleteFile(mPath);
  if (mDataBlockSize == 0 || mSignatureBlockSize == 0) return false;
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Attempt to create a new signature file");
  return CreateSigFileLocked();
}

std::string KSignatureFile_v1::CheckHeaderLocked() {
  uint8_t header[kHeaderSize];
  const size_t got = ReadAt(mFd, header, sizeof header, 0);
  if (got < 4 || GetU32(header) != _GetVersion()) return "Missing or incorrect signature file version number: ";
  if (got < 8) return "Failed to read in signature block size: ";
  const uint32_t storedBlock = GetU32(header + 4);
  if (storedBlock == 0 || storedBlock > kMaxSize) return "Corrupt signature block size: ";
  if (mSignatureBlockSize != 0 && mSignatureBlockSize > storedBlock) return "Signature block size mismatch: ";
  mSignatureBlockSize = storedBlock;
  mCreationReserve = 0;
  if (got < 16) return "Failed to read data block size: ";
  const uint64_t storedData = GetU64(header + 8);
  if (storedData < kMinDataBlockSize || storedData > kMaxSize) return "Corrupt data block size: ";
  if (mDataBlockSize == 0) mDataBlockSize = storedData;
  if (mDataBlockSize != storedData) return "Data block size mismatch: ";
  if (got < 24) return "Failed to read in number of signatures: ";
  mNumberOfSignatures = GetU64(header + 16);
  if (got < 32) return "Failed to read signature timestamp: ";
  mTimestamp = static_cast<int64_t>(GetU64(header + 24));
  return "";
}

bool KSignatureFile_v1::CreateSigFileLocked() {
  mValid = false;
  CloseLocked();
  if (mDataBlockSize == 0 || mSignatureBlockSize == 0) {
    KNotice::_FireVariant(kCreateSizesNotice, KTranslationNone, kCreateSizesOffset,
                          KNoticeOrigin(gComponent, KEVENT_FILE, __LINE__, true), {mPath});
    return false;
  }
  mSignatureBlockSize += mCreationReserve;
  mCreationReserve = 0;
  // Mode 0600 is set, not requested, so the file-creation mask can't widen
  // or narrow it; an existing file is emptied and made private too.
  mFd = open(mPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (mFd < 0 || fchmod(mFd, 0600) != 0) {
    const int error = errno;
    mOpenError = error;
    CloseLocked();
    KNotice::_FireVariant(kCreateFailedNotice, KTranslationLocal, error,
                          KNoticeOrigin(gComponent, KEVENT_FILE, __LINE__, true),
                          {KTranslationTypeNames[KTranslationLocal], std::to_string(error),
                           Tovri::ErrorToKString(error), mPath});
    return false;
  }
  mOpenError = 0;
  mTimestamp = static_cast<int64_t>(time(nullptr));
  uint8_t header[kHeaderSize];
  PutU32(header, _GetVersion());
  PutU32(header + 4, mSignatureBlockSize);
  PutU64(header + 8, mDataBlockSize);
  PutU64(header + 16, 0);
  PutU64(header + 24, static_cast<uint64_t>(mTimestamp));
  if (!WriteAt(mFd, header, sizeof header, 0)) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "ERROR: Failed to write signature file version number: " + mPath);
    CloseLocked();
    return false;
  }
  mValid = true;
  return true;
}

// ---- KSignatureFile_v1: blocks

uint64_t KSignatureFile_v1::GetSigOffset(uint64_t dataOffset) const {
  if (mDataBlockSize == 0) return kHeaderSize;
  return kHeaderSize + (dataOffset / mDataBlockSize) * mSignatureBlockSize;
}

bool KSignatureFile_v1::BlockPosition(uint64_t dataOffset, uint64_t& position) const {
  if (mDataBlockSize == 0) return false;
  const uint64_t index = dataOffset / mDataBlockSize;
  if (mSignatureBlockSize != 0 && index > (kMaxPosition - kHeaderSize) / mSignatureBlockSize) return false;
  position = kHeaderSize + index * mSignatureBlockSize;
  return true;
}

int KSignatureFile_v1::Write(uint64_t dataOffset, uint64_t, const uint8_t* signature, uint32_t length) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!Good()) return -1;
  if (!signature || length == 0) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Null signature");
    return -1;
  }
  if (dataOffset % mDataBlockSize != 0) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Received a write with unexpected offset: " + std::to_string(dataOffset));
    return -1;
  }
  // Sizes compared in 64 bits: a length near 2^32 must not wrap into a fit.
  const uint64_t needed = static_cast<uint64_t>(length) + kBlockOverhead;
  if (dataOffset == 0 &&
      (needed > mSignatureBlockSize ||
       (static_cast<uint64_t>(length) * 2 < mSignatureBlockSize && mSignatureBlockSize >= 1024)))
    throw ReplacementException();
  if (needed > mSignatureBlockSize) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent,
               "Received a write at offset " + std::to_string(dataOffset) + " with signature size " +
                        std::to_string(length) + " incompatible with cache block size " +
                        std::to_string(mSignatureBlockSize));
    return -1;
  }
  uint64_t position = 0;
  if (!BlockPosition(dataOffset, position)) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "ERROR: Seek failed during write operation: " + mPath);
    return -1;
  }
  // Not valid first, with the fields and the bytes; valid only once they are out.
  uint8_t small[kBlockFieldsSize + 2048];
  std::vector<uint8_t> large;
  uint8_t* block = small;
  if (length > sizeof small - kBlockFieldsSize) {
    large.resize(kBlockFieldsSize + length);
    block = large.data();
  }
  PutU32(block, KSignatureBlock_v1::kNotValid);
  PutU32(block + 4, 0);
  PutU64(block + 8, dataOffset);
  PutU32(block + 16, length);
  PutU64(block + 20, static_cast<uint64_t>(time(nullptr)));
  std::copy(signature, signature + length, block + kBlockFieldsSize);
  if (!WriteAt(mFd, block, kBlockFieldsSize + length, position)) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "ERROR: Failed to write signature: " + mPath);
    WriteStatus(mFd, position, KSignatureBlock_v1::kNotValid);  // what got out must not read as valid
    return -1;
  }
  if (!WriteStatus(mFd, position, KSignatureBlock_v1::kValid)) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "ERROR: Failed to write final status for signature: " + mPath);
    return -1;
  }
  return 0;
}

int KSignatureFile_v1::Read(uint64_t dataOffset, KSignatureBlock_v1*& out) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!Good()) return -1;
  if (dataOffset % mDataBlockSize != 0) {
    const uint64_t next = (dataOffset / mDataBlockSize + 1) * mDataBlockSize;
    if (next < dataOffset) return -14;  // past the last block there can be
    dataOffset = next;
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Requested offset does not land on block boundary, increasing it to : " +
                        std::to_string(dataOffset));
  }
  // One read of a whole block (up to a page) usually brings the fields and the
  // signature together.
  const size_t chunk = std::min<uint32_t>(mSignatureBlockSize, 4096);
  std::vector<uint8_t> buffer(std::max<size_t>(chunk, kBlockFieldsSize));
  uint64_t position = 0;
  size_t got = 0;
  for (;;) {
    if (!BlockPosition(dataOffset, position)) return -14;
    errno = 0;
    got = ReadAt(mFd, buffer.data(), buffer.size(), position);
    if (got < 4) {
      if (errno != 0) {
        KDEBUG_LOG(KDEBUG_V_Level, gComponent, "ERROR: Failed to read initial status for signature: " + mPath);
        return -1;
      }
      return -2;
    }
    if (GetU32(buffer.data()) == KSignatureBlock_v1::kValid) break;
    if (dataOffset > std::numeric_limits<uint64_t>::max() - mDataBlockSize) return -2;
    dataOffset += mDataBlockSize;
  }
  std::string failure;
  uint32_t length = 0;
  if (got < 16 || GetU64(buffer.data() + 8) != dataOffset) {
    failure = "Bad or unexpected file data offset read: ";
  } else if (got < 20 || (length = GetU32(buffer.data() + 16)) == 0) {
    failure = "Failed to read signature length: ";
  } else if (static_cast<uint64_t>(length) + kBlockOverhead > mSignatureBlockSize) {
    failure = "Corrupt signature length: ";
  } else if (got < kBlockFieldsSize) {
    failure = "Failed to read signature timestamp: ";
  }
  if (!failure.empty()) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "ERROR: " + failure + mPath);
    return -1;
  }
  const int64_t timestamp = static_cast<int64_t>(GetU64(buffer.data() + 20));
  uint8_t* bytes = new (std::nothrow) uint8_t[length];
  if (!bytes) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "ERROR: Failed to create signature data buffer: " + mPath);
    return -12;
  }
  const size_t inBuffer = std::min<size_t>(got - kBlockFieldsSize, length);
  std::copy(buffer.data() + kBlockFieldsSize, buffer.data() + kBlockFieldsSize + inBuffer, bytes);
  if (inBuffer < length &&
      ReadAt(mFd, bytes + inBuffer, length - inBuffer, position + kBlockFieldsSize + inBuffer) !=
          length - inBuffer) {
    delete[] bytes;
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "ERROR: Failed to read signature: " + mPath);
    return -1;
  }
  out = new KSignatureBlock_v1(dataOffset, mPath, timestamp, bytes, length, KSignatureBlock_v1::kValid);
  return 0;
}

int KSignatureFile_v1::Delete(uint64_t dataOffset) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!Good()) return -1;
  if (dataOffset % mDataBlockSize != 0) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent,
               "Requested offset does not land on block boundary : " + std::to_string(dataOffset));
    return -14;
  }
  uint64_t position = 0;
  if (!BlockPosition(dataOffset, position)) return -14;
  if (!WriteStatus(mFd, position, KSignatureBlock_v1::kNotValid)) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "ERROR: Failed to invalidate signature: " + mPath);
    return -1;
  }
  return 0;
}

int KSignatureFile_v1::Truncate(uint64_t syncedSize) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The descriptor, not the path: the file cut is the one this object holds,
  // and a link put in its place is never followed.
  if (mFd < 0 || mDataBlockSize == 0) return -1;
  uint64_t position = 0;
  if (!BlockPosition(syncedSize, position)) return -1;
  return ftruncate(mFd, static_cast<off_t>(position)) == 0 ? 0 : -1;
}
