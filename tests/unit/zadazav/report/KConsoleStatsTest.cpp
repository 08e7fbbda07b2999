// The console statistics: the labelled lines of a report with named keys,
// the sections of a packed progress report, and what Process prints.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/logging/KTaskStat.h"
#include "zadazav/report/KConsoleStats.h"

namespace {

KCommandObject Report(const std::vector<std::pair<std::string, std::string>>& pairs) {
  KCommandObject command("status_report");
  for (const auto& p : pairs) command.mData.emplace(p.first, p.second);
  return command;
}

TEST(ConsoleStats, NamedKeys) {
  const struct {
    std::vector<std::pair<std::string, std::string>> data;
    const char* block;
  } cases[] = {
      {{{"processed_files", "12"}, {"sync_run_status", "1"}}, "Run status: progress\nFiles processed: 12\n\n"},
      {{{"sync_run_status", "7"}}, "Run status: \n\n"},
      {{{"synced_bytes", "1"}, {"synced_bytes", "2"}}, "Bytes synced: 1\n\n"},  // the first value only
      {{{"sync_rate", "9"}, {"sync_start_ts", "100"}, {"sync_errors_dirs", "0"}, {"11", "Files"}},
       "Start time: 100\nDirectory errors: 0\nSync rate: 9\n\n"},
      {{{"unrelated", "x"}}, "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.block, KConsoleStats::_Format(Report(c.data)));
}

TEST(ConsoleStats, PackedSections) {
  const std::list<KTaskStat> stats = {
      {"relative_progress", "15", kStatCount}, {"task_session", "S-1", kStatString},
      {"title", "Processed", kStatString},     {"Files", "12", kStatCount},
      {"Bytes processed", "1500", kStatBytes},  {"title", "Subfile", kStatString},
      {"Efficiency", "93", kStatPercentage},   {"title", "Errors", kStatString},
  };
  KCommandObject command("status_report");
  KTaskUtils::PackTaskStats(stats, command.mData);
  EXPECT_EQ("Processed:\n  Files: 12\n  Bytes processed: 1,500 Bytes\nSubfile:\n  Efficiency: 93%\nErrors:\n\n",
            KConsoleStats::_Format(command));
}

TEST(ConsoleStats, ProcessPrintsTheBlockAndKeepsIt) {
  KConsoleStats module;
  EXPECT_EQ(std::list<std::string>{"status_report"}, module.GetCommandTypes());
  const KCommandObject command = Report({{"write_rate", "5"}});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(module.Process(command));
  EXPECT_EQ("Write rate: 5\n\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ("Write rate: 5\n\n", module.GetLastText());
  module.Init();
  EXPECT_EQ("", module.GetLastText());
}

}  // namespace
