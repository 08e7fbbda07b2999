// The package archive's tools: which entry names may be unpacked, programs
// run without a shell (found on the search path, their output and exit
// status, arguments with blanks and shell characters passed as they are),
// an archive listed and unpacked into a folder by the host's unzip, and a
// list too long to be kept whole, which is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZarazOvevOridari/upgrade/KPackageArchive.h"
#include "support/ScratchDir.h"
#include "unit/ZarazOvevOridari/upgrade/UpgradeTestSupport.h"

namespace {

TEST(PackageArchiveTest, EntryNamesThatStayInsideTheirFolder) {
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {
      {"TovriHarborSetup.mpkg/", true},
      {"TovriHarborSetup.mpkg/Contents/Info.plist", true},
      {"a..b/c", true},
      {"..a/b", true},
      {"./x", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\windows\\x", false},
      {"../x", false},
      {"..", false},
      {"a/../../x", false},
      {"a/..", false},
      {"a\\..\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kupgrade::SafeEntryName(c.name), c.safe) << "[" << c.name << "]";
}

TEST(PackageArchiveTest, ProgramsRunWithoutAShell) {
  std::string out;
  EXPECT_EQ(kupgrade::RunProgram({"printf", "%s|", "a b", "$HOME", "; rm -rf x", "`id`"}, &out), 0);
  EXPECT_EQ(out, "a b|$HOME|; rm -rf x|`id`|");
  EXPECT_EQ(kupgrade::RunProgram({"false"}, nullptr), 1);
  EXPECT_EQ(kupgrade::RunProgram({"sh", "-c", "exit 7"}, nullptr), 7);
  EXPECT_EQ(kupgrade::RunProgram({"no-such-program-anywhere"}, nullptr), -1);
  EXPECT_EQ(kupgrade::RunProgram({"/no/such/program"}, nullptr), -1);
  EXPECT_EQ(kupgrade::RunProgram({}, nullptr), -1);
  EXPECT_FALSE(kupgrade::FindOnPath("sh").empty());
  EXPECT_EQ(kupgrade::FindOnPath("sh")[0], '/');
}

TEST(PackageArchiveTest, AnArchiveIsListedAndUnpackedIntoItsFolder) {
  if (!upgradetest::HaveZip()) GTEST_SKIP() << "no zip/unzip";
  testsupport::ScratchDir dir("package_archive");
  ASSERT_NO_FATAL_FAILURE(upgradetest::MakePackage(dir));
  std::vector<std::string> names;
  ASSERT_TRUE(kupgrade::ListArchive(dir / "pkg.zip", names));
  EXPECT_EQ(names, (std::vector<std::string>{"TovriHarborSetup.mpkg/", "TovriHarborSetup.mpkg/payload"}));
  dir.MakeDir("out");
  EXPECT_TRUE(kupgrade::UnpackArchive(dir / "pkg.zip", dir / "out"));
  EXPECT_EQ(dir.Read("out/TovriHarborSetup.mpkg/payload"), "bytes");
  dir.Write("not.zip", "plain text");
  EXPECT_FALSE(kupgrade::ListArchive(dir / "not.zip", names));
}

TEST(PackageArchiveTest, AListThatFillsTheRoomIsRefused) {
  if (!upgradetest::HaveZip() || !upgradetest::HavePython()) GTEST_SKIP() << "no unzip or python3";
  testsupport::ScratchDir dir("package_archive");
  struct Case {
    int entries;  // 256 bytes of list each, then "../x"
    bool listed;
  };
  const Case cases[] = {{16000, true}, {17000, false}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.entries) + ".zip";
    ASSERT_NO_FATAL_FAILURE(upgradetest::MakeLongListedPackage(dir, name, c.entries));
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(kupgrade::ListArchive(dir / name, names), c.listed) << c.entries;
    if (c.listed) {
      ASSERT_EQ(names.size(), static_cast<size_t>(c.entries) + 1);
      EXPECT_EQ(names.back(), "../x");
    } else {
      EXPECT_TRUE(names.empty()) << "a cut list gives no names";
    }
  }
}

}  // namespace
