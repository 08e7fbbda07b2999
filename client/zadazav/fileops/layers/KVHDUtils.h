// The bytes that frame a raw disk image (the payload) so that hypervisors can
// open the stored file: the 512-byte footer of a fixed VHD (FillOutVhdTail)
// and the header region of a VHDX file (VhdxHeaderData), in which every block
// of the payload is marked fully present right behind the region.  The filter
// layer asks for them whenever it lays a stored file out, and reads some of
// their fields back when it checks an image that is already stored.
//
// VHD numbers are big-endian, VHDX numbers little-endian; the VHDX checksums
// are CRC-32C.  Each footer and each header generation draws its own random
// GUIDs, so two generations for one size differ in those and in the
// checksums that cover them.  No state is shared between threads; a
// VhdxHeaderData is used by one thread at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class KVhdUtils {
 public:
  KVhdUtils() = delete;

  static const char* const _VhdMagic;       // "conectix", the footer cookie
  static const char* const _VhdCreatorApp;  // "thrr", the footer's creator application
  // Bytes of a VHDX header region in front of its block allocation table.
  static constexpr uint64_t _VhdxFixedHeader = 0x300000;
  static constexpr uint32_t _VhdxDefaultBlockSize = 0x2000000;
  // The creator text of the VHDX file type identifier ("TovriHarbor 5.0"),
  // stored as 32-bit little-endian code units.
  static const wchar_t* const _VhdxCreator;
  static constexpr size_t _VhdxCreatorChars = 15;
};

uint16_t Swap16(uint16_t value);
uint32_t Swap32(uint32_t value);
uint64_t Swap64(uint64_t value);

// Writes the GUID text ("2dc27766-f623-4200-9d64-115e9bfd4a08") into 16 bytes
// in the VHDX layout: the first group as a little-endian 32-bit value, the
// next two as little-endian 16-bit values, the rest in text order.
void mysgen(std::string text, unsigned char* destination);

// Makes `data` own a new 512-byte fixed-VHD footer for a payload of
// `payloadSize` bytes and sets `length` to 512.
void FillOutVhdTail(uint64_t payloadSize, std::shared_ptr<unsigned char[]>& data, uint32_t& length);

// The checksum a 512-byte VHD footer carries at byte 64: the ones' complement
// of the sum of its bytes, the checksum field left out.
uint32_t VhdFooterChecksum(const unsigned char* footer);

// The layout VhdxHeaderData gives an image of `imageSize` bytes: the header
// region's size and the payload rounded up to whole blocks.  False (both 0)
// for parameters it refuses; nothing is allocated, whatever the sizes.
bool VhdxLayoutFor(uint64_t imageSize, uint32_t logicalSectorSize, uint32_t blockSize, uint64_t* headerSize,
                   uint64_t* roundedSize);

// The VHD disk geometry of a payload size: cylinders, heads, sectors per track.
struct KVhdGeometry {
  uint16_t cylinders;
  uint8_t heads;
  uint8_t sectorsPerTrack;
};
KVhdGeometry KVhdGeometryFor(uint64_t payloadSize);

class VhdxHeaderData {
 public:
  // Image size 0, 512-byte sectors, 32 MiB blocks, no sizes computed.
  VhdxHeaderData();
  // Computes the sizes and generates the header; on failure the buffer is
  // released and GetErrorText says why.
  VhdxHeaderData(uint64_t imageSize, uint32_t logicalSectorSize, uint32_t physicalSectorSize, uint32_t blockSize);
  VhdxHeaderData(const VhdxHeaderData&) = delete;
  VhdxHeaderData& operator=(const VhdxHeaderData&) = delete;
  ~VhdxHeaderData() = default;

  void GenerateSizes();
  // Builds the header region in a new buffer; false with the error text set
  // ("VhdxHeader: " and the reason) when the parameters are not allowed.
  bool GenerateHeader();
  // The header bytes, generating them when no buffer is held; null when the
  // generation fails (such bytes must never be written as a header).
  const unsigned char* HeaderData();
  void FreeBuffer() { mBuffer.reset(); }
  // A new image size with the default sectors (512) and block size (32 MiB).
  void SetBaseImageSize(uint64_t imageSize);

  // 0 while no sizes could be computed.
  uint64_t GetHeaderSize() const { return mHeaderSize; }
  // The zero bytes that follow the payload up to the end of its last block.
  uint64_t GetAdditionalSizeAdjustment() const { return mRoundedSize > mImageSize ? mRoundedSize - mImageSize : 0; }
  uint64_t GetRoundedSize() const { return mRoundedSize; }
  const std::string& GetErrorText() const { return mErrorText; }
  bool Failed() const { return !mErrorText.empty(); }

 private:
  void Generate();
  std::string Validation() const;

  uint64_t mImageSize;
  uint32_t mLogicalSectorSize;
  uint32_t mPhysicalSectorSize;
  uint32_t mBlockSize;
  uint64_t mHeaderSize;
  uint64_t mRoundedSize;
  std::unique_ptr<unsigned char[]> mBuffer;
  std::string mErrorText;
};
