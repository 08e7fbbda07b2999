#include "zadazav/fileops/layers/KVHDUtils.h"

#include <boost/crc.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstring>
#include <ctime>

#include "zadazav/fileops/layers/KFilterOpsConfig.h"

const char* const KVhdUtils::_VhdMagic = "conectix";
const char* const KVhdUtils::_VhdCreatorApp = "thrr";
const wchar_t* const KVhdUtils::_VhdxCreator = L"TovriHarbor 5.0";

namespace {

// ---- byte helpers

void PutBE32(unsigned char* at, uint32_t value) {
  for (int i = 3; i >= 0; --i, value >>= 8) at[i] = static_cast<unsigned char>(value & 0xFF);
}

void PutBE64(unsigned char* at, uint64_t value) {
  for (int i = 7; i >= 0; --i, value >>= 8) at[i] = static_cast<unsigned char>(value & 0xFF);
}

void PutLE16(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void PutLE32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i, value >>= 8) at[i] = static_cast<unsigned char>(value & 0xFF);
}

void PutLE64(unsigned char* at, uint64_t value) {
  for (int i = 0; i < 8; ++i, value >>= 8) at[i] = static_cast<unsigned char>(value & 0xFF);
}

void PutRandomGuid(boost::uuids::random_generator& generate, unsigned char* at) {
  const boost::uuids::uuid id = generate();
  std::memcpy(at, id.data, 16);
}

// The Castagnoli CRC that VHDX prescribes.
uint32_t Crc32c(const unsigned char* data, size_t length) {
  boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> crc;
  crc.process_bytes(data, length);
  return crc.checksum();
}

// The checksum field at `field` of the structure at `at` (`length` bytes),
// computed while the field is 0.
void PutCrc(unsigned char* at, size_t length, size_t field) {
  PutLE32(at + field, 0);
  PutLE32(at + field, Crc32c(at, length));
}

// ---- VHD footer

// Seconds from 2000-01-01 00:00:00 UTC.
const int64_t kVhdEpoch = 946684800;
const uint64_t kMaxSectors = 65535ull * 16 * 255;

// ---- VHDX layout

const uint64_t kMiB = 0x100000;
const uint64_t kHeader1 = 0x10000, kHeader2 = 0x20000, kRegion1 = 0x30000, kRegion2 = 0x40000;
const uint64_t kLogOffset = 0x100000, kLogLength = 0x100000;
const uint64_t kMetadataOffset = 0x200000, kMetadataLength = 0x100000;
const uint64_t kBatOffset = 0x300000;
const size_t kHeaderBytes = 4096, kRegionBytes = 65536, kLogEntryBytes = 4096;

const char* const kBatGuid = "2dc27766-f623-4200-9d64-115e9bfd4a08";
const char* const kMetadataGuid = "8b7ca206-4790-4b9a-b8fe-575f050f886e";
const char* const kFileParametersGuid = "caa16737-fa36-4d43-b3b6-33f0aa44e76b";
const char* const kVirtualDiskSizeGuid = "2fa54224-cd1b-4876-b211-5dbed83bf4b8";
const char* const kLogicalSectorGuid = "8141bf1d-a96f-4709-ba47-f233a8faab5f";
const char* const kPhysicalSectorGuid = "cda348c7-445d-4471-9cc9-e9885251c556";
const char* const kVirtualDiskIdGuid = "beca12ab-b2e6-4523-93ef-c309e000c746";

// Metadata entry flags.
const uint32_t kVirtualDisk = 2, kRequired = 4;
// Block state "fully present".
const uint64_t kPayloadBlockFullyPresent = 6;

// ---- VHDX sizes

// The header region's size and the payload rounded up to whole blocks (both
// 0 for a block size that gives no layout).
void VhdxSizes(uint64_t imageSize, uint32_t logicalSectorSize, uint32_t blockSize, uint64_t* headerSize,
               uint64_t* roundedSize) {
  *headerSize = 0;
  *roundedSize = 0;
  if (blockSize == 0) return;
  const uint64_t chunkRatio = (static_cast<uint64_t>(logicalSectorSize) << 23) / blockSize;
  if (chunkRatio == 0) return;
  const uint64_t dataBlocks = (imageSize + blockSize - 1) / blockSize;
  const uint64_t bitmapBlocks = (dataBlocks + chunkRatio - 1) / chunkRatio;
  const uint64_t batBytes = (dataBlocks + bitmapBlocks) * 8;
  *headerSize = kBatOffset + (batBytes + kMiB - 1) / kMiB * kMiB;
  *roundedSize = dataBlocks * blockSize;
}

