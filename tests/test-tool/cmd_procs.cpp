// Process examination as the daemon's single-instance check does it.
//
//   procs NAME [--root DIR]   prints the number of processes whose executable
//                             is NAME, then their ids, one a line (this
//                             process included when it matches); exit 1 when
//                             the process table cannot be read
#include <cstdio>
#include <string>
#include <vector>

#include "TestTool.h"
#include "ZarazOvevOridari/daemon/ExamineProcesses.h"

namespace {
const char kUsage[] = "procs NAME [--root DIR]";
}  // namespace

TESTTOOL_COMMAND(procs, kUsage) {
  std::string root = "/proc";
  if (args.size() == 3 && args[1] == "--root")
    root = args[2];
  else if (args.size() != 1)
    return testtool::Usage(kUsage);
  std::vector<int> pids;
  if (!Tovri::FindProcesses(root, args[0], pids)) return 1;
  std::printf("%zu\n", pids.size());
  for (int pid : pids) std::printf("%d\n", pid);
  return 0;
}
