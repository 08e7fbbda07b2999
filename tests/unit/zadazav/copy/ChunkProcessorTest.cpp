// The librsync chunk processors: the sizes and clamps of a signature, the
// output sizing of a delta, finishing twice, and a round trip (signature of
// a basis, loaded back, delta of new data, patched in memory) fed in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zadazav/copy/KChunkProcessor.h"

namespace {

std::string Bytes(const KUtilities::SharingResizableBuffer& buffer) {
  return std::string(buffer.storage.get(), buffer.length);
}

uint32_t BigEndian(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

std::string Pattern(size_t size, unsigned seed) {
  std::string data(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    data[i] = static_cast<char>(x >> 24);
  }
  return data;
}

// Feeds `data` to `feed` in pieces of `piece` bytes.
template <class Feed>
bool InPieces(const std::string& data, size_t piece, Feed feed) {
  for (size_t at = 0; at < data.size(); at += piece)
    if (!feed(data.data() + at, std::min(piece, data.size() - at))) return false;
  return true;
}

std::string Signature(const std::string& basis, uint64_t block, uint64_t strong, size_t piece) {
  KChunkProcessorRsyncSignature signature(block, strong, basis.size());
  EXPECT_TRUE(InPieces(basis, piece, [&](const char* d, uint64_t n) { return signature.ProcessBasisData(d, n); }));
  KUtilities::SharingResizableBuffer out;
  EXPECT_TRUE(signature.ExtractSignature(&out));
  return Bytes(out);
}

// Applies a delta to a basis with librsync's own patch job.
std::string Patch(const std::string& basis, const std::string& delta) {
  struct Basis {
    static rs_result Copy(void* opaque, rs_long_t pos, size_t* len, void** buf) {
      const std::string& b = *static_cast<const std::string*>(opaque);
      if (pos < 0 || static_cast<size_t>(pos) > b.size()) return RS_IO_ERROR;
      *len = std::min(*len, b.size() - static_cast<size_t>(pos));
      std::memcpy(*buf, b.data() + pos, *len);
      return RS_DONE;
    }
  };
  rs_job_t* job = rs_patch_begin(&Basis::Copy, const_cast<std::string*>(&basis));
  std::string out;
  std::vector<char> chunk(65536);
  rs_buffers_t buffers;
  buffers.next_in = const_cast<char*>(delta.data());
  buffers.avail_in = delta.size();
  buffers.eof_in = 1;
  rs_result result;
  do {
    buffers.next_out = chunk.data();
    buffers.avail_out = chunk.size();
    result = rs_job_iter(job, &buffers);
    out.append(chunk.data(), chunk.size() - buffers.avail_out);
  } while (result == RS_BLOCKED);
  rs_job_free(job);
  EXPECT_EQ(RS_DONE, result);
  return out;
}

TEST(ChunkProcessorTest, ExpectedSize) {
  struct Case {
    uint64_t block, strong, size, minimum, expected;
  };
  for (const Case& c : {Case{2048, 8, 1048576, 1024, 512 * 12 + 12}, Case{2048, 8, 0, 1024, 1024},
                        Case{2048, 8, 1048576, 100, 6156}, Case{2048, 8, 100, 5000, 5000},
                        Case{4096, 8, 4097, 0, 1024}})
    EXPECT_EQ(c.expected, KChunkProcessorRsyncSignature::ExpectedSize(c.block, c.strong, c.size, c.minimum))
        << c.block << " " << c.size << " " << c.minimum;
}

TEST(ChunkProcessorTest, SignatureLengthsAreClamped) {
  struct Case {
    uint64_t block, strong, headerBlock, headerStrong;
  };
  const std::string basis = Pattern(5000, 1);
  for (const Case& c : {Case{8, 32, 16, 16}, Case{4194304, 2, 1048576, 4}, Case{2048, 8, 2048, 8}}) {
    const std::string signature = Signature(basis, c.block, c.strong, 777);
    ASSERT_GE(signature.size(), 12u);
    EXPECT_EQ(static_cast<uint32_t>(RS_BLAKE2_SIG_MAGIC), BigEndian(signature, 0));
    EXPECT_EQ(c.headerBlock, BigEndian(signature, 4));
    EXPECT_EQ(c.headerStrong, BigEndian(signature, 8));
    const uint64_t blocks = (basis.size() + c.headerBlock - 1) / c.headerBlock;
    EXPECT_EQ(12 + blocks * (4 + c.headerStrong), signature.size());
  }
  // The expected size comes from the lengths as given.
  KChunkProcessorRsyncSignature generator(8, 32, 1024);
  EXPECT_EQ(128u * 36 + 12, generator.GetMinimumFreeOutput());
}

TEST(ChunkProcessorTest, DeltaOutputStartsAtItsSizeAndGrowsByTheMinimum) {
  KChunkProcessorLoadRsyncSignature loader;
  const std::string signature = Signature(Pattern(4096, 2), 1024, 8, 4096);
  EXPECT_TRUE(loader.ProcessSignatureData(signature.data(), signature.size()));
  KChunkProcessorLoadRsyncSignature::SignaturePtr loaded;
  ASSERT_TRUE(loader.ExtractHashtable(&loaded));
  ASSERT_TRUE(loaded);

  KChunkProcessorRsyncDelta delta(loaded, 100);
  EXPECT_EQ(100u, delta.GetOutputCapacity());
  // Each step first assures 16384 bytes free: the output grows to what it
  // holds plus 16384, not by the expected size.
  EXPECT_TRUE(delta.ProcessNewData(nullptr, 0));
  EXPECT_EQ(16384u + delta.GetOutputLength(), delta.GetOutputCapacity());
  const std::string data = Pattern(3000, 3);
  EXPECT_TRUE(delta.ProcessNewData(data.data(), data.size()));

  KUtilities::SharingResizableBuffer first, second;
  EXPECT_TRUE(delta.ExtractDelta(&first));
  EXPECT_TRUE(delta.ExtractDelta(&second));
  EXPECT_EQ(Bytes(first), Bytes(second));
  EXPECT_EQ(first.storage, second.storage);  // shared, not copied
  EXPECT_EQ(data, Patch(Pattern(4096, 2), Bytes(first)));
}

TEST(ChunkProcessorTest, RoundTripInPieces) {
  const std::string basis = Pattern(100000, 4);
  struct Case {
    const char* name;
    std::string newData;
    size_t piece;
  };
  std::string changed = basis;
  changed[50000] ^= 0x55;
  const std::vector<Case> cases = {
      {"identical", basis, 1},
      {"one byte changed", changed, 4093},
      {"insert at the start", "xyz" + basis, 65536},
      {"truncated", basis.substr(0, 33333), 1000},
      {"empty", "", 10},
  };
  const std::string signature = Signature(basis, 2048, 8, 333);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KChunkProcessorLoadRsyncSignature loader;
    ASSERT_TRUE(InPieces(signature, 7, [&](const char* d, uint64_t n) { return loader.ProcessSignatureData(d, n); }));
    KChunkProcessorLoadRsyncSignature::SignaturePtr loaded;
    ASSERT_TRUE(loader.ExtractHashtable(&loaded));
    KChunkProcessorRsyncDelta delta(loaded, 0);
    ASSERT_TRUE(InPieces(c.newData, c.piece, [&](const char* d, uint64_t n) { return delta.ProcessNewData(d, n); }));
    KUtilities::SharingResizableBuffer out;
    ASSERT_TRUE(delta.ExtractDelta(&out));
    EXPECT_EQ(c.newData, Patch(basis, Bytes(out)));
    if (c.newData == basis) {
      EXPECT_LT(out.length, 200u);
    }
  }
}

TEST(ChunkProcessorTest, IncompleteSignatureIsNotHandedOut) {
  const std::string signature = Signature(Pattern(10000, 5), 1024, 8, 10000);
  for (size_t cut : {size_t(0), size_t(2), size_t(12 + 5)}) {
    KChunkProcessorLoadRsyncSignature loader;
    loader.ProcessSignatureData(signature.data(), cut);
    KChunkProcessorLoadRsyncSignature::SignaturePtr loaded;
    EXPECT_FALSE(loader.ExtractHashtable(&loaded)) << cut;
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(loader.ExtractHashtable(&loaded));  // the outcome is remembered
  }
}

}  // namespace
