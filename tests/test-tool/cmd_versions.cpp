// The service start's version comparison.
//
//   versions LEFT RIGHT
//     prints 1 when LEFT is the greater version, -1 when RIGHT is, 0 when
//     they count as equal.
#include <iostream>

#include "TestTool.h"
#include "ZarazOvevOridari/command/ZarazOvevOridariSetup.h"

TESTTOOL_COMMAND(versions, "versions LEFT RIGHT") {
  if (args.size() != 2) return testtool::Usage("versions LEFT RIGHT");
  std::cout << ZarazOvevOridariSetup::CompareVersions(args[0], args[1]) << "\n";
  return 0;
}
