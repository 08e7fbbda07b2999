// test-tool ui: what the UI proxy answers for stored job records.
//
//   ui view DIR ROW
//     The job and task records of DIR's group "Stats" (the job manager's
//     stored form) entered into a job manager, as a running daemon holds
//     them: each task's percent and relative progress from its "kstats", a
//     job's running task its last task in state 1 (IN_PROGRESS). The system
//     counts as registered unless DIR's "System" group says otherwise. Prints
//     "UIJobSummaryResp", "UITaskSummaryResp" (the latest job, row ROW) and
//     "UITaskDetailsResp" (row ROW), each in the command text form.
#include <iostream>
#include <memory>
#include <string>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "TestTool.h"
#include "ZarazOvevOridari/command/KUIProxyModule.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"

namespace {

// Prints every answer it is handed.
struct Printer : KCommandModule {
  bool Process(const KCommandObject& command) override {
    std::string text;
    command.Serialize(text);
    std::cout << text;
    return true;
  }
  std::list<std::string> GetCommandTypes() override {
    return {"UIJobSummaryResp", "UITaskSummaryResp", "UITaskDetailsResp"};
  }
  void Init() override {}
  void Destroy() override {}
};

// The progress figures a running daemon took from the task's reports.
void ApplyKStats(KTask& task) {
  auto percent = task.mStatus.mKStats.find("percent_complete");
  if (percent != task.mStatus.mKStats.end()) task.mStatus.mPercentComplete = KUtilities::KStringToInt(percent->second);
  auto progress = task.mStatus.mKStats.find("relative_progress");
  if (progress != task.mStatus.mKStats.end())
    task.mStatus.mRelativeProgress = KUtilities::KStringToLL(progress->second);
}

// Every stored job with its stored tasks, entered into `manager`.
size_t EnterStoredJobs(KJobManager& manager) {
  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes(KTask::kJobStatusType, ids);
  size_t entered = 0;
  for (const std::string& id : ids) {
    auto job = std::make_shared<KTask>(id);
    job->mKeepRecord = true;  // only looked at
    if (!KConfigManager::_GetNode(KTask::kJobStatusType, *job)) continue;
    for (const auto& task : job->mChildren) {
      KConfigManager::_GetNode(KTask::kTaskStatusType, *task);
      ApplyKStats(*task);
      if (task->mStatus.mState == KTASK_IN_PROGRESS) job->mStatus.mRunningTasks = {task->mHashId};
    }
    manager.Enter(job);
    ++entered;
  }
  return entered;
}

}  // namespace

TESTTOOL_COMMAND(ui, "ui view DIR ROW") {
  if (args.size() != 3 || args[0] != "view") return testtool::Usage("ui view DIR ROW");
  KUtilities::SetPrivateDirectory(std::string(), args[1]);
  KUtilities::SetPrivateDirectory("TovriHarbor", args[1]);
  KConfigManager::_Recall("System");
  if (!KConfigManager::_Have("system_id")) KConfigManager::_Set("system_id", "1");
  if (!KConfigManager::_Have("system_key")) KConfigManager::_Set("system_key", "k");
  KConfigManager::_RecallAllNodesOfType(KTask::kJobStatusType, KTask::kStatsGroup);
  KConfigManager::_RecallAllNodesOfType(KTask::kTaskStatusType, KTask::kStatsGroup);

  KCommandProcessor::_Init(false);
  KJobManager manager;
  if (EnterStoredJobs(manager) == 0) std::cerr << "ui view: no stored job in " << args[1] << "\n";
  KUIProxyModule proxy;
  proxy.UpdateUI(true);  // the system state the summary reads; no listener yet
  KCommandProcessor::_RegisterCommandModule(new Printer(), false);

  KCommandObject summary("UIJobSummaryReq");
  proxy.Process(summary);
  KCommandObject row("UITaskSummaryReq");
  row.mData = {{"UIKJobType", "1"}, {"UIKTaskIndex", args[2]}};
  proxy.Process(row);
  KCommandObject details("UITaskDetailsReq");
  details.mData = {{"UIKTaskIndex", args[2]}};
  proxy.Process(details);
  std::cout.flush();
  KCommandProcessor::_Destroy();
  return 0;
}
