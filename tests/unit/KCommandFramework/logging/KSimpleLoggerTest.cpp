// The daily log file writer: file names and modes, the version line, day
// changes, the roll-off of old files, enabling, sizes and concurrent lines.
// The writer's clock is replaced, so dates are those of the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "platform/dirs/KDirectories.h"
#include "platform/filetree/KFileUtilities.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

time_t gNow = 0;
time_t FakeClock() { return gNow; }

time_t LocalTime(int year, int month, int day, int hour = 14, int minute = 7, int second = 9) {
  struct tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return mktime(&local);
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using testsupport::PathExists;

class SimpleLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory(KSimpleLogger::kProductName, mDir);
    mLogs = mDir + "/Logs";
    gNow = LocalTime(2015, 3, 5);
    KSimpleLogger::_SetClockForTesting(FakeClock);
  }
  void TearDown() override {
    KSimpleLogger::_SetClockForTesting(nullptr);
  }
  std::string File(const std::string& name) const { return mLogs + "/" + name; }
  std::string VersionLine() const {
    return std::to_string(static_cast<long long>(gNow)) + "\t-1\t" + KConfigManager::kClientVersion;
  }

  testsupport::ScratchDir mScratch{"simplelogger"};
  std::string mDir = mScratch.Path();
  std::string mLogs;
};

