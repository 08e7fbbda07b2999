// The reason texts that session operations pass on: the text of each chain
// of calls, made once and shared, the per-depth buffers past the bound on
// shared texts, and both under concurrent workers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zadazav/utils/KSyncPassedReason.h"

namespace {

using std::string;

// Passes a reason down `depth` calls, each adding its trace entry, and
// returns what the innermost call received.
string Chain(bool on, const string& reason, int depth) {
  static const char* const kTraces[] = {"a.cpp:1 A, ", "b.cpp:2 B, ", "c.cpp:3 C, "};
  if (depth == 0) return reason;
  const KSyncPassedReason passed(on, reason, kTraces[depth % 3]);
  return Chain(on, passed, depth - 1);
}

string Expected(const string& reason, int depth) {
  static const char* const kTraces[] = {"a.cpp:1 A, ", "b.cpp:2 B, ", "c.cpp:3 C, "};
  string text = reason;
  for (int d = depth; d > 0; --d) text += kTraces[d % 3];
  return text;
}

TEST(PassedReason, TextsAlongAChainOfCalls) {
  struct Case {
    const char* name;
    bool on;
    string reason;
    int depth;
    string expected;
  };
  const std::vector<Case> cases = {
      {"notes off", false, "walk, ", 5, ""},
      {"one call", true, "walk, ", 1, Expected("walk, ", 1)},
      {"a deep chain", true, "walk, ", 12, Expected("walk, ", 12)},
      {"deeper than the pooled depths", true, "walk, ", 70, Expected("walk, ", 70)},
      {"an empty start", true, "", 4, Expected("", 4)},
  };
  for (const Case& c : cases) {
    // twice: the second pass finds the texts the first one made
    EXPECT_EQ(Chain(c.on, c.reason, c.depth), c.expected) << c.name;
    EXPECT_EQ(Chain(c.on, c.reason, c.depth), c.expected) << c.name << ", again";
  }
}

TEST(PassedReason, EqualTextsShareOneInternedText) {
  const string a = "x.cpp:9 X, ", b = string("x.cpp:9") + " X, ", c = "y.cpp:9 Y, ";
  const string* first = KSyncPassedReason::_Interned(a);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, a);
  EXPECT_EQ(KSyncPassedReason::_Interned(b), first);
  EXPECT_EQ(KSyncPassedReason::_Interned(*first), first);
  EXPECT_NE(KSyncPassedReason::_Interned(c), first);
  const KSyncPassedReason passed(true, a, "z.cpp:1 Z, ");
  EXPECT_EQ(KSyncPassedReason::_Interned(passed.Get()), &passed.Get()) << "a passed reason is itself interned";
}

TEST(PassedReason, PastTheBoundOnSharedTextsEveryTextIsStillRight) {
  // Reasons that carry numbers make a new text each: past the bound they
  // are built per call, and stay right at every depth.
  for (int i = 0; i < 20000; ++i) {
    const string reason = "item " + std::to_string(i) + ", ";
    ASSERT_EQ(Chain(true, reason, 3), Expected(reason, 3)) << i;
  }
  EXPECT_EQ(KSyncPassedReason::_Interned("never seen before"), nullptr);
  EXPECT_EQ(Chain(true, "walk, ", 60), Expected("walk, ", 60));
}

TEST(PassedReason, ConcurrentWorkersEachSeeTheirOwnTexts) {
  std::vector<std::thread> workers;
  std::vector<int> wrong(8, 0);
  for (size_t t = 0; t < wrong.size(); ++t)
    workers.emplace_back([t, &wrong] {
      for (int i = 0; i < 2000; ++i) {
        const string reason = "worker " + std::to_string(t % 3) + ", ";
        const int depth = 1 + (i + static_cast<int>(t)) % 9;
        if (Chain(true, reason, depth) != Expected(reason, depth)) ++wrong[t];
      }
    });
  for (std::thread& worker : workers) worker.join();
  for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "worker " << t;
}

}  // namespace