// Why these parameters make no header this layer writes; empty when they do.
std::string VhdxProblem(uint64_t imageSize, uint32_t logicalSectorSize, uint32_t blockSize, uint64_t headerSize) {
  if (logicalSectorSize != 512 && logicalSectorSize != 4096)
    return "invalid sector size " + std::to_string(logicalSectorSize);
  if (imageSize % logicalSectorSize != 0) return "invalid image size " + std::to_string(imageSize);
  bool blockOk = false;
  for (uint32_t size = 0x100000; size <= 0x10000000; size <<= 1)
    if (blockSize == size) blockOk = true;
  if (!blockOk) return "invalid block size " + std::to_string(blockSize);
  if (headerSize <= kBatOffset) return "short header size " + std::to_string(headerSize);
  if (headerSize % kMiB != 0 || headerSize > 0xFFFFFFFFull) return "invalid header size " + std::to_string(headerSize);
  return std::string();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

uint16_t Swap16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

uint32_t Swap32(uint32_t value) {
  return ((value & 0xFF) << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) | (value >> 24);
}

uint64_t Swap64(uint64_t value) {
  return (static_cast<uint64_t>(Swap32(static_cast<uint32_t>(value))) << 32) |
         Swap32(static_cast<uint32_t>(value >> 32));
}

void mysgen(std::string text, unsigned char* destination) {
  unsigned char bytes[16] = {};
  size_t n = 0;
  for (size_t i = 0; i + 1 < text.size() && n < 16;) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    bytes[n++] = static_cast<unsigned char>(HexValue(text[i]) * 16 + HexValue(text[i + 1]));
    i += 2;
  }
  // Text order is big-endian for the first three groups.
  const unsigned char order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) destination[i] = bytes[order[i]];
}

KVhdGeometry KVhdGeometryFor(uint64_t payloadSize) {
  uint64_t totalSectors = payloadSize / 512;
  if (totalSectors > kMaxSectors) totalSectors = kMaxSectors;
  uint64_t sectorsPerTrack, heads, cylindersTimesHeads;
  if (totalSectors >= 65535ull * 16 * 63) {
    sectorsPerTrack = 255;
    heads = 16;
    cylindersTimesHeads = totalSectors / sectorsPerTrack;
  } else {
    sectorsPerTrack = 17;
    cylindersTimesHeads = totalSectors / sectorsPerTrack;
    heads = (cylindersTimesHeads + 1023) / 1024;
    if (heads < 4) heads = 4;
    if (cylindersTimesHeads >= heads * 1024 || heads > 16) {
      sectorsPerTrack = 31;
      heads = 16;
      cylindersTimesHeads = totalSectors / sectorsPerTrack;
    }
    if (cylindersTimesHeads >= heads * 1024) {
      sectorsPerTrack = 63;
      heads = 16;
      cylindersTimesHeads = totalSectors / sectorsPerTrack;
    }
  }
  KVhdGeometry geometry;
  geometry.cylinders = static_cast<uint16_t>(cylindersTimesHeads / heads);
  geometry.heads = static_cast<uint8_t>(heads);
  geometry.sectorsPerTrack = static_cast<uint8_t>(sectorsPerTrack);
  return geometry;
}

void FillOutVhdTail(uint64_t payloadSize, std::shared_ptr<unsigned char[]>& data, uint32_t& length) {
  const size_t size = static_cast<size_t>(KFilterOpsConfig::_VHDFooterLength);
  data.reset(new unsigned char[size]);
  length = static_cast<uint32_t>(size);
  unsigned char* f = data.get();
  std::memset(f, 0, size);

  std::memcpy(f + 0, KVhdUtils::_VhdMagic, 8);
  PutBE32(f + 8, 2);
  PutBE32(f + 12, 0x00010000);
  PutBE64(f + 16, 0xFFFFFFFFFFFFFFFFull);
  PutBE32(f + 24, static_cast<uint32_t>(static_cast<int64_t>(std::time(nullptr)) - kVhdEpoch));
  std::memcpy(f + 28, KVhdUtils::_VhdCreatorApp, 4);
  PutBE32(f + 32, 0x00010000);
  std::memcpy(f + 36, "Wi2k", 4);
  PutBE64(f + 40, payloadSize);
  PutBE64(f + 48, payloadSize);
  const KVhdGeometry geometry = KVhdGeometryFor(payloadSize);
  f[56] = static_cast<unsigned char>(geometry.cylinders >> 8);
  f[57] = static_cast<unsigned char>(geometry.cylinders & 0xFF);
  f[58] = geometry.heads;
  f[59] = geometry.sectorsPerTrack;
  PutBE32(f + 60, 2);
  boost::uuids::random_generator generate;
  PutRandomGuid(generate, f + 68);
  f[84] = 0;

  PutBE32(f + 64, VhdFooterChecksum(f));
}

