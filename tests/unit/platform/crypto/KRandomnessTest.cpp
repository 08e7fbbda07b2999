// Randomness: the seeded generator, one sequence shared by threads, the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/crypto/KRandomness.h"

namespace {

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

}  // namespace
