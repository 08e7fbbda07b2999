// The file digest: SHA-0 block updates between SHA-1 set-up and finish.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "KManifest/recordstore/KRecordStoreDigest.h"
#include "platform/text/KTextUtilities.h"
#include "support/Files.h"

using KRecordStore::FileDigest;

namespace {

// Plain SHA-0: every block, the padding included, through the SHA-0 function.
std::string Sha0(const std::string& message) {
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string padded = message;
  padded.push_back('\x80');
  while (padded.size() % 64 != 56) padded.push_back('\0');
  const uint64_t bits = uint64_t(message.size()) * 8;
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<char>(bits >> (8 * i)));
  for (size_t off = 0; off < padded.size(); off += 64)
    FileDigest::_Compress(state, reinterpret_cast<const uint8_t*>(padded.data() + off), false);
  uint8_t out[20];
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(state[i] >> (24 - 8 * j));
  std::string hex;
  KUtilities::BufferToHexString(out, 20, hex);
  return hex;
}

std::string FileDigestOf(const std::string& message, size_t chunk) {
  FileDigest digest;
  for (size_t off = 0; off < message.size(); off += chunk)
    digest.Update(message.data() + off, std::min(chunk, message.size() - off));
  return digest.FinalHex();
}

}  // namespace

TEST(RecordStoreDigest, Sha0BlockFunctionMatchesPublishedVectors) {
  EXPECT_EQ(Sha0("abc"), "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880");
  EXPECT_EQ(Sha0("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "d2516ee1acfa5baf33dfc1c471e438449ef134c8");
}

TEST(RecordStoreDigest, EqualsSha1BelowOneBlockOnly) {
  for (size_t length : {0, 1, 55, 56, 63}) {
    const std::string message(length, 'x');
    EXPECT_EQ(FileDigestOf(message, 7), testsupport::Sha1Hex(message)) << length;
  }
  for (size_t length : {64, 100, 1000}) {
    const std::string message(length, 'x');
    EXPECT_NE(FileDigestOf(message, 7), testsupport::Sha1Hex(message)) << length;
  }
}

TEST(RecordStoreDigest, WorkedExampleAndChunking) {
  const std::string hashInput =
      "=header,_internal_type=header,_internal_version=1,_internal_record_crc=00000000"
      "=docs/report.txt,st_size=12,_internal_record_crc=00000000"
      "=trailer,_internal_file_sha1_hash=0000000000000000000000000000000000000000,"
      "_internal_type=trailer,_internal_record_crc=00000000";
  ASSERT_EQ(hashInput.size(), 263u);
  for (size_t chunk : {1, 3, 63, 64, 65, 263})
    EXPECT_EQ(FileDigestOf(hashInput, chunk), "221848c55d2376647e96d38224c44d4d093a2d0f") << chunk;
  EXPECT_NE(testsupport::Sha1Hex(hashInput), "221848c55d2376647e96d38224c44d4d093a2d0f");
}

TEST(RecordStoreDigest, ShaInstructionsMatchThePortableFunction) {
  if (!FileDigest::_HasShaInstructions()) GTEST_SKIP() << "no SHA instructions on this processor";
  std::mt19937 random(17);
  for (bool sha1 : {false, true}) {
    for (int round = 0; round < 200; ++round) {
      uint8_t block[64];
      for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
      uint32_t portable[5], hardware[5];
      for (int i = 0; i < 5; ++i) portable[i] = hardware[i] = static_cast<uint32_t>(random());
      FileDigest::_Compress(portable, block, sha1, true);
      FileDigest::_Compress(hardware, block, sha1, false);
      for (int i = 0; i < 5; ++i) ASSERT_EQ(portable[i], hardware[i]) << sha1 << " " << round << " " << i;
    }
  }
}

// Compression on the helper thread gives the same digest as on the caller's,
// for inputs that end inside the object's own buffer, at and around the
// helper's growing buffer sizes, and across many full buffers; fed in
// uneven pieces, in part as zero tails; and again after Init, mid-stream.
TEST(RecordStoreDigest, BackgroundCompressionGivesTheSameDigest) {
  std::mt19937 random(23);
  std::string message(5 * 1024 * 1024 + 77, '\0');
  for (char& c : message) c = static_cast<char>(random() % 8 ? 'a' + random() % 26 : '0');
  FileDigest background;
  background.SetBackground(true);
  for (size_t length : {size_t(0), size_t(100), size_t(4095), size_t(4096), size_t(65536 - 64),
                        size_t(65536), size_t(65536 + 1), size_t(3 * 65536), size_t(1 << 20),
                        message.size()}) {
    const std::string part = message.substr(0, length);
    // Half way through a different input, the object starts again.
    background.Update(message.data() + 7, length / 2);
    background.Init();
    size_t off = 0;
    while (off < part.size()) {
      const size_t take = std::min<size_t>(1 + random() % 300, part.size() - off);
      // Where the piece ends in '0's, feed them as a zero tail.
      size_t zeroes = 0;
      while (zeroes < take && part[off + take - 1 - zeroes] == '0') ++zeroes;
      background.UpdateZeroTail(part.data() + off, take - zeroes, zeroes);
      off += take;
    }
    EXPECT_EQ(background.FinalHex(), FileDigestOf(part, 4096)) << length;
    background.Init();
  }
  // An object given up with work in the helper's hands ends cleanly.
  FileDigest abandoned;
  abandoned.SetBackground(true);
  abandoned.Update(message);
}
