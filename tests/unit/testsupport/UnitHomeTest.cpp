// The home every unit program runs its cases with (tests/unit/UnitMain.cpp):
// a case that points the private folder elsewhere leaves the next case the
// home again (run whole, the two cases below show it), and the child of a
// death test that runs the program again uses its parent's home instead of
// making a folder of its own, which it would leave behind when it dies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/dirs/KDirectories.h"
#include "platform/dirs/KTovriHome.h"
#include "support/ScratchDir.h"

namespace {

// The names whose private folder the home is.
std::string OwnName() {
  std::string name;
  KUtilities::GetExecutableName(name);
  return name;
}

std::string Override(const std::string& name) {
  std::string dir;
  return KUtilities::GetOverriddenPrivateDirectory(name, &dir) ? dir : "(none)";
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "(unset)";
}

TEST(UnitHome, ACaseMayPointThePrivateFolderElsewhere) {
  const testsupport::ScratchDir elsewhere("unit_home_elsewhere");
  for (const std::string& name : {std::string(), std::string(KUtilities::kTovriHomeProduct), OwnName()})
    KUtilities::SetPrivateDirectory(name, elsewhere.Path());
  ::setenv(KUtilities::kTovriHomeVariable, elsewhere.Path().c_str(), 1);
  ::setenv("HOME", elsewhere.Path().c_str(), 1);
  EXPECT_EQ(Override(""), elsewhere.Path());
}

TEST(UnitHome, TheNextCaseFindsTheHomeAgain) {
  const std::string home = Variable(KUtilities::kTovriHomeVariable);
  EXPECT_NE(home.find("/unit_home."), std::string::npos) << home;
  EXPECT_EQ(Variable("HOME"), home.substr(0, home.rfind('/')) + "/user");
  for (const std::string& name : {std::string(), std::string(KUtilities::kTovriHomeProduct), OwnName()})
    EXPECT_EQ(Override(name), home) << "the private folder of \"" << name << "\"";
}

TEST(UnitHomeDeathTest, TheChildOfADeathTestUsesItsParentsHome) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set before the child starts, so the child, which runs the program and
  // this case again, finds the parent's home here (and keeps it).
  ::setenv("UNIT_HOME_OF_PARENT", Variable(KUtilities::kTovriHomeVariable).c_str(), 0);
  EXPECT_EXIT(
      {
        const bool same = Override("") == Variable("UNIT_HOME_OF_PARENT") &&
                          Variable(KUtilities::kTovriHomeVariable) == Variable("UNIT_HOME_OF_PARENT");
        std::_Exit(same ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  ::unsetenv("UNIT_HOME_OF_PARENT");
}

}  // namespace
