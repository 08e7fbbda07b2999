// The VHD footer (fields, geometry table, checksum rule) and the VHDX header
// region (sizes, checksums, the BAT layout with its sector-bitmap entries,
// the error texts of refused parameters, GUIDs drawn afresh per generation).
#include <gtest/gtest.h>

#include <boost/crc.hpp>
#include <cstring>

#include "zadazav/fileops/layers/KVHDUtils.h"

namespace {

uint64_t BE(const unsigned char* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
  return value;
}

uint64_t LE(const unsigned char* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

uint32_t Crc32c(const unsigned char* data, size_t length, size_t field) {
  std::vector<unsigned char> copy(data, data + length);
  std::memset(copy.data() + field, 0, 4);
  boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> crc;
  crc.process_bytes(copy.data(), copy.size());
  return crc.checksum();
}

TEST(VhdFooter, FieldsGeometryAndChecksum) {
  struct Case {
    uint64_t size;
    uint64_t cylinders, heads, sectors;
  } cases[] = {
      {64ull << 20, 963, 8, 17},
      {1ull << 30, 2080, 16, 63},
      {0, 0, 4, 17},
      {65535ull * 16 * 63 * 512, 16191, 16, 255},
      {16384ull * 31 * 512, 503, 16, 63},
      {65535ull * 16 * 255 * 512 + (1ull << 30), 65535, 16, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::shared_ptr<unsigned char[]> footer;
    uint32_t length = 0;
    FillOutVhdTail(c.size, footer, length);
    ASSERT_EQ(length, 512u);
    const unsigned char* f = footer.get();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f), 8), "conectix");
    EXPECT_EQ(BE(f + 8, 4), 2u);
    EXPECT_EQ(BE(f + 12, 4), 0x10000u);
    EXPECT_EQ(BE(f + 16, 8), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f + 28), 4), "thrr");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f + 36), 4), "Wi2k");
    EXPECT_EQ(BE(f + 40, 8), c.size);
    EXPECT_EQ(BE(f + 48, 8), c.size);
    EXPECT_EQ(BE(f + 56, 2), c.cylinders);
    EXPECT_EQ(f[58], c.heads);
    EXPECT_EQ(f[59], c.sectors);
    EXPECT_EQ(BE(f + 60, 4), 2u);
    uint32_t sum = 0;
    for (int i = 0; i < 512; ++i)
      if (i < 64 || i >= 68) sum += f[i];
    EXPECT_EQ(static_cast<uint32_t>(BE(f + 64, 4) + sum), 0xFFFFFFFFu);
    // The time stamp counts from 2000: well past 2020 here.
    EXPECT_GT(BE(f + 24, 4), 631152000u);
  }
}

