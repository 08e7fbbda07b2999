// Signature files: the header and block layout on disk, opening by path and
// with sizes (damaged and mismatching headers deleted and recreated), reads
// that round up and skip invalid blocks, the replacement signal of a write at
// offset 0, invalidation, truncation, untrusted block contents, and that a
// symbolic link at the path is never followed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TestPaths.h"
#include "KCommandFramework/signaturecache/KSignatureFile.h"
#include "support/EventCapture.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

// Exercises signature files directly, comparing what the class reports with the raw bytes on disk.
// Small helpers build headers and decode fields by hand, so a layout mistake cannot cancel itself
// out between the class's own writer and reader. Damaged files are planted at the fixture's path
// and opened by path alone, which may delete but not create, or with sizes, which may also make
// the file anew. A write at offset 0 that does not suit the block size is signalled by an
// exception, which the caller has to catch.
const int gUseShippedConfig = setenv("KAPPDIR", TOVRI_BIN_DIR, 0);

using testsupport::ReadFile;
using testsupport::WriteFile;

// Goes from the highest byte down, shifting what it has by 8 each time, so the bytes 8C 00 00 00
// give 140. The at() call throws on a file that is too short instead of reading past its end.
uint64_t Le(const std::string& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

// The shift is 8 times the index, so width must not exceed 8, the size of the value.
std::string LeBytes(uint64_t value, size_t width) {
  std::string out;
  for (size_t i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// The widths add up to the 32 bytes of a full header: 4 + 4 + 8 + 8 + 8. The time at the end is
// fixed, so two calls with the same arguments give equal bytes.
std::string Header(uint32_t version, uint32_t blockSize, uint64_t dataBlockSize) {
  return LeBytes(version, 4) + LeBytes(blockSize, 4) + LeBytes(dataBlockSize, 8) + LeBytes(0, 8) +
         LeBytes(1500000000, 8);
}

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Passes the file's own data block size back to it, so a failure here comes from the offset or the
// signature's length. A replacement signal passes through to the caller.
int WriteText(KSignatureFile_v1& file, uint64_t offset, const std::string& signature) {
  return file.Write(offset, file.GetBlockSize(), Bytes(signature), static_cast<uint32_t>(signature.size()));
}

// Returns an empty string on failure and then leaves foundAt untouched. A successful read may come
// from a later offset than the one asked for, which foundAt reveals.
std::string ReadText(KSignatureFile_v1& file, uint64_t offset, uint64_t* foundAt = nullptr, int* result = nullptr) {
  KSignatureBlock_v1* block = nullptr;
  const int status = file.Read(offset, block);
  if (result) *result = status;
  if (status != 0) return "";
  std::unique_ptr<KSignatureBlock_v1> owned(block);
  if (foundAt) *foundAt = block->GetOffset();
  return std::string(reinterpret_cast<const char*>(block->GetSignature()), block->GetLength());
}

class SignatureFileTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir mDir{"sigfile"};
  // Built from mDir, so it must stay declared after it. It is only a name; no file exists until a
  // test makes one.
  std::string mPath = mDir / "item.sig";
};

TEST_F(SignatureFileTest, CreatedFileHasTheDocumentedLayout) {
  const time_t before = time(nullptr);
  {
    // The inner scope destroys the object before the bytes are read back from disk.
    KSignatureFile_v1 file(mPath, 4096, 8);
    ASSERT_TRUE(file.Good());
    EXPECT_EQ(file.GetSignatureBlockSize(), 140u);
    ASSERT_EQ(WriteText(file, 0, "ABCDEFGH"), 0);
  }
  const std::string bytes = ReadFile(mPath);
  // Header, block head and signature. The block size is 8 + 132 = 140, but the last block is not
  // padded to it, so the file ends after 68 bytes.
  ASSERT_EQ(bytes.size(), 32u + 28u + 8u);
  EXPECT_EQ(Le(bytes, 0, 4), 1u);
  EXPECT_EQ(Le(bytes, 4, 4), 140u);
  EXPECT_EQ(Le(bytes, 8, 8), 4096u);
  EXPECT_EQ(Le(bytes, 16, 8), 0u);
  EXPECT_GE(static_cast<time_t>(Le(bytes, 24, 8)), before);
  EXPECT_EQ(Le(bytes, 32, 4), 1u);   // valid
  EXPECT_EQ(Le(bytes, 36, 4), 0u);   // reserved
  EXPECT_EQ(Le(bytes, 40, 8), 0u);   // data offset
  EXPECT_EQ(Le(bytes, 48, 4), 8u);   // length
  // The time follows the 4-byte length at once, at offset 52, so the fields are packed and not
  // aligned to 8.
  EXPECT_GE(static_cast<time_t>(Le(bytes, 52, 8)), before);
  EXPECT_EQ(bytes.substr(60), "ABCDEFGH");
  EXPECT_EQ(testsupport::FileMode(mPath), 0600);
}

TEST_F(SignatureFileTest, OpeningByPathAloneNeverCreates) {
  KSignatureFile_v1 file(mPath);
  EXPECT_FALSE(file.Good());
  EXPECT_FALSE(testsupport::PathExists(mPath));
}

// The limits are inclusive: 1024 and 104857600 are kept, 1023 and 104857601 are not. A header cut
// to 20 bytes still holds the version and both sizes, 16 bytes in all, which is enough to go on.
TEST_F(SignatureFileTest, DamagedHeadersAreDeletedAndRecreatedWhenBothSizesAreKnown) {
  struct Case {
    const char* name;
    std::string header;
    bool goodByPath;  // opened by path alone: kept (or, once both sizes were read, recreated)
  };
  const Case cases[] = {
      {"version 2", Header(2, 256, 4096), false},
      {"block size 0", Header(1, 0, 4096), false},
      {"block size above 100 MiB", Header(1, 104857601, 4096), false},
      {"data block below 1024", Header(1, 256, 1023), false},
      {"data block above 100 MiB", Header(1, 256, 104857601), false},
      {"cut after the sizes", Header(1, 256, 4096).substr(0, 20), true},
      {"data block 1024", Header(1, 256, 1024), true},
      {"data block 100 MiB", Header(1, 256, 104857600), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(mPath, c.header));
    {
      KSignatureFile_v1 byPath(mPath);
      EXPECT_EQ(byPath.Good(), c.goodByPath);
      EXPECT_EQ(testsupport::PathExists(mPath), c.goodByPath);
    }
    // Planted a second time because opening by path has already deleted or rewritten the damaged
    // one.
    ASSERT_TRUE(WriteFile(mPath, c.header));
    const uint64_t stored = Le(c.header, 8, 8);
    // Asks for the stored data block size whenever it is in range, so that a mere mismatch of
    // sizes cannot be what causes the file to be made anew.
    const uint64_t dataBlock = stored >= 1024 && stored <= 104857600 ? stored : 4096;
    KSignatureFile_v1 withSizes(mPath, dataBlock, 124);
    EXPECT_TRUE(withSizes.Good());
    EXPECT_EQ(withSizes.GetSignatureBlockSize(), 256u);  // stored, or 124 + 132 when made anew
    const std::string bytes = ReadFile(mPath);
    EXPECT_EQ(Le(bytes, 0, 4), 1u);
    EXPECT_EQ(Le(bytes, 8, 8), dataBlock);
  }
}

TEST_F(SignatureFileTest, SizesAgainstAStoredHeader) {
  struct Case {
    const char* name;
    uint64_t dataBlock;
    uint32_t signatureSize;
    uint32_t blockSizeAfter;
    uint64_t dataBlockAfter;
    bool recreated;
  };
  // The stored file: block size 1132, data block size 4096, one valid block.
  const Case cases[] = {
      {"smaller signature accepted", 4096, 1100, 1132, 4096, false},
      {"larger signature recreates", 4096, 3000, 3132, 4096, true},
      {"other data block size recreates with the stored block size", 8192, 1000, 1132, 8192, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(mPath.c_str());
    {
      KSignatureFile_v1 first(mPath, 4096, 1000);
      ASSERT_EQ(WriteText(first, 4096, std::string(1000, 'x')), 0);
    }
    KSignatureFile_v1 file(mPath, c.dataBlock, c.signatureSize);
    ASSERT_TRUE(file.Good());
    EXPECT_EQ(file.GetSignatureBlockSize(), c.blockSizeAfter);
    EXPECT_EQ(file.GetBlockSize(), c.dataBlockAfter);
    int result = 0;
    ReadText(file, 4096, nullptr, &result);
    // The block written at 4096 tells the two outcomes apart: it is still readable if the file was
    // kept, and -2 means the file started again empty.
    EXPECT_EQ(result, c.recreated ? -2 : 0);
  }
}

TEST_F(SignatureFileTest, ReadsRoundUpAndSkipBlocksThatAreNotValid) {
  KSignatureFile_v1 file(mPath, 4096, 124);
  ASSERT_TRUE(file.Good());
  ASSERT_EQ(WriteText(file, 4096, "one"), 0);
  ASSERT_EQ(WriteText(file, 8192, "two"), 0);
  ASSERT_EQ(WriteText(file, 12288, "three"), 0);

  uint64_t at = 0;
  EXPECT_EQ(ReadText(file, 1, &at), "one");
  EXPECT_EQ(at, 4096u);
  EXPECT_EQ(ReadText(file, 0, &at), "one");  // never written at 0: the next valid one

  // Deleting does not round as reading does: an offset off a block boundary is an error, and the
  // block at 8192 is left alone.
  EXPECT_EQ(file.Delete(4097), -14);
  EXPECT_EQ(file.Delete(4096), 0);
  EXPECT_EQ(ReadText(file, 4096, &at), "two");
  EXPECT_EQ(at, 8192u);

  int result = 0;
  ReadText(file, 16384, nullptr, &result);
  EXPECT_EQ(result, -2);

  EXPECT_EQ(file.Truncate(10000), 0);
  // Only blocks that end at or below 10000 stay: 10000 / 4096 gives 2, at 256 bytes each. The slot
  // for offset 0 counts although nothing was written there.
  EXPECT_EQ(ReadFile(mPath).size(), 32u + 2 * 256);
  ReadText(file, 8192, nullptr, &result);
  EXPECT_EQ(result, -2);  // the block of 8192 lay partly above 10000
}

TEST_F(SignatureFileTest, WritesThatDoNotFit) {
  struct Case {
    const char* name;
    uint32_t signatureSize;  // block size = this + 132
    uint64_t offset;
    uint32_t length;
    int result;  // 1: the replacement signal
  };
  // Room is judged only for the first block: 1000 bytes in a block of 3000 ask for a replacement,
  // while 10 bytes at offset 4096 in the same size are accepted. Being too long gives the signal
  // at offset 0 but a plain -1 further on. A block of 400 + 132 = 532 is small enough to be kept
  // even for 8 bytes.
  const Case cases[] = {
      {"first block, more than twice the signature", 2868, 0, 1000, 1},
      {"first block, fits", 1000, 0, 1000, 0},
      {"first block, too long", 8, 0, 1000, 1},
      {"small block never too roomy", 400, 0, 8, 0},
      {"later block, too long", 900, 4096, 1001, -1},
      {"later block, roomy", 2868, 4096, 10, 0},
      {"off a block boundary", 1000, 100, 10, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(mPath.c_str());
    KSignatureFile_v1 file(mPath, 4096, c.signatureSize);
    int result = 0;
    try {
      result = WriteText(file, c.offset, std::string(c.length, 's'));
    } catch (KSignatureFile_v1::ReplacementException&) {
      // The other results in the table are 0 or negative, so 1 cannot be mistaken for a return
      // value of the write.
      result = 1;
    }
    EXPECT_EQ(result, c.result);
  }
  KSignatureFile_v1 file(mPath, 4096, 8);
  EXPECT_EQ(file.Write(4096, 4096, nullptr, 8), -1);
  EXPECT_EQ(file.Write(4096, 4096, Bytes("x"), 0), -1);
}

TEST_F(SignatureFileTest, BlockContentsAreNotTrusted) {
  {
    KSignatureFile_v1 file(mPath, 4096, 8);
    ASSERT_EQ(WriteText(file, 0, "ABCDEFGH"), 0);
    ASSERT_EQ(WriteText(file, 4096, "IJKLMNOP"), 0);
  }
  std::string bytes = ReadFile(mPath);
  // The second block claims a length far beyond its block; the first claims
  // to belong to another data offset.
  bytes.replace(32 + 140 + 16, 4, LeBytes(0xFFFFFFF0u, 4));
  bytes.replace(32 + 8, 8, LeBytes(8192, 8));
  ASSERT_TRUE(WriteFile(mPath, bytes));
  KSignatureFile_v1 file(mPath);
  ASSERT_TRUE(file.Good());
  int result = 0;
  ReadText(file, 4096, nullptr, &result);
  // Both damaged blocks give -1, not the -2 of a missing block, and the read does not move on to
  // another one.
  EXPECT_EQ(result, -1);
  ReadText(file, 0, nullptr, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(file.Truncate(4096), 0);
}

TEST_F(SignatureFileTest, ALinkAtThePathIsReplacedNeverFollowed) {
  const std::string outside = mDir / "outside";
  // The target has a damaged header, so following the link would end in the file being deleted or
  // rewritten. Its unchanged bytes at the end show that neither happened.
  ASSERT_TRUE(WriteFile(outside, Header(2, 0, 0)));
  ASSERT_EQ(symlink(outside.c_str(), mPath.c_str()), 0);
  {
    KSignatureFile_v1 byPath(mPath);
    EXPECT_FALSE(byPath.Good());
  }
  // Opening by path alone fails and leaves the link where it is; only opening with sizes puts a
  // regular file in its place.
  EXPECT_TRUE(testsupport::IsSymlink(mPath));
  KSignatureFile_v1 withSizes(mPath, 4096, 8);
  EXPECT_TRUE(withSizes.Good());
  EXPECT_FALSE(testsupport::IsSymlink(mPath));
  EXPECT_EQ(ReadFile(outside), Header(2, 0, 0));
}

TEST_F(SignatureFileTest, FilesThatCannotBeMadeRaiseTheirNotices) {
  (void)gUseShippedConfig;
  testsupport::EventCapture events;
  KSignatureFile_v1 noSize(mPath, 0, 8);
  EXPECT_FALSE(noSize.Good());
  // The class does not make missing parent folders, so this fails with ENOENT. The data block size
  // of 0 above is refused earlier, with a notice that carries just the path.
  KSignatureFile_v1 noFolder(mDir / "missing/item.sig", 4096, 8);
  EXPECT_FALSE(noFolder.Good());
  const auto fired = testsupport::EventCapture::Notices(events.Take());
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].code, 61031);
  EXPECT_EQ(fired[0].fields, std::vector<std::string>{mPath});
  EXPECT_EQ(fired[1].code / 1000, 60);
  ASSERT_EQ(fired[1].fields.size(), 4u);
  EXPECT_EQ(fired[1].fields[0], "local");
  EXPECT_EQ(fired[1].fields[1], std::to_string(ENOENT));
  EXPECT_EQ(fired[1].fields[3], mDir / "missing/item.sig");
  EXPECT_FALSE(testsupport::PathExists(mPath));
}

TEST(SignatureBlockTest, CopiesOwnTheirBytes) {
  uint8_t* bytes = new uint8_t[3]{'a', 'b', 'c'};
  // The block takes over the array and sets the caller's pointer to null, so the test must not
  // delete it.
  KSignatureBlock_v1 block(4096, "/p", 7, bytes, 3, KSignatureBlock_v1::kValid);
  EXPECT_EQ(bytes, nullptr);
  KSignatureBlock_v1 copy(block);
  KSignatureBlock_v1 assigned;
  assigned = copy;
  // Assigning to itself must not free the bytes before copying them; the text compared below would
  // be lost.
  assigned = assigned;
  EXPECT_NE(copy.GetSignature(), block.GetSignature());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(assigned.GetSignature()), 3), "abc");
  EXPECT_EQ(assigned.GetOffset(), 4096u);
  EXPECT_EQ(assigned.GetStatus(), KSignatureBlock_v1::kValid);
  EXPECT_EQ(KSignatureBlock_v1().GetStatus(), KSignatureBlock_v1::kNotValid);
}

}  // namespace
