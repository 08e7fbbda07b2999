// The job manager's engine-argument lookup (KJobManager::_GetZadazavArgValue):
// one setting of a task, with the task node overriding or extending the job
// node. Used by the task definitions (engine options, throttles, the unmap
// switch, the job-script convention). It lives beside the task definitions
// until the job manager module is built; that module takes it over under its
// own name.
//
// The text "-1" marks a setting as unset in either node; a node's setting is
// the first value stored under its key. Separator forms:
//   ""          the task's text, else the job's; result: found
//   "c"         job text, c, task text when both are set; result: found
//   "c" + WORD  as for "c"; result: WORD is one of the c-separated items
// `value` is cleared first and holds the combined text on return.
//
// Threading: reads only its arguments; any thread.
#pragma once
#include <string>

class KNode;

class KJobManagerArgs {
 public:
  static bool _GetZadazavArgValue(const std::string& setting, const KNode* job, const KNode* task,
                                  const std::string& separator, std::string& value);
};
