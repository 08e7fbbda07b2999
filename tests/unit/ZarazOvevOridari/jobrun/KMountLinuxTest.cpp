// The mount layer and the job's record of mapped drives: the already-mounted
// test against /proc/self/mountinfo, operands refused before any program
// runs, a share's user and password taken out of its URL into the
// credentials file (never onto the program's command line), program
// failures, use counts deciding which drive is unmounted when (a recording
// unmount program), and the mapping of a share's values onto the drive
// where the run mounted the share; credentials files that a killed process
// left are removed, those a running mount holds kept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/jobrun/KMountLinux.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"
#include "platform/dirs/KDirectories.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mLog = mDir / "calls";
    // One line of arguments a call, and the lines of a credentials file the
    // call names ("-o credentials=FILE") joined by ";".
    mScript = mDir.Write("record.sh",
                         "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + mLog +
                             "\nprevious=\nfor a; do\n  case \"$previous $a\" in\n    \"-o credentials=\"*) "
                             "printf 'file: %s\\n' \"$(tr '\\n' ';' <\"${a#credentials=}\")\" >> " +
                             mLog + " ;;\n  esac\n  previous=$a\ndone\nexit ${RECORD_CODE:-0}\n",
                         0755);
    KConfigManager::_Set(MountLinux::kMountProgramKey, mScript);
    KConfigManager::_Set(MountLinux::kUnmountProgramKey, mScript);
  }
  void TearDown() override {
    KConfigManager::_Remove(MountLinux::kMountProgramKey);
    KConfigManager::_Remove(MountLinux::kUnmountProgramKey);
    unsetenv("RECORD_CODE");
  }
  std::string Calls() {
    std::ifstream in(mLog);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  testsupport::ScratchDir mDir{"mount_linux"};
  std::string mLog;
  std::string mScript;
};

TEST_F(MountTest, AlreadyMountedReadsTheMountTable) {
  EXPECT_TRUE(MountLinux::AlreadyMounted("", "/"));
  EXPECT_TRUE(MountLinux::AlreadyMounted("proc", "/proc"));
  EXPECT_FALSE(MountLinux::AlreadyMounted("someother", "/proc"));
  EXPECT_FALSE(MountLinux::AlreadyMounted("", mDir.Path()));
}

TEST_F(MountTest, OperandsAndPrograms) {
  struct Case {
    const char* source;
    const char* target;
    const char* type;
    int result;
    const char* calls;
  } cases[] = {
      {"srv:/export", "/mnt/a", "nfs", 0, "-t nfs -- srv:/export /mnt/a\n"},
      {"srv:/export", "/mnt/a", "", 0, "-- srv:/export /mnt/a\n"},
      {"-oremount", "/mnt/a", "", MountLinux::kRefused, ""},
      {"srv:/x", "relative", "", MountLinux::kRefused, ""},
      {"", "/mnt/a", "", MountLinux::kRefused, ""},
  };
  for (const auto& c : cases) {
    unlink(mLog.c_str());
    std::string target = c.target;
    EXPECT_EQ(MountLinux::Mount(c.source, target, c.type), c.result) << c.source << " " << c.target;
    EXPECT_EQ(Calls(), c.calls) << c.source << " " << c.target;
  }
  setenv("RECORD_CODE", "32", 1);
  std::string target = "/mnt/b";
  const int status = MountLinux::Mount("h:/b", target, "");
  EXPECT_EQ((status >> 8) & 0xff, 32);
  errno = 0;
  EXPECT_NE(MountLinux::Unmount("/mnt/b"), 0);
  EXPECT_EQ(errno, 32);
}

