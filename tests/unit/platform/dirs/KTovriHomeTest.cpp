// The test home: TOVRI_HOME (made absolute) becomes the private directory of
// "TovriHarbor", of the program's own name and of the empty name, so that the
// private, logging and cache directories lie under it even as root; without
// it nothing changes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/dirs/KDirectories.h"
#include "platform/dirs/KTovriHome.h"
#include "support/ScratchDir.h"

namespace {

// The test program has a home of its own (tests/unit/UnitMain.cpp): a case
// changes the variable and the overrides, and the program's home is adopted
// again after it.
class TovriHome : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* value = ::getenv("TOVRI_HOME");
    mHad = value != nullptr;
    if (mHad) mHome = value;
  }
  void TearDown() override {
    if (!mHad) {
      ::unsetenv("TOVRI_HOME");
      return;
    }
    ::setenv("TOVRI_HOME", mHome.c_str(), 1);
    KUtilities::AdoptTovriHome();
  }

  bool mHad = false;
  std::string mHome;
};

TEST_F(TovriHome, UnsetOrEmptyChangesNothing) {
  std::string own;
  KUtilities::GetExecutableName(own);
  const std::vector<std::string> names = {std::string(), "TovriHarbor", own};
  for (const std::string& name : names) KUtilities::SetPrivateDirectory(name, "/before/" + name);
  ::unsetenv("TOVRI_HOME");
  EXPECT_FALSE(KUtilities::AdoptTovriHome());
  ::setenv("TOVRI_HOME", "", 1);
  EXPECT_FALSE(KUtilities::AdoptTovriHome());
  for (const std::string& name : names) {
    std::string out;
    EXPECT_TRUE(KUtilities::GetOverriddenPrivateDirectory(name, &out)) << name;
    EXPECT_EQ(out, "/before/" + name) << name;
  }
  EXPECT_FALSE(KUtilities::GetOverriddenPrivateDirectory("TovriHarbor_Other", nullptr));
}

TEST_F(TovriHome, EveryDirectoryLiesUnderIt) {
  testsupport::ScratchDir scratch("tovri_home");
  const std::string home = scratch.MakeDir("home");
  char* before = ::get_current_dir_name();
  ASSERT_EQ(::chdir(scratch.Path().c_str()), 0);
  ::setenv("TOVRI_HOME", "home/", 1);  // relative, with a trailing slash
  std::string adopted;
  EXPECT_TRUE(KUtilities::AdoptTovriHome(&adopted));
  ASSERT_EQ(::chdir(before), 0);
  ::free(before);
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
