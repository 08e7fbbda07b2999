// Digests: SHA-1 of files, MD5 in hex and base64.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/KHashes.h"
#include "support/ScratchDir.h"

namespace {

class HashFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) { return mScratch.Write(name, content); }
  testsupport::ScratchDir mScratch{"hashfiletest"};
  std::string mDir = mScratch.Path();
};

TEST_F(HashFileTest, KnownDigests) {
  std::string out;
  ASSERT_TRUE(KUtilities::HashFile(Write("abc", "abc"), out));
  EXPECT_EQ(out, "a9993e364706816aba3e25717850c26c9cd0d89d");
  // FIPS 180 test vector: one million "a".
  ASSERT_TRUE(KUtilities::HashFile(Write("million", std::string(1000000, 'a')), out));
  EXPECT_EQ(out, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_F(HashFileTest, FailuresLeaveOutputEmpty) {
  std::string out = "stale";
  EXPECT_FALSE(KUtilities::HashFile(mDir + "/missing", out));
  EXPECT_EQ(out, "");
  out = "stale";
  EXPECT_FALSE(KUtilities::HashFile(Write("empty", ""), out));
  EXPECT_EQ(out, "");
  out = "stale";
  EXPECT_FALSE(KUtilities::HashFile(mDir, out));
  EXPECT_EQ(out, "");
}

TEST(Digests, SHA1OfBytes) {
  const std::vector<std::pair<std::string, std::string>> known = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string("abc\0def", 7), "487b1975d97215516d7267dff3557c0676956056"},
  };
  for (const auto& c : known) {
    std::string out = "stale";
    KUtilities::ToSHA1(c.first.data(), c.first.size(), out);
    EXPECT_EQ(out, c.second) << c.first;
  }
  // The raw digest, one text after another on the same thread's context and
  // on threads of their own.
  const auto hex = [](const std::string& text) {
    unsigned char digest[KUtilities::kSha1Size] = {};
    if (!KUtilities::Sha1Digest(text.data(), text.size(), digest)) return std::string("failed");
    std::string out;
    for (unsigned char b : digest) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
    return out;
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& c : known) EXPECT_EQ(hex(c.first), c.second) << c.first;
  std::vector<std::string> seen(known.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < known.size(); ++i) threads.emplace_back([&, i] { seen[i] = hex(known[i].first); });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < known.size(); ++i) EXPECT_EQ(seen[i], known[i].second) << known[i].first;
}

TEST(Digests, MD5HexAndBase64) {
  const std::vector<std::pair<std::string, std::string>> rfc1321 = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const auto& c : rfc1321) {
    std::string out;
    KUtilities::ToMD5(c.first, out);
    EXPECT_EQ(out, c.second) << c.first;
  }
  std::string out;
  KUtilities::HashString("", out);
  EXPECT_EQ(out, "1B2M2Y8AsgTpgAmY7PhCfg");
  KUtilities::HashString("abc", out);
  EXPECT_EQ(out, "kAFQmDzST7DWlj99KOF/cg");
  for (const std::string& text : {std::string("x"), std::string("a longer text \xc3\xa9"), std::string(1000, '\0')}) {
    KUtilities::HashString(text, out);
    EXPECT_EQ(out.size(), 22u);
    EXPECT_EQ(out.find_first_of("=\n"), std::string::npos);
  }
}

}  // namespace
