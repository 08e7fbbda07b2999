// Regular-expression lists: whole-text matching, order, bad patterns and
// expressions that the library refuses to evaluate.
#include <gtest/gtest.h>

#include <thread>

#include "platform/regex/KRegexList.h"

namespace {

const unsigned kIgnoreCase = 1u << 20;

TEST(RegexList, GlobListsIgnoreCaseWithTheLibrarysBit) {
  EXPECT_EQ(static_cast<unsigned>(boost::regex::icase), kIgnoreCase);
}

TEST(RegexList, EmptyListMatchesNothing) {
  KRegexList list;
  EXPECT_TRUE(list.GetEmpty());
  std::string pattern = "stale", errors = "stale";
  EXPECT_FALSE(list.Match("anything", &pattern, &errors));
  EXPECT_EQ(pattern, "");
  EXPECT_EQ(errors, "");
}

TEST(RegexList, WholeTextMatchTable) {
  KRegexList list;
  ASSERT_TRUE(list.Add("a", 0));
  ASSERT_TRUE(list.Add(".*\\.tmp", kIgnoreCase));
  struct Case { const char* text; bool matched; const char* pattern; } cases[] = {
      {"a", true, "a"},
      {"ab", false, ""},            // never a search
      {"ba", false, ""},
      {"A", false, ""},             // first expression is case-sensitive
      {"x/y.TMP", true, ".*\\.tmp"},
      {"x.tmp.bak", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string pattern = "stale";
    EXPECT_EQ(list.Match(c.text, &pattern), c.matched) << c.text;
    EXPECT_EQ(pattern, c.pattern) << c.text;
    EXPECT_EQ(list.Match(c.text), c.matched) << c.text;
  }
}

TEST(RegexList, FirstAddedWins) {
  KRegexList list;
  list.Add("[a-z]+", 0);
  list.Add("abc", 0);
  std::string pattern;
  EXPECT_TRUE(list.Match("abc", &pattern));
  EXPECT_EQ(pattern, "[a-z]+");
}

TEST(RegexList, BadPatternsAreRejectedAndLeaveTheListAsItWas) {
  KRegexList list;
  EXPECT_FALSE(list.Add("(", 0));
  EXPECT_FALSE(list.Add("[z-a]", 0));
  EXPECT_TRUE(list.GetEmpty());
  KRegexList fromConstructor("(", 0);
  EXPECT_TRUE(fromConstructor.GetEmpty());
  KRegexList good("x+", 0);
  EXPECT_FALSE(good.GetEmpty());
  EXPECT_FALSE(good.Add("a**(", 0));
  std::string pattern;
  EXPECT_TRUE(good.Match("xxx", &pattern));
  EXPECT_EQ(pattern, "x+");
}

TEST(RegexList, ExpressionsTooComplexForATextAreSkippedAndNamed) {
  KRegexList list;
  ASSERT_TRUE(list.Add("(a*)*b", 0));
  ASSERT_TRUE(list.Add("(a+a+)+c", 0));
  ASSERT_TRUE(list.Add("a+", 0));
  const std::string text(40, 'a');
  std::string pattern, errors = "stale";
  EXPECT_TRUE(list.Match(text, &pattern, &errors));
  EXPECT_EQ(pattern, "a+");
  EXPECT_EQ(errors, "(a*)*b, (a+a+)+c");

  KRegexList failing;
  failing.Add("(a*)*b", 0);
  EXPECT_FALSE(failing.Match(text, &pattern, &errors));
  EXPECT_EQ(pattern, "");
  EXPECT_EQ(errors, "(a*)*b");
  EXPECT_FALSE(failing.Match(text));  // no error text asked for: still no throw
  EXPECT_TRUE(failing.Match("aab", &pattern, &errors));  // evaluable texts still match
  EXPECT_EQ(pattern, "(a*)*b");
  EXPECT_EQ(errors, "");
}

TEST(RegexList, ConcurrentMatchersShareOneList) {
  KRegexList list;
  for (int i = 0; i < 20; ++i) list.Add("dir" + std::to_string(i) + "/.*", kIgnoreCase);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, &wrong, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string pattern;
        int n = (i + t) % 25;
        bool matched = list.Match("DIR" + std::to_string(n) + "/file", &pattern);
        if (matched != (n < 20) || (matched && pattern != "dir" + std::to_string(n) + "/.*")) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
