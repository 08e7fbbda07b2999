// Filed messages: the file of messages a process leaves when it cannot send them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dirs/KDirectories.h"
#include "platform/filed/KFiledMessages.h"
#include "support/ScratchDir.h"

namespace {

using namespace KUtilities;


// Filed messages: the file is truncated by the first message of the process,
// created 0600, and lines of concurrent writers stay whole.
TEST(FiledMessages, LinesAreWholeStampedAndPrivate) {
  testsupport::ScratchDir tmp("filed_test");
  const std::string dir = tmp / "private";
  SetPrivateDirectory("", dir);
  const std::string path = dir + "/filedmessages";
  ASSERT_TRUE(MakeDirectory(dir, 022, false));
  std::ofstream(path) << "left by an earlier run\n";
  // As at a program's start, whatever an earlier case filed.
  FiledMessages::_Close();

  FiledMessages::_Message("Send unknown exception", true);
  FiledMessages::_Message("plain", false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        FiledMessages::_Message("thread " + std::to_string(t) + " line " + std::to_string(i), false);
    });
  for (auto& thread : threads) thread.join();

  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 202u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(Send unknown exception @ \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")))
      << lines[0];
  EXPECT_EQ(lines[1], "plain");
  for (size_t i = 2; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(thread \d line \d+)"))) << lines[i];
}

}  // namespace
