// The main of every unit-test program: GoogleTest's, run with a home of the
// program's own. Before any case runs, a fresh folder below $TMPDIR (or /tmp)
// becomes the test home (TOVRI_HOME, adopted as the programs adopt it) and
// HOME, so that what the code under test keeps in its private folder, logs,
// cache and filed messages lies there, also as root: a test run writes
// nothing in the machine's folders (/etc, /var) nor in the user's home.
// Programs a case starts inherit both. The folder goes when the program
// returns from main (a forked child that exits leaves it alone).
//
// The child of a death test that runs this program again (the "threadsafe"
// style) finds the home in its environment and uses it: it makes no folder
// of its own, which it would leave behind when it dies.
//
// A case that needs another home or none (a test of TOVRI_HOME itself) sets
// up its own; after every case the home is put back (both variables and the
// private-folder overrides of the home's names), so that a case whose
// fixture pointed the private folder at its own scratch folder leaves no
// later case writing into a folder already gone, which would make it again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "platform/dirs/KTovriHome.h"
#include "support/ScratchDir.h"

namespace {

// The flag GoogleTest gives the child of a "threadsafe" death test.
bool IsDeathTestChild(int argc, char** argv) {
  const char flag[] = "--gtest_internal_run_death_test";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, sizeof flag - 1) == 0) return true;
  return false;
}

std::string Inherited(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? value : "";
}

class HomeKeeper : public testing::EmptyTestEventListener {
 public:
  HomeKeeper(std::string home, std::string user) : mHome(std::move(home)), mUser(std::move(user)) { Adopt(); }
  void OnTestEnd(const testing::TestInfo&) override { Adopt(); }

 private:
  void Adopt() const {
    ::setenv(KUtilities::kTovriHomeVariable, mHome.c_str(), 1);
    ::setenv("HOME", mUser.c_str(), 1);
    KUtilities::AdoptTovriHome();
  }
  const std::string mHome;
  const std::string mUser;
};

}  // namespace

int main(int argc, char** argv) {
  const bool deathTestChild = IsDeathTestChild(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  try {
    std::unique_ptr<testsupport::ScratchDir> folder;
    std::string home = Inherited(KUtilities::kTovriHomeVariable);
    std::string user = Inherited("HOME");
    if (!deathTestChild || home.empty()) {
      folder.reset(new testsupport::ScratchDir("unit_home"));
      user = folder->MakeDir("user");
      home = folder->MakeDir("home");
    }
    testing::UnitTest::GetInstance()->listeners().Append(new HomeKeeper(home, user));
    return RUN_ALL_TESTS();
  } catch (const std::exception& e) {
    std::cerr << "no home for the tests: " << e.what() << std::endl;
    return 1;
  }
}
