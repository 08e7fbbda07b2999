// The firmware test: only a directory (links followed) counts; files, links
// to files, dangling links and missing paths do not.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ZarazOvevOridari/disk/KDiskUtilities.h"
#include "support/ScratchDir.h"

namespace {

TEST(DiskUtilities, OnlyADirectoryCounts) {
  testsupport::ScratchDir dir("efi");
  dir.MakeDir("efi");
  dir.Write("file", "x");
  ASSERT_EQ(::symlink((dir / "efi").c_str(), (dir / "to-dir").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "to-file").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
  struct Case {
    const char* name;
    bool directory;
  } cases[] = {{"efi", true},   {"to-dir", true},    {"file", false},
               {"to-file", false}, {"dangling", false}, {"missing", false}};
  for (const Case& c : cases) EXPECT_EQ(KDiskUtilities::_IsDirectory(dir / c.name), c.directory) << c.name;
  EXPECT_EQ(KDiskUtilities::SystemIsEfi(), KDiskUtilities::_IsDirectory("/sys/firmware/efi"));
}

}  // namespace
