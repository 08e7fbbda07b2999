// The main of every unit-test program: GoogleTest's, run with a home of the
// program's own. Before any case runs, a fresh folder below $TMPDIR (or /tmp)
// becomes the test home (TOVRI_HOME, adopted as the programs adopt it) and
// HOME, so that what the code under test keeps in its private folder, logs,
// cache and filed messages lies there, also as root: a test run writes
// nothing in the machine's folders (/etc, /var) nor in the user's home.
// Programs a case starts inherit both. The folder goes when the program
// returns from main (a forked child that exits leaves it alone).
//
// A case that needs another home or none (a test of TOVRI_HOME itself) sets
// up its own and puts this one back after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "platform/dirs/KTovriHome.h"
#include "support/ScratchDir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  try {
    const testsupport::ScratchDir home("unit_home");
    const std::string user = home.MakeDir("user");
    ::setenv(KUtilities::kTovriHomeVariable, home.MakeDir("home").c_str(), 1);
    ::setenv("HOME", user.c_str(), 1);
    KUtilities::AdoptTovriHome();
    return RUN_ALL_TESTS();
  } catch (const std::exception& e) {
    std::cerr << "no home for the tests: " << e.what() << std::endl;
    return 1;
  }
}
