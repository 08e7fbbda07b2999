// The test home: TOVRI_HOME (made absolute) becomes the private directory of
// "TovriHarbor", of the program's own name and of the empty name, so that the
// private, logging and cache directories lie under it even as root; without
// it nothing changes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/dirs/KDirectories.h"
#include "platform/dirs/KTovriHome.h"
#include "support/ScratchDir.h"

namespace {

TEST(TovriHome, UnsetOrEmptyChangesNothing) {
  ::unsetenv("TOVRI_HOME");
  EXPECT_FALSE(KUtilities::AdoptTovriHome());
  ::setenv("TOVRI_HOME", "", 1);
  EXPECT_FALSE(KUtilities::AdoptTovriHome());
  EXPECT_FALSE(KUtilities::GetOverriddenPrivateDirectory("TovriHarbor", nullptr));
}

TEST(TovriHome, EveryDirectoryLiesUnderIt) {
  testsupport::ScratchDir scratch("tovri_home");
  const std::string home = scratch.MakeDir("home");
  char* before = ::get_current_dir_name();
  ASSERT_EQ(::chdir(scratch.Path().c_str()), 0);
  ::setenv("TOVRI_HOME", "home/", 1);  // relative, with a trailing slash
  std::string adopted;
  EXPECT_TRUE(KUtilities::AdoptTovriHome(&adopted));
  ASSERT_EQ(::chdir(before), 0);
  ::free(before);
  ::unsetenv("TOVRI_HOME");
  EXPECT_EQ(adopted, home);

  std::string own, out;
  KUtilities::GetExecutableName(own);
  for (const std::string& name : {std::string(), std::string("TovriHarbor"), own}) {
    KUtilities::GetPrivateDirectory(name, out);
    EXPECT_EQ(out, home) << name;
    bool system = true;
    KUtilities::GetLoggingDirectory(name, out, &system);
    EXPECT_EQ(out, home) << name;
    EXPECT_FALSE(system) << name;
    KUtilities::GetCacheDirectory(name, "", out);
    EXPECT_EQ(out, home + "/cache") << name;
  }
  KUtilities::GetPrivateDirectory("TovriHarbor_Other", out);
  EXPECT_NE(out, home);
}

}  // namespace
