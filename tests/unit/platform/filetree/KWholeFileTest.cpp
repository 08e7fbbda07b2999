// Whole files: the durable replacement (the new content and its exact mode,
// a failing write or rename leaving the old file whole and no temporary, a
// link at the path replaced rather than followed) and the capped read (the
// cap refused clearly, missing files, folders and FIFOs, files that tell no
// size).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/filetree/KWholeFile.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

using KUtilities::KReadOutcome;
using testsupport::DirectoryNames;
using testsupport::FileMode;
using testsupport::ReadFile;

TEST(ReplaceFile, WritesTheContentWithExactlyTheModeGiven) {
  testsupport::ScratchDir dir("wholefile");
  for (mode_t mode : {0600, 0644, 0666, 0400}) {
    const std::string path = dir / ("f" + std::to_string(mode));
    ASSERT_EQ(KUtilities::ReplaceFile(path, "first", 0600), 0);
    ASSERT_EQ(KUtilities::ReplaceFile(path, "second\n", mode), 0);
    EXPECT_EQ(ReadFile(path), "second\n");
    EXPECT_EQ(FileMode(path), static_cast<int>(mode)) << std::oct << mode;  // the umask narrows nothing
  }
  EXPECT_EQ(KUtilities::ReplaceFile(dir / "empty", "", 0600), 0);
  EXPECT_EQ(ReadFile(dir / "empty"), "");
  EXPECT_EQ(DirectoryNames(dir.Path()).size(), 5u) << "a temporary was left";
}

TEST(ReplaceFile, AFailureLeavesTheOldFileWholeAndNoTemporary) {
  testsupport::ScratchDir dir("wholefile");
  const std::string path = dir.Write("group.yaml", "old: content\n", 0600);

  // The writer fails half way through.
  const int failed = KUtilities::ReplaceFileWith(path, 0600, [](int fd) {
    EXPECT_EQ(::write(fd, "new: ha", 7), 7);
    return EIO;
  });
  EXPECT_EQ(failed, EIO);
  EXPECT_EQ(ReadFile(path), "old: content\n");
  EXPECT_EQ(FileMode(path), 0600);
  EXPECT_EQ(DirectoryNames(dir.Path()), std::set<std::string>{"group.yaml"});

  // The rename fails: a non-empty folder stands at the path.
  ASSERT_EQ(mkdir((dir / "busy").c_str(), 0700), 0);
  dir.Write("busy/inside", "x");
  EXPECT_NE(KUtilities::ReplaceFile(dir / "busy", "new", 0600), 0);
  EXPECT_EQ(ReadFile(dir / "busy/inside"), "x");
  EXPECT_EQ(DirectoryNames(dir.Path()), (std::set<std::string>{"busy", "group.yaml"}));

  // No folder to write beside.
  EXPECT_EQ(KUtilities::ReplaceFile(dir / "nowhere/file", "new", 0600), ENOENT);
}

TEST(ReplaceFile, ALinkAtThePathIsReplacedNotFollowed) {
  testsupport::ScratchDir dir("wholefile");
  const std::string target = dir.Write("elsewhere", "not mine\n", 0644);
  ASSERT_EQ(symlink(target.c_str(), (dir / "group.yaml").c_str()), 0);
  ASSERT_EQ(KUtilities::ReplaceFile(dir / "group.yaml", "mine\n", 0600), 0);
  EXPECT_FALSE(testsupport::IsSymlink(dir / "group.yaml"));
  EXPECT_EQ(ReadFile(dir / "group.yaml"), "mine\n");
  EXPECT_EQ(ReadFile(target), "not mine\n");
}

TEST(ReadWholeFile, ReadsUpToTheCapAndRefusesWhatItCannotRead) {
  testsupport::ScratchDir dir("wholefile");
  dir.Write("ten", "0123456789");
  dir.Write("empty", "");
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // opening must not wait for a writer
  struct Case {
    const char* name;
    size_t cap;
    KReadOutcome outcome;
    const char* text;       // after the read (kept as it was on a failure)
    const char* describe;   // Describe(cap)
  } cases[] = {
      {"ten", 100, KReadOutcome::kRead, "0123456789", ""},
      {"ten", 10, KReadOutcome::kRead, "0123456789", ""},
      {"ten", 9, KReadOutcome::kTooLarge, "before", "larger than 9 bytes"},
      {"empty", 0, KReadOutcome::kRead, "", ""},
      {"missing", 100, KReadOutcome::kMissing, "before", "No such file or directory"},
      {"ten/below", 100, KReadOutcome::kMissing, "before", "Not a directory"},
      {"folder", 100, KReadOutcome::kNotRegular, "before", "not a regular file"},
      {"fifo", 100, KReadOutcome::kNotRegular, "before", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "before";
    const KUtilities::KReadResult result = KUtilities::ReadWholeFile(dir / c.name, c.cap, text);
    EXPECT_EQ(result.outcome, c.outcome) << c.name << " cap " << c.cap;
    EXPECT_EQ(static_cast<bool>(result), c.outcome == KReadOutcome::kRead) << c.name;
    EXPECT_EQ(text, c.text) << c.name << " cap " << c.cap;
    EXPECT_EQ(result.Describe(c.cap), c.describe) << c.name << " cap " << c.cap;
  }
}

TEST(ReadWholeFile, FollowsALinkOnlyWhenAsked) {
  testsupport::ScratchDir dir("wholefile");
  const std::string target = dir.Write("key.pem", "key");
  ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
  std::string text;
  EXPECT_TRUE(KUtilities::ReadWholeFile(dir / "link", 100, text));
  EXPECT_EQ(text, "key");
  const KUtilities::KReadResult refused = KUtilities::ReadWholeFile(dir / "link", 100, text, nullptr, false);
  EXPECT_EQ(refused.outcome, KReadOutcome::kFailed);
  EXPECT_EQ(refused.error, ELOOP);
}

TEST(ReadWholeFile, ReadsFilesThatTellNoSizeToTheirEnd) {
  std::string text;
  struct stat info;
  ASSERT_TRUE(KUtilities::ReadWholeFile("/proc/self/stat", 65536, text, &info));
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(text.substr(0, std::to_string(getpid()).size() + 1), std::to_string(getpid()) + " ");
  // The cap holds where the size could not be checked first.
  EXPECT_EQ(KUtilities::ReadWholeFile("/proc/self/stat", 3, text).outcome, KReadOutcome::kTooLarge);
}

}  // namespace
