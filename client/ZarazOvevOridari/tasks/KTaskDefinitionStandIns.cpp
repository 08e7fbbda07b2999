// STAND-IN bodies of the builders of other task kinds (see
// KTaskBuildersStandIn.h).
#include <mutex>

#include "KCommandFramework/config/KNode.h"
#include "ZarazOvevOridari/tasks/KTaskBuildersStandIn.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"

namespace taskbuilders_standin {

namespace {
std::mutex& CallMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::string>& CallLog() {
  static std::vector<std::string> calls;
  return calls;
}
}  // namespace

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(CallMutex());
  return CallLog();
}

void ClearCalls() {
  std::lock_guard<std::mutex> lock(CallMutex());
  CallLog().clear();
}

void RecordCall(const std::string& builder, const std::string& taskId) {
  std::lock_guard<std::mutex> lock(CallMutex());
  CallLog().push_back(builder + " " + taskId);
}

}  // namespace taskbuilders_standin

namespace {

std::string IdOf(const KNode* node) { return node ? node->mId : std::string(); }

}  // namespace

using taskbuilders_standin::RecordCall;

bool KTaskDefinition::TmpPopulateHypervServerInfo(const KNode*, const KNode* taskNode, TaskDefinitions&) {
  RecordCall("TmpPopulateHypervServerInfo", IdOf(taskNode));
  return true;
}