uint32_t VhdFooterChecksum(const unsigned char* footer) {
  uint32_t sum = 0;
  for (size_t i = 0; i < static_cast<size_t>(KFilterOpsConfig::_VHDFooterLength); ++i)
    if (i < 64 || i >= 68) sum += footer[i];
  return ~sum;
}

bool VhdxLayoutFor(uint64_t imageSize, uint32_t logicalSectorSize, uint32_t blockSize, uint64_t* headerSize,
                   uint64_t* roundedSize) {
  *headerSize = *roundedSize = 0;
  if (imageSize > (uint64_t(1) << 62)) return false;
  uint64_t header = 0, rounded = 0;
  VhdxSizes(imageSize, logicalSectorSize, blockSize, &header, &rounded);
  if (!VhdxProblem(imageSize, logicalSectorSize, blockSize, header).empty()) return false;
  *headerSize = header;
  *roundedSize = rounded;
  return true;
}

// ---- VhdxHeaderData

VhdxHeaderData::VhdxHeaderData()
    : mImageSize(0),
      mLogicalSectorSize(static_cast<uint32_t>(KFilterOpsConfig::_DiskSectorBytes)),
      mPhysicalSectorSize(static_cast<uint32_t>(KFilterOpsConfig::_DiskSectorBytes)),
      mBlockSize(KVhdUtils::_VhdxDefaultBlockSize),
      mHeaderSize(0),
      mRoundedSize(0) {}

VhdxHeaderData::VhdxHeaderData(uint64_t imageSize, uint32_t logicalSectorSize, uint32_t physicalSectorSize,
                               uint32_t blockSize)
    : mImageSize(imageSize),
      mLogicalSectorSize(logicalSectorSize),
      mPhysicalSectorSize(physicalSectorSize),
      mBlockSize(blockSize),
      mHeaderSize(0),
      mRoundedSize(0) {
  Generate();
}

void VhdxHeaderData::SetBaseImageSize(uint64_t imageSize) {
  mImageSize = imageSize;
  mLogicalSectorSize = static_cast<uint32_t>(KFilterOpsConfig::_DiskSectorBytes);
  mPhysicalSectorSize = static_cast<uint32_t>(KFilterOpsConfig::_DiskSectorBytes);
  mBlockSize = KVhdUtils::_VhdxDefaultBlockSize;
  FreeBuffer();
  Generate();
}

void VhdxHeaderData::Generate() {
  GenerateSizes();
  GenerateHeader();
  if (!mErrorText.empty()) FreeBuffer();
}

void VhdxHeaderData::GenerateSizes() { VhdxSizes(mImageSize, mLogicalSectorSize, mBlockSize, &mHeaderSize, &mRoundedSize); }

std::string VhdxHeaderData::Validation() const {
  return VhdxProblem(mImageSize, mLogicalSectorSize, mBlockSize, mHeaderSize);
}

