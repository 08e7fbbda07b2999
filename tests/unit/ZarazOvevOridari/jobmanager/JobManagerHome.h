// A private directory of its own for the job manager's unit tests, where
// the group "Stats" is written, and a fresh job manager for each test.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "platform/dirs/KDirectories.h"
#include "support/ScratchDir.h"

namespace jobmanagertest {

class JobManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtilities::SetPrivateDirectory("", mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    Reset();
    mManager = KJobManager::_GetInstance();
    mManager->Init();
  }
  void TearDown() override { Reset(); }
  // Job nodes other tests of the program configured go as well.
  static void Reset() {
    delete KJobManager::_GetInstance();
    KConfigManager::_ResetNodes("job");
    KConfigManager::_ResetNodes(KTask::kJobStatusType);
    KConfigManager::_ResetNodes(KTask::kTaskStatusType);
  }

  // A job "J" (hash "J_1") with tasks "A" and "B", entered in the table.
  KJobManager::TaskPointer StageJob(const std::string& jobType = "sync") {
    auto job = std::make_shared<KTask>("J", "job", "J_1");
    job->mName = "Job";
    job->mCacheInfo["job_type"] = jobType;
    for (const char* id : {"A", "B"}) {
      auto task = std::make_shared<KTask>(id, "exe", std::string("h") + id);
      task->mName = id;
      task->mDefinitions = {{"2", "Synced %name"}, {"5", "Failed %name"}};
      job->mChildren.push_back(task);
    }
    mManager->Enter(job);
    return job;
  }

  // A "TaskState" notice; a task notice when `task` is not empty.
  bool Notice(const std::string& task, int state, int error = 0, long long ts = 100,
              const std::string& session = "77") {
    KCommandObject command("TaskState");
    command.mData.emplace("job_hashid", "J_1");
    command.mData.emplace("job_session", "70");
    if (!task.empty()) {
      command.mData.emplace("task_hashid", task);
      command.mData.emplace("task_session", session);
    }
    command.mData.emplace("state", std::to_string(state));
    command.mData.emplace("error", std::to_string(error));
    command.mData.emplace("ts", std::to_string(ts));
    return mManager->Process(command);
  }

  // The stored record of `hashId` read back into a fresh record.
  std::unique_ptr<KTask> Stored(const std::string& hashId, const char* type) {
    std::unique_ptr<KTask> record(new KTask(KTask::kIdPrefix + hashId));
    if (!KConfigManager::_GetNode(type, *record)) return nullptr;
    record->mKeepRecord = true;
    return record;
  }

  testsupport::ScratchDir mHome{"jobmanager"};
  KJobManager* mManager = nullptr;
};

}  // namespace jobmanagertest
