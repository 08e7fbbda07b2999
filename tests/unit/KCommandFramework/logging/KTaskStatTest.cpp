// Task statistics in the pairs of a command object, and the status names of
// sync runs.
#include <gtest/gtest.h>

#include <list>

#include "KCommandFramework/logging/KTaskStat.h"

namespace {

using Data = KCommandObject::DataMap;

TEST(TaskStat, PackWritesThreeKeysPerStatistic) {
  Data data = {{"relative_progress", "50"}};
  KTaskUtils::PackTaskStats({KTaskStat("Files", "12", kStatCount), KTaskStat("Size", "2048", kStatBytes)}, data);
  const Data expected = {{"11", "Files"}, {"12", "12"}, {"13", "0"}, {"21", "Size"},
                         {"22", "2048"},  {"23", "3"},  {"relative_progress", "50"}};
  EXPECT_EQ(data, expected);
}

TEST(TaskStat, RoundTripKeepsOrderBeyondTenStatistics) {
  std::list<KTaskStat> stats;
  for (int i = 1; i <= 12; ++i)
    stats.emplace_back("s" + std::to_string(i), std::to_string(i * 100), static_cast<KTaskStatType>(i % 10));
  Data data;
  KTaskUtils::PackTaskStats(stats, data);
  EXPECT_EQ(data.count("101"), 1u);
  EXPECT_EQ(data.find("121")->second, "s12");
  std::list<KTaskStat> back;
  KTaskUtils::UnpackTaskStats(data, back);
  EXPECT_EQ(back, stats);
}

TEST(TaskStat, UnpackCases) {
  const struct {
    const char* what;
    Data data;
    std::list<KTaskStat> expected;
  } cases[] = {
      {"order by number, defaults for missing parts",
       {{"21", "b"}, {"11", "a"}, {"22", "2"}},
       {KTaskStat("a", "", kStatString), KTaskStat("b", "2", kStatString)}},
      {"type that is no number", {{"13", "x"}}, {KTaskStat("", "", kStatCount)}},
      {"gaps survive only as order",
       {{"11", "one"}, {"21", "two"}, {"51", "five"}},
       {KTaskStat("one", "", kStatString), KTaskStat("two", "", kStatString),
        KTaskStat("five", "", kStatString)}},
      {"foreign keys skipped",
       {{"relative_progress", "1"}, {"7", "seven"}, {"14", "four"}, {"10", "ten"}, {"session", "s"}},
       {}},
      {"later pair of a key wins", {{"11", "first"}, {"11", "second"}}, {KTaskStat("second", "", kStatString)}},
  };
  for (const auto& c : cases) {
    std::list<KTaskStat> stats = {KTaskStat("kept", "0", kStatCount)};
    KTaskUtils::UnpackTaskStats(c.data, stats);
    std::list<KTaskStat> expected = {KTaskStat("kept", "0", kStatCount)};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(stats, expected) << c.what;
  }
}

TEST(TaskStat, NameValuePairs) {
  Data data = {{"relative_progress", "5"}};
  KUIStatUtils::PackStats({{"Files", "12"}, {"Size", "2.00 KBytes"}}, data);
  const Data expected = {{"11", "Files"}, {"12", "12"}, {"21", "Size"}, {"22", "2.00 KBytes"}, {"relative_progress", "5"}};
  EXPECT_EQ(data, expected);
  data.emplace("13", "ignored");
  data.emplace("0", "zero");
  std::list<KUIStatUtils::Pair> back;
  KUIStatUtils::UnpackStats(data, back);
  const std::list<KUIStatUtils::Pair> pairs = {{"Files", "12"}, {"Size", "2.00 KBytes"}};
  EXPECT_EQ(back, pairs);
}

TEST(TaskStat, RunStatusNames) {
  EXPECT_EQ(KZadAzavStatus::_GetModeAsString("0"), "start");
  EXPECT_EQ(KZadAzavStatus::_GetModeAsString("2"), "complete");
  EXPECT_EQ(KZadAzavStatus::_GetModeAsString("3"), "pending");
  EXPECT_EQ(KZadAzavStatus::_GetModeAsString("7"), "");
  EXPECT_EQ(KZadAzavStatus::_GetModeAsString("-1"), "");
  EXPECT_EQ(KZadAzavStatus::_GetStatusAsString("1"), "error");
  EXPECT_EQ(KZadAzavStatus::_GetStatusAsString("2"), "canceled");
  EXPECT_EQ(KZadAzavStatus::_GetStatusAsString("3"), "");
  EXPECT_EQ(KZadAzavStatus::_GetTypeEnumValueAsString("restore"), "1");
  EXPECT_EQ(KZadAzavStatus::_GetTypeEnumValueAsString("sync"), "0");
  EXPECT_EQ(KZadAzavStatus::_GetTypeEnumValueAsString("Sync"), "0");
}

}  // namespace
