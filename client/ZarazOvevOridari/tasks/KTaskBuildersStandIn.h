// STAND-IN record of the calls to the builders of other task kinds that the
// plan already calls: the Hyper-V task sets. Their bodies in
// KTaskDefinitionStandIns.cpp add no task; each records its name and the
// task node's id here. The work that builds them replaces those bodies and
// deletes this header.
//
// Threading: one mutex; any thread.
#pragma once
#include <string>
#include <vector>

namespace taskbuilders_standin {

// "BuilderName TASK-ID" per call, oldest first.
std::vector<std::string> Calls();
void ClearCalls();
void RecordCall(const std::string& builder, const std::string& taskId);

}  // namespace taskbuilders_standin