// A share's user and password are found as every masker finds them (the
// user information runs to the last "@"), so that no piece of a password
// holding "@", "?", "#", ":" or a blank stays in the source the program gets,
// in a URL or in a source written without "://"; where that "@" comes after a
// "/" (a password's "/" and a path's "@" read alike, as do "smb:/" and a
// user), where a source without "//" begins with a user and password holding
// two ":" (a scheme without "//" and a user read alike), and for a "%" that is
// no escape or a line break, the source is refused with its reason and no
// program runs.  Each case's whole password is looked for in the program's
// arguments, which also hold a random file name and TMPDIR.
TEST_F(MountTest, ShareUserAndPasswordNeverOnTheCommandLine) {
  // A URL's path takes escapes; a share written without "://" goes to the
  // program as written, so the advice names what works there.
  const std::string inDoubt =
      "Refused mount source: a \"/\" comes before its last \"@\", so where its user and password end cannot be "
      "told (a \"/\" or \"@\" of the password is written %2F or %40, an \"@\" of the path %40)";
  const std::string plainInDoubt =
      "Refused mount source: a \"/\" comes before its last \"@\", so where its user and password end cannot be "
      "told (a \"/\" or \"@\" of the password is written %2F or %40, a scheme with \"//\", as smb://)";
  const std::string twoColons =
      "Refused mount source: its user and password begin it and hold two \":\", so whether the first ends a "
      "scheme cannot be told (a scheme is written with \"//\", as smb://, a \":\" of the password %3A)";
  const std::string badEscape =
      "Refused mount source: its user or password holds a \"%\" not followed by two hex digits (a \"%\" itself is "
      "written %25)";
  const std::string lineBreak = "Refused mount source: its user or password holds a line break";
  struct Case {
    std::string source;
    std::string password;  // as written in the source; empty: none
    std::string calls;     // credentials=FILE for the file's name
    std::string reason;    // empty: mounted
  };
  const std::string to = " /mnt/s\n";
  const std::string file = "-o credentials=FILE -- smb://host/share" + to;
  const std::vector<Case> cases = {
      {"smb://u:Pw1@host/share", "Pw1", file + "file: username=u;password=Pw1;\n", ""},
      {"https://u%40corp:Pw2%2577@host/share", "Pw2%2577",
       "-o credentials=FILE -- https://host/share" + to + "file: username=u@corp;password=Pw2%77;\n", ""},
      {"smb://u:Pw3@x@host/share", "Pw3@x", file + "file: username=u;password=Pw3@x;\n", ""},
      {"smb://u:Pw4?x#y:z@host/share", "Pw4?x#y:z", file + "file: username=u;password=Pw4?x#y:z;\n", ""},
      {"smb://u:Pw5 x@host/share", "Pw5 x", file + "file: username=u;password=Pw5 x;\n", ""},
      {"smb://u:Pw6\tx@host/share", "Pw6\tx", file + "file: username=u;password=Pw6\tx;\n", ""},
      {"smb://u:Pw7%2Fx@host/share", "Pw7%2Fx", file + "file: username=u;password=Pw7/x;\n", ""},
      {"smb://u:@host/share", "", file + "file: username=u;password=;\n", ""},
      // without "://": the "//" of a share, no scheme, backslashes
      {"//u:Pw12x@srv/share", "Pw12x",
       "-o credentials=FILE -- //srv/share" + to + "file: username=u;password=Pw12x;\n", ""},
      {"//u:Pw13:x@srv/share", "Pw13:x",
       "-o credentials=FILE -- //srv/share" + to + "file: username=u;password=Pw13:x;\n", ""},
      {"u:Pw14x@srv/share", "Pw14x", "-o credentials=FILE -- srv/share" + to + "file: username=u;password=Pw14x;\n",
       ""},
      {"u:Pw15x@srv:/export", "Pw15x",
       "-o credentials=FILE -- srv:/export" + to + "file: username=u;password=Pw15x;\n", ""},
      {"\\\\u:Pw16x@srv\\share", "Pw16x",
       "-o credentials=FILE -- \\\\srv\\share" + to + "file: username=u;password=Pw16x;\n", ""},
      // no password: the source as it is
      {"smb://u@host/share", "", "-- smb://u@host/share" + to, ""},
      {"https://host/dav/me@example/", "", "-- https://host/dav/me@example/" + to, ""},
      {"srv:/export", "", "-- srv:/export" + to, ""},
      {"u@srv:/export", "", "-- u@srv:/export" + to, ""},
      {"//u@srv/share", "", "-- //u@srv/share" + to, ""},
      // HOST:/PATH whose path holds an "@" and no ":": a folder named
      // user@domain, mounted as written
      {"srv:/home/john@corp", "", "-- srv:/home/john@corp" + to, ""},
      {"srv:/export/a@b", "", "-- srv:/export/a@b" + to, ""},
      {"srv:/home/john@corp/docs", "", "-- srv:/home/john@corp/docs" + to, ""},
      // the advice of the refusals below, followed
      {"smb://u:Pw17x@srv/share", "Pw17x",
       "-o credentials=FILE -- smb://srv/share" + to + "file: username=u;password=Pw17x;\n", ""},
      {"//u:Pw18%2Fx@srv/share", "Pw18%2Fx",
       "-o credentials=FILE -- //srv/share" + to + "file: username=u;password=Pw18/x;\n", ""},
      {"u:%2FPw21@srv:/export", "%2FPw21",
       "-o credentials=FILE -- srv:/export" + to + "file: username=u;password=/Pw21;\n", ""},
      // refused
      {"smb://u:Pw8/x@host/share", "Pw8/x", "", inDoubt},
      {"smb://u:Pw9@host/share@x", "Pw9", "", inDoubt},
      {"https://host:8443/dav/me@example/", "", "", inDoubt},
      {"smb://u:Pw10%zz@host/share", "Pw10%zz", "", badEscape},
      {"smb://u:Pw11%0Ax@host/share", "Pw11%0Ax", "", lineBreak},
      {"smb:/u:Pw17x@srv/share", "Pw17x", "", plainInDoubt},
      {"//u:Pw18/x@srv/share", "Pw18/x", "", plainInDoubt},
      // a password that begins with "/", or a path with a ":" before its "@"
      {"u:/Pw21@srv:/export", "/Pw21", "", plainInDoubt},
      {"srv:/a:b@c", "", "", plainInDoubt},
      {"smb:u:Pw19x@srv/share", "Pw19x", "", twoColons},
      {"u:Pw20:x@srv:/export", "Pw20:x", "", twoColons},
  };
  const std::regex fileName("credentials=[^ ]*");
  for (const Case& c : cases) {
    unlink(mLog.c_str());
    std::string target = "/mnt/s";
    errno = 0;
    const int result = MountLinux::Mount(c.source, target, "");
    EXPECT_EQ(result, c.reason.empty() ? 0 : MountLinux::kRefused) << c.source;
    if (!c.reason.empty()) {
      EXPECT_EQ(errno, EINVAL) << c.source;
    }
    EXPECT_EQ(MountLinux::RefusalReason(c.source, "/mnt/s"), c.reason) << c.source;
    const std::string calls = Calls();
    EXPECT_EQ(std::regex_replace(calls, fileName, "credentials=FILE"), c.calls) << c.source;
    const std::string args = calls.substr(0, calls.find('\n'));
    if (!c.password.empty()) {
      EXPECT_EQ(args.find(c.password), std::string::npos) << c.source << ": " << args;
    }
  }
}

