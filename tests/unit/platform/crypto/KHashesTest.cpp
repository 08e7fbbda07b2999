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
#include "platform/crypto/KRandomness.h"
#include "platform/crypto/KScramble.h"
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

TEST(Randomness, SeededGeneratorIsMT19937) {
  for (int seed : {42, -1, 0}) {
    KUtilities::Randomness::Seed(seed);
    std::mt19937 reference(static_cast<uint32_t>(seed));
    std::vector<uint32_t> first;
    for (int i = 0; i < 1000; ++i) {
      first.push_back(KUtilities::Randomness::PseudoRandom());
      ASSERT_EQ(first.back(), reference()) << "seed " << seed << " draw " << i;
    }
    KUtilities::Randomness::Seed(seed);
    for (uint32_t expected : first) ASSERT_EQ(KUtilities::Randomness::PseudoRandom(), expected);
  }
}

TEST(Randomness, ThreadsShareOneSequence) {
  KUtilities::Randomness::Seed(7);
  const int kThreads = 4, kDraws = 20000;
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(KUtilities::Randomness::PseudoRandom());
    });
  for (auto& t : threads) t.join();
  std::vector<uint32_t> all, expected;
  for (auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  std::mt19937 reference(7);
  for (int i = 0; i < kThreads * kDraws; ++i) expected.push_back(reference());
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

TEST(Randomness, DeviceGivesVaryingNumbers) {
  std::vector<uint32_t> values;
  for (int i = 0; i < 8; ++i) values.push_back(KUtilities::Randomness::MoreRandom());
  std::sort(values.begin(), values.end());
  EXPECT_GT(std::unique(values.begin(), values.end()) - values.begin(), 1);
}

TEST(Scramble, RoundTripsEveryText) {
  std::string everyByte;
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  for (const std::string& text : {std::string(), std::string("p"), std::string("correct horse battery staple"),
                                  everyByte, std::string(5000, '~')}) {
    std::string scrambled, back;
    KUtilities::Obfuscate(text, scrambled);
    EXPECT_EQ(scrambled.size(), text.size());
    KUtilities::Clarify(scrambled, back);
    EXPECT_EQ(back, text);
    std::string again;
    KUtilities::Obfuscate(text, again);
    EXPECT_EQ(again, scrambled);
  }
}

TEST(Scramble, HidesPrintableTextAndKeepsOtherBytes) {
  std::string scrambled;
  KUtilities::Obfuscate("hunter2 \xc3\xa9\n", scrambled);
  EXPECT_EQ(scrambled.find("hunter"), std::string::npos);
  EXPECT_EQ(scrambled.substr(7), " \xc3\xa9\n");
  for (char c : scrambled.substr(0, 7)) EXPECT_TRUE(c >= '!' && c <= '~');
  // Stored values depend on the exact scramble.
  KUtilities::Obfuscate("secret", scrambled);
  EXPECT_EQ(scrambled, ",Nhl1'");
}

}  // namespace
