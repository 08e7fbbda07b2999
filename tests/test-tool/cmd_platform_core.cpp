// Assertions and error texts.
#include <cstdio>
#include <cstdlib>

#include "TestTool.h"
#include "platform/TovriException.h"
#include "platform/kassert.h"

TESTTOOL_COMMAND(assert, "assert [MESSAGE]") {
  int one = 1;
  if (args.empty())
    kassert(one == 2);
  else
    kassert_msg(one == 2, args[0].c_str());
  return 0;
}

TESTTOOL_COMMAND(strerror, "strerror NUMBER") {
  if (args.size() != 1) return testtool::Usage("strerror NUMBER");
  std::printf("%s\n", Tovri::ErrorToKString(std::atoi(args[0].c_str())).c_str());
  return 0;
}
