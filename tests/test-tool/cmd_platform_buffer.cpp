// Task parameter vectors handed to a real execve.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "TestTool.h"
#include "platform/buffer/KResizableBuffer.h"

// Runs PROGRAM with exactly the given arguments and environment, both built as
// TaskParameters, the way the job runner starts a task.
TESTTOOL_NAMED_COMMAND(task_exec, "task-exec", "task-exec [NAME=VALUE ...] -- PROGRAM [ARG ...]") {
  KUtilities::TaskParameters argv, env;
  size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) env.AddEntry(args[i]);
  if (i + 1 >= args.size()) return testtool::Usage("task-exec [NAME=VALUE ...] -- PROGRAM [ARG ...]");
  const std::string program = args[i + 1];
  for (size_t j = i + 1; j < args.size(); ++j) argv.AddEntry(args[j]);
  std::fflush(nullptr);
  execve(program.c_str(), argv.Vector(), env.Vector());
  std::fprintf(stderr, "execve %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}