// Credentials files in the private folder: one whose writer is gone is
// removed; one a writer still holds (locked), a file of another name and
// the file a link named like one points to are kept.
TEST_F(MountTest, LeftCredentialsAreRemoved) {
  std::string folder;
  ASSERT_TRUE(KUtilities::MakePrivateDirectory(std::string(), &folder));
  folder += folder.back() == '/' ? "" : "/";
  const std::string left = folder + "mount-credentials-Left01", held = folder + "mount-credentials-Held01",
                    other = folder + "mount-notes", link = folder + "mount-credentials-Link01",
                    pointed = mDir.Write("pointed", "password=x\n");
  for (const std::string& path : {left, held, other}) {
    std::ofstream(path) << "password=x\n";
  }
  ASSERT_EQ(symlink(pointed.c_str(), link.c_str()), 0);
  const int holder = open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  MountLinux::RemoveLeftCredentials();
  EXPECT_FALSE(testsupport::PathExists(left));
  EXPECT_TRUE(testsupport::PathExists(held));
  EXPECT_TRUE(testsupport::PathExists(other));
  EXPECT_FALSE(testsupport::PathExists(link));
  EXPECT_TRUE(testsupport::PathExists(pointed));

  close(holder);
  MountLinux::RemoveLeftCredentials();
  EXPECT_FALSE(testsupport::PathExists(held));
  unlink(other.c_str());
}