bool VhdxHeaderData::GenerateHeader() {
  mErrorText.clear();
  FreeBuffer();
  const std::string reason = Validation();
  if (!reason.empty()) {
    mErrorText = "VhdxHeader: " + reason;
    return false;
  }
  mBuffer.reset(new unsigned char[mHeaderSize]());
  unsigned char* b = mBuffer.get();
  boost::uuids::random_generator generate;

  // File type identifier.
  std::memcpy(b, "vhdxfile", 8);
  for (size_t i = 0; i < KVhdUtils::_VhdxCreatorChars; ++i)
    PutLE32(b + 8 + 4 * i, static_cast<uint32_t>(KVhdUtils::_VhdxCreator[i]));

  // Headers: both alike but for the sequence number and checksum.
  unsigned char* h1 = b + kHeader1;
  std::memcpy(h1, "head", 4);
  PutRandomGuid(generate, h1 + 16);  // file write
  PutRandomGuid(generate, h1 + 32);  // data write
  PutLE16(h1 + 64, 0);
  PutLE16(h1 + 66, 1);
  PutLE32(h1 + 68, static_cast<uint32_t>(kLogLength));
  PutLE64(h1 + 72, kLogOffset);
  unsigned char* h2 = b + kHeader2;
  std::memcpy(h2, h1, kHeaderBytes);
  PutLE64(h1 + 8, 1);
  PutLE64(h2 + 8, 2);
  PutCrc(h1, kHeaderBytes, 4);
  PutCrc(h2, kHeaderBytes, 4);

  // Region tables.
  unsigned char* r = b + kRegion1;
  std::memcpy(r, "regi", 4);
  PutLE32(r + 8, 2);
  mysgen(kBatGuid, r + 16);
  PutLE64(r + 32, kBatOffset);
  PutLE32(r + 40, static_cast<uint32_t>(mHeaderSize - kBatOffset));
  PutLE32(r + 44, 1);
  mysgen(kMetadataGuid, r + 48);
  PutLE64(r + 64, kMetadataOffset);
  PutLE32(r + 72, static_cast<uint32_t>(kMetadataLength));
  PutLE32(r + 76, 1);
  PutCrc(r, kRegionBytes, 4);
  std::memcpy(b + kRegion2, r, kRegionBytes);

  // Log entry header.
  unsigned char* l = b + kLogOffset;
  std::memcpy(l, "loge", 4);
  PutLE32(l + 8, static_cast<uint32_t>(kLogEntryBytes));
  PutLE64(l + 16, 1);
  PutLE64(l + 48, mHeaderSize);
  PutLE64(l + 56, mHeaderSize);
  PutCrc(l, kLogEntryBytes, 4);

  // Metadata table, entries and items.
  unsigned char* m = b + kMetadataOffset;
  std::memcpy(m, "metadata", 8);
  PutLE16(m + 10, 5);
  struct Item {
    const char* guid;
    uint32_t offset, length, flags;
  } items[] = {
      {kFileParametersGuid, 0x10000, 8, kRequired},
      {kVirtualDiskSizeGuid, 0x10008, 8, kVirtualDisk | kRequired},
      {kLogicalSectorGuid, 0x10010, 4, kVirtualDisk | kRequired},
      {kPhysicalSectorGuid, 0x10014, 4, kVirtualDisk | kRequired},
      {kVirtualDiskIdGuid, 0x10018, 16, kVirtualDisk | kRequired},
  };
  for (size_t i = 0; i < 5; ++i) {
    unsigned char* e = m + 32 + 32 * i;
    mysgen(items[i].guid, e);
    PutLE32(e + 16, items[i].offset);
    PutLE32(e + 20, items[i].length);
    PutLE32(e + 24, items[i].flags);
  }
  PutLE32(m + 0x10000, mBlockSize);
  PutLE32(m + 0x10004, 1);
  PutLE64(m + 0x10008, mImageSize);
  PutLE32(m + 0x10010, mLogicalSectorSize);
  PutLE32(m + 0x10014, mPhysicalSectorSize);
  PutRandomGuid(generate, m + 0x10018);

  // Block allocation table: every payload block fully present behind the region.
  const uint64_t chunkRatio = (static_cast<uint64_t>(mLogicalSectorSize) << 23) / mBlockSize;
  const uint64_t dataBlocks = (mImageSize + mBlockSize - 1) / mBlockSize;
  const uint64_t firstMiB = mHeaderSize / kMiB;
  const uint64_t blockMiB = mBlockSize / kMiB;
  unsigned char* bat = b + kBatOffset;
  for (uint64_t i = 0; i < dataBlocks; ++i) {
    const uint64_t index = i + i / chunkRatio;
    PutLE64(bat + 8 * index, kPayloadBlockFullyPresent | ((firstMiB + i * blockMiB) << 20));
  }
  return true;
}

const unsigned char* VhdxHeaderData::HeaderData() {
  if (!mBuffer && !GenerateHeader()) return nullptr;
  return mBuffer.get();
}