TEST_F(SimpleLogger, NewFileHasTheVersionLineAndPrivateModes) {
  KSimpleLogger logger("Logs", "raw", 7, true);
  const std::string path = File("raw-2015-03-05.log");
  EXPECT_EQ(logger.GetPath(), path);
  std::string dir;
  logger.GetLogDir(dir);
  EXPECT_EQ(dir, mLogs);
  logger.Log("plain", false);
  logger.Log("stamped", true);
  const std::vector<std::string> expected = {VersionLine(), "plain", "03/05/2015 14:07:09 stamped"};
  EXPECT_EQ(Lines(path), expected);

  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(mLogs.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(SimpleLogger, TodaysFileIsReusedWithoutAVersionLine) {
  { KSimpleLogger("Logs", "raw", 7, true).Log("first run", false); }
  // Left wider by someone else: narrowed again.
  chmod(File("raw-2015-03-05.log").c_str(), 0644);
  gNow += 60;
  KSimpleLogger logger("Logs", "raw", 7, true);
  logger.Log("second run", false);
  const std::vector<std::string> lines = Lines(File("raw-2015-03-05.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "first run");
  EXPECT_EQ(lines[2], "second run");
  struct stat info;
  ASSERT_EQ(stat(File("raw-2015-03-05.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(SimpleLogger, EachDayHasItsFile) {
  KSimpleLogger logger("Logs", "raw", 400, true);
  logger.Log("march 5", false);
  gNow = LocalTime(2015, 3, 6, 0, 0, 1);
  logger.Log("march 6", false);
  // A whole month without lines: the same day of the month is another file.
  gNow = LocalTime(2015, 4, 6);
  logger.Log("april 6", false);
  EXPECT_EQ(Lines(File("raw-2015-03-05.log")).back(), "march 5");
  const std::vector<std::string> march6 = Lines(File("raw-2015-03-06.log"));
  ASSERT_EQ(march6.size(), 2u);
  EXPECT_EQ(march6[0], std::to_string(static_cast<long long>(LocalTime(2015, 3, 6, 0, 0, 1))) + "\t-1\t" +
                           KConfigManager::kClientVersion);
  EXPECT_EQ(march6[1], "march 6");
  const std::vector<std::string> april6 = Lines(File("raw-2015-04-06.log"));
  ASSERT_EQ(april6.size(), 2u);
  EXPECT_EQ(april6[1], "april 6");
}

// Lines of one second go to the file of that second's date, also when the
// clock comes back to a second already seen after another day's line.
TEST_F(SimpleLogger, LinesOfOneSecondFollowTheirDate) {
  KSimpleLogger logger("Logs", "raw", 400, true);
  const time_t lastSecond = LocalTime(2015, 3, 5, 23, 59, 59);
  const struct {
    time_t when;
    const char* line;
  } steps[] = {
      {lastSecond, "a"},
      {lastSecond, "b"},
      {lastSecond + 1, "c"},
      {lastSecond, "d"},
      {lastSecond, "e"},
      {lastSecond + 1, "f"},
  };
  for (const auto& step : steps) {
    gNow = step.when;
    logger.Log(step.line, false);
  }
  const std::vector<std::string> march5 = Lines(File("raw-2015-03-05.log"));
  const std::vector<std::string> march6 = Lines(File("raw-2015-03-06.log"));
  EXPECT_EQ(std::vector<std::string>(march5.end() - 4, march5.end()),
            (std::vector<std::string>{"a", "b", "d", "e"}));
  ASSERT_EQ(march6.size(), 3u);  // the version line, then its lines
  EXPECT_EQ(std::vector<std::string>(march6.begin() + 1, march6.end()), (std::vector<std::string>{"c", "f"}));
}

// Old files are removed when the first file of a day is opened.
TEST_F(SimpleLogger, RollOff) {
  const struct {
    int rolloff;
    std::set<std::string> removed;
  } cases[] = {
      {7, {"raw-2015-03-02.log", "raw-2015-1-2.txt", "raw- 2014-12-31.log"}},
      {0, {"raw-2015-03-02.log", "raw-2015-1-2.txt", "raw- 2014-12-31.log", "raw-2015-03-03.log",
           "raw-2015-03-09.log"}},
      {-3, {"raw-2015-03-02.log", "raw-2015-1-2.txt", "raw- 2014-12-31.log", "raw-2015-03-03.log"}},
  };
  const std::set<std::string> present = {
      "raw-2015-03-02.log",  // 8 days old
      "raw-2015-03-03.log",  // 7 days old
      "raw-2015-03-09.log",  // 1 day old
      "raw-2015-03-20.log",  // in the future
      "raw-2015-1-2.txt",    // what follows the day is not looked at
      "raw- 2014-12-31.log", // blanks before a number are allowed
      "raw-2015-02-30.log",  // no such date
      "raw-1300-01-01.log",  // year out of range
      "rawx-2015-01-01.log", "sync-2015-01-01.log", "raw-2015-01.log", "raw.log",
  };
  for (const auto& c : cases) {
    KFileUtilities::RecursiveDeleteDirectory(mLogs);
    KUtilities::MakeDirectory(mLogs, 077, false);
    for (const std::string& name : present) std::ofstream(File(name)) << "x\n";
    gNow = LocalTime(2015, 3, 10);
    KSimpleLogger logger("Logs", "raw", c.rolloff, true);
    for (const std::string& name : present)
      EXPECT_EQ(PathExists(File(name)), c.removed.count(name) == 0) << "roll-off " << c.rolloff << ": " << name;
    EXPECT_TRUE(PathExists(File("raw-2015-03-10.log")));
  }
}

TEST_F(SimpleLogger, DisabledWriterCreatesTheFileButWritesNoLines) {
  KSimpleLogger logger("Logs", "raw", 7, false);
  const std::string path = File("raw-2015-03-05.log");
  logger.Log("hidden", false);
  EXPECT_EQ(Lines(path), std::vector<std::string>{VersionLine()});
  EXPECT_FALSE(logger.Enabled());
  logger.Enable(true);
  logger.Log("shown", false);
  EXPECT_EQ(Lines(path).back(), "shown");
  logger.SetRolloffDays(3);
  EXPECT_EQ(logger.GetRolloffDays(), 3);
}

TEST_F(SimpleLogger, FileSize) {
  KSimpleLogger logger("Logs", "raw", 7, true);
  logger.Log("12345", false);
  struct stat info;
  ASSERT_EQ(stat(logger.GetPath().c_str(), &info), 0);
  EXPECT_EQ(logger.GetLogFileSize(), static_cast<int64_t>(info.st_size));

  unlink(logger.GetPath().c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(logger.GetLogFileSize(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Log error: " + logger.GetPath() + ": No such file or directory");
}

TEST_F(SimpleLogger, UnwritableDirectoryIsSilent) {
  std::ofstream(mDir + "/file") << "x";
  KUtilities::SetPrivateDirectory(KSimpleLogger::kProductName, mDir + "/file");
  KSimpleLogger logger("Logs", "raw", 7, true);
  logger.Log("nowhere", false);
  EXPECT_EQ(logger.GetPath(), "");
  EXPECT_EQ(logger.GetLogFileSize(), 0);
}

TEST_F(SimpleLogger, LinesOfThreadsNeverInterleave) {
  KSimpleLogger logger("Logs", "raw", 7, true);
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) logger.Log("t" + std::to_string(t) + " " + payload, i % 2 == 0);
    });
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = Lines(logger.GetPath());
  ASSERT_EQ(lines.size(), 1u + 8 * 200);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t start = line[0] == 't' ? 0 : std::string("03/05/2015 14:07:09 ").size();
    ASSERT_EQ(line.size(), start + 3 + payload.size()) << line;
    EXPECT_EQ(line.substr(start + 3), payload);
  }
}

}  // namespace