// A mount's own file is locked while its program runs, so that a process
// starting beside it (RemoveLeftCredentials) leaves it to the program.
TEST_F(MountTest, CredentialsOfARunningMountAreLocked) {
  if (std::system("command -v flock >/dev/null 2>&1") != 0) GTEST_SKIP() << "no flock program";
  mScript = mDir.Write("cleaner.sh",
                       "#!/bin/sh\nfor a; do case $a in credentials=*) f=${a#credentials=} ;; esac; done\n"
                       "exec 9<\"$f\"\nif flock -n 9; then echo unlocked; else echo locked; fi >> " + mLog + "\n",
                       0755);
  KConfigManager::_Set(MountLinux::kMountProgramKey, mScript);
  std::string target = "/mnt/s";
  ASSERT_EQ(MountLinux::Mount("//u:Pw1@srv/share", target, ""), 0);
  EXPECT_EQ(Calls(), "locked\n");
}

TEST_F(MountTest, UseCountsDecideTheUnmounts) {
  JobRunner::MappedDrives drives;
  drives.RememberMappedDrive("/mnt/a", false, false);
  drives.RememberMappedDrive("/mnt/a", false, false);
  drives.RememberMappedDrive("/mnt/b", false, false);
  drives.RememberMappedDrive("", false, false);
  drives.RememberMappedDrive("/mnt/present", true, false);
  EXPECT_EQ(drives.mUseCounts.at("/mnt/a"), 2);
  EXPECT_EQ(drives.mUseCounts.count("/mnt/present"), 0u);

  drives.UnmapDrive(false);  // the empty name: dropped, nothing unmounted
  drives.UnmapDrive(false);  // /mnt/b
  drives.UnmapDrive(false);  // /mnt/a: one use left
  EXPECT_EQ(Calls(), "-- /mnt/b\n");
  drives.UnmapDrive(true);
  EXPECT_EQ(Calls(), "-- /mnt/b\n-- /mnt/a\n");
  EXPECT_TRUE(drives.mUseCounts.empty());
  EXPECT_TRUE(drives.mPresentDrives.empty());
  EXPECT_EQ(drives.DecrementDriveUse("/mnt/a"), 0);
}

TEST(MapSourceTest, LongestMountedSourceOfTheValue) {
  const MountLinux::MountedSources mounted = {{"filer1:/vol/a", "/mnt/a"},
                                              {"filer1:/vol/a/deep", "/mnt/deep"},
                                              {"srv:/export/", "/mnt/exp"},
                                              {"", "/mnt/none"}};
  struct Case {
    const char* value;
    const char* drive;
    const char* prefix;
  } cases[] = {
      {"filer1:/vol/a", "/mnt/a", "filer1:/vol/a"},
      {"filer1:/vol/a/.snapshot/TovriSnap_u1", "/mnt/a", "filer1:/vol/a"},
      {"filer1:/vol/a/deep/x", "/mnt/deep", "filer1:/vol/a/deep"},
      {"filer1:/vol/a/deeper", "/mnt/a", "filer1:/vol/a"},
      {"filer1:/vol/ab", "", ""},
      {"filer1:/vol", "", ""},
      {"srv:/export/x", "/mnt/exp", "srv:/export"},
      {"srv:/export", "/mnt/exp", "srv:/export"},
      {"/local/path", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string drive = "stale", prefix = "stale";
    MountLinux::MapSourceToExtantDrive(drive, prefix, c.value, mounted);
    EXPECT_EQ(drive, c.drive) << c.value;
    EXPECT_EQ(prefix, c.prefix) << c.value;
  }
}

TEST_F(MountTest, ReleasedDrivesMapNothing) {
  JobRunner::MappedDrives drives;
  drives.RememberMappedDrive("/mnt/a", false, false);
  drives.RememberMountedSource("h:/a", "/mnt/a");
  drives.RememberMappedDrive("/mnt/b", false, false);
  drives.RememberMountedSource("h:/b", "/mnt/b");
  drives.UnmapDrive(false);
  EXPECT_EQ(drives.mMountedSources, (MountLinux::MountedSources{{"h:/a", "/mnt/a"}}));
  drives.UnmapDrive(true);
  EXPECT_TRUE(drives.mMountedSources.empty());
}

}  // namespace