TEST(VhdxHeader, SizesAndBatLayout) {
  struct Case {
    uint64_t image;
    uint32_t block;
    uint64_t header, rounded;
    uint64_t lastBlock, lastIndex;  // the entry of the last payload block
  } cases[] = {
      {1ull << 30, 0x2000000, 0x400000, 1ull << 30, 31, 31},
      {(1ull << 30) + 512, 0x2000000, 0x400000, 0x42000000, 32, 32},
      // 1 MiB blocks: chunk ratio 4096, block 4096 sits behind a bitmap entry.
      {4097ull << 20, 0x100000, 0x400000, 4097ull << 20, 4096, 4097},
      {64ull << 20, 0x100000, 0x400000, 64ull << 20, 63, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    VhdxHeaderData vhdx(c.image, 512, 512, c.block);
    ASSERT_FALSE(vhdx.Failed()) << vhdx.GetErrorText();
    EXPECT_EQ(vhdx.GetHeaderSize(), c.header);
    EXPECT_EQ(vhdx.GetAdditionalSizeAdjustment(), c.rounded - c.image);
    const unsigned char* h = vhdx.HeaderData();
    ASSERT_TRUE(h);
    const unsigned char* bat = h + 0x300000;
    const uint64_t blocks = c.rounded / c.block;
    const uint64_t ratio = (512ull << 23) / c.block;
    std::vector<bool> used((c.header - 0x300000) / 8, false);
    for (uint64_t i = 0; i < blocks; ++i) {
      const uint64_t index = i + i / ratio;
      ASSERT_LT(index, used.size());
      used[index] = true;
      EXPECT_EQ(LE(bat + 8 * index, 8), 6 + c.header + i * c.block) << i;
    }
    EXPECT_EQ(c.lastBlock + c.lastBlock / ratio, c.lastIndex);
    for (size_t k = 0; k < used.size(); ++k) {
      if (used[k]) continue;
      ASSERT_EQ(LE(bat + 8 * k, 8), 0u) << k;
    }
    // Read-back fields: payload size and header size.
    EXPECT_EQ(LE(h + 0x210008, 8), c.image);
    EXPECT_EQ(LE(h + 0x100030, 8), c.header);
    EXPECT_EQ(LE(h + 0x210000, 4), c.block);
  }
}

TEST(VhdxHeader, StructuresAndChecksums) {
  VhdxHeaderData vhdx(1ull << 30, 512, 4096, 0x2000000);
  const unsigned char* h = vhdx.HeaderData();
  ASSERT_TRUE(h);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 8), "vhdxfile");
  const char creator[] = "TovriHarbor 5.0";
  for (int i = 0; i < 15; ++i) EXPECT_EQ(LE(h + 8 + 4 * i, 4), static_cast<uint64_t>(creator[i]));
  const unsigned char* h1 = h + 0x10000;
  const unsigned char* h2 = h + 0x20000;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h1), 4), "head");
  EXPECT_EQ(LE(h1 + 8, 8), 1u);
  EXPECT_EQ(LE(h2 + 8, 8), 2u);
  EXPECT_EQ(LE(h1 + 4, 4), Crc32c(h1, 4096, 4));
  EXPECT_EQ(LE(h2 + 4, 4), Crc32c(h2, 4096, 4));
  // The copies differ only in sequence number and checksum.
  EXPECT_EQ(std::memcmp(h1 + 16, h2 + 16, 65536 - 16), 0);
  EXPECT_EQ(LE(h1 + 66, 2), 1u);
  EXPECT_EQ(LE(h1 + 68, 4), 0x100000u);
  EXPECT_EQ(LE(h1 + 72, 8), 0x100000u);
  const unsigned char* r = h + 0x30000;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r), 4), "regi");
  EXPECT_EQ(LE(r + 4, 4), Crc32c(r, 65536, 4));
  EXPECT_EQ(std::memcmp(r, h + 0x40000, 65536), 0);
  // The BAT GUID in the VHDX byte order.
  const unsigned char batGuid[16] = {0x66, 0x77, 0xc2, 0x2d, 0x23, 0xf6, 0x00, 0x42,
                                     0x9d, 0x64, 0x11, 0x5e, 0x9b, 0xfd, 0x4a, 0x08};
  EXPECT_EQ(std::memcmp(r + 16, batGuid, 16), 0);
  EXPECT_EQ(LE(r + 32, 8), 0x300000u);
  EXPECT_EQ(LE(r + 40, 4), 0x100000u);
  const unsigned char* l = h + 0x100000;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(l), 4), "loge");
  EXPECT_EQ(LE(l + 4, 4), Crc32c(l, 4096, 4));
  const unsigned char* m = h + 0x200000;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m), 8), "metadata");
  EXPECT_EQ(LE(m + 10, 2), 5u);
  EXPECT_EQ(LE(m + 0x10014, 4), 4096u);  // the physical sector size as given
}

TEST(VhdxHeader, RefusedParameters) {
  struct Case {
    uint64_t image;
    uint32_t logical, block;
    const char* error;
  } cases[] = {
      {0, 512, 0x2000000, "VhdxHeader: short header size 3145728"},
      {1000, 512, 0x2000000, "VhdxHeader: invalid image size 1000"},
      {1ull << 20, 1024, 0x2000000, "VhdxHeader: invalid sector size 1024"},
      {1ull << 20, 512, 0x300000, "VhdxHeader: invalid block size 3145728"},
      {1ull << 20, 512, 0, "VhdxHeader: invalid block size 0"},
      // More BAT than 32 bits can address.
      {1ull << 52, 512, 0x100000, "VhdxHeader: invalid header size 34371272704"},
  };
  for (const Case& c : cases) {
    VhdxHeaderData vhdx(c.image, c.logical, 512, c.block);
    EXPECT_EQ(vhdx.GetErrorText(), c.error);
    EXPECT_EQ(vhdx.HeaderData(), nullptr);
  }
}

TEST(VhdxHeader, GenerationsDifferOnlyInGuidsAndChecksums) {
  VhdxHeaderData vhdx(64ull << 20, 512, 512, 0x100000);
  std::vector<unsigned char> first(vhdx.HeaderData(), vhdx.HeaderData() + vhdx.GetHeaderSize());
  vhdx.FreeBuffer();
  std::vector<unsigned char> second(vhdx.HeaderData(), vhdx.HeaderData() + vhdx.GetHeaderSize());
  std::vector<size_t> differing;
  for (size_t i = 0; i < first.size(); ++i)
    if (first[i] != second[i]) differing.push_back(i);
  ASSERT_FALSE(differing.empty());
  for (size_t i : differing) {
    const bool guidOrCrc = (i >= 0x10004 && i < 0x10030) || (i >= 0x20004 && i < 0x20030) ||
                           (i >= 0x210018 && i < 0x210028);
    EXPECT_TRUE(guidOrCrc) << i;
  }
  // SetBaseImageSize goes back to 512-byte sectors and 32 MiB blocks.
  VhdxHeaderData other(64ull << 20, 4096, 4096, 0x100000);
  other.SetBaseImageSize(1ull << 30);
  EXPECT_EQ(other.GetHeaderSize(), 0x400000u);
  EXPECT_EQ(LE(other.HeaderData() + 0x210000, 4), 0x2000000u);
  EXPECT_EQ(LE(other.HeaderData() + 0x210010, 4), 512u);
}

}  // namespace
