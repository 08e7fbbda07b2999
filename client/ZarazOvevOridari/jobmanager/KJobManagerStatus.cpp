// KJobManager: the status queries of the user-interface proxy, the task plan
// and the restore-point request.
#include <functional>

#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "platform/text/KTextUtilities.h"

bool KJobManager::_WithRecord(const std::string& hashId, const std::function<void(KTask&)>& use) {
  KJobManager* manager = _mInstance;
  if (!manager) return false;
  std::lock_guard<std::recursive_mutex> lock(manager->mMutex);
  auto it = manager->mTaskTable.find(hashId);
  if (it == manager->mTaskTable.end()) return false;
  use(*it->second);
  return true;
}

bool KJobManager::_GetJobStatus(const std::string& hashId, KJobStatus& out) {
  return _WithRecord(hashId, [&](KTask& record) {
    out.mId = record.mId;
    out.mHashId = hashId;
    if (!_GeneratePrettyName(hashId, "name", out.mName)) out.mName = record.mName;
    out.mState = record.mStatus.mState;
    out.mStartTs = record.mStatus.mStartTs;
    out.mEndTs = record.mStatus.mEndTs;
    out.mCurrentTask.clear();
    if (!record.mStatus.mRunningTasks.empty()) out.mCurrentTask = record.mStatus.mRunningTasks.front();
    out.mErrorState = record.mStatus.mErrorState;
    out.mErrorMsg = record.mStatus.mErrorMsg;
    out.mWarningMsg = record.mStatus.mWarningMsg;
    out.mInfoMsg = record.mStatus.mInfoMsg;
    for (const auto& child : record.mChildren) out.mTaskHashIds.push_back(child->mHashId);
  });
}

bool KJobManager::_GetTaskStatus(const std::string& hashId, KTaskStatus& out) {
  return _WithRecord(hashId, [&](KTask& record) {
    out.mHashId = hashId;
    if (!_GeneratePrettyName(hashId, "name", out.mName)) out.mName = record.mName;
    out.mState = record.mStatus.mState;
    out.mStartTs = record.mStatus.mStartTs;
    out.mEndTs = record.mStatus.mEndTs;
    out.mUi = record.mUi;
    out.mErrorState = record.mStatus.mErrorState;
    out.mErrorMsg = record.mStatus.mErrorMsg;
    out.mWarningMsg = record.mStatus.mWarningMsg;
    out.mInfoMsg = record.mStatus.mInfoMsg;
    out.mStats.insert(out.mStats.end(), record.mStatus.mStats.begin(), record.mStatus.mStats.end());
    out.mPercentComplete = record.mStatus.mPercentComplete;
    out.mRelativeProgress = record.mStatus.mRelativeProgress;
    out.mPrevRelativeProgress = record.mStatus.mPrevRelativeProgress;
  });
}

void KJobManager::_GetJobStatJobHashIds(const std::string& firstType, const std::string& secondType,
                                        std::list<std::string>& hashIds, std::string& latest) {
  hashIds.clear();
  latest.clear();
  if (firstType.empty() && secondType.empty()) return;
  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes(KTask::kJobStatusType, ids);
  uint64_t latestStart = 0;
  for (const std::string& id : ids) {
    KTask record(id);
    if (KConfigManager::_GetNode(KTask::kJobStatusType, record)) {
      auto type = record.mCacheInfo.find("job_type");
      if (type != record.mCacheInfo.end() && !type->second.empty() &&
          (type->second == firstType || type->second == secondType)) {
        hashIds.push_back(record.mHashId);
        if (static_cast<uint64_t>(record.mStatus.mStartTs) > latestStart) {
          latest = record.mHashId;
          latestStart = static_cast<uint64_t>(record.mStatus.mStartTs);
        }
      }
    }
    record.mKeepRecord = true;
    for (const auto& child : record.mChildren) child->mKeepRecord = true;
  }
}

bool KJobManager::_CheckPrevJobSyncLogStatus(const std::string& jobId) {
  std::list<std::string> hashIds;
  std::string latest;
  _GetJobStatJobHashIds("sync", "", hashIds, latest);
  for (auto run = hashIds.rbegin(); run != hashIds.rend(); ++run) {
    KJobStatus job;
    if (!_GetJobStatus(*run, job) || job.mId != jobId) continue;
    const bool failed =
        job.mState == KJOB_CANCELLED || (job.mState == KJOB_COMPLETED && job.mErrorState != 0);
    if (!failed) return true;
    for (auto taskId = job.mTaskHashIds.rbegin(); taskId != job.mTaskHashIds.rend(); ++taskId) {
      KTaskStatus task;
      if (!_GetTaskStatus(*taskId, task) || task.mHashId.find("Post Sync") == std::string::npos) continue;
      return task.mState == KTASK_IN_PROGRESS || task.mState == KTASK_STARTING ||
             (task.mState == KTASK_COMPLETED && task.mErrorState == 0);
    }
    return false;
  }
  return true;
}

std::string KJobManager::_GetTevJobId(const std::string& hashId) {
  std::string id;
  _WithRecord(hashId, [&id](KTask& record) { id = record.mId; });
  return id;
}

bool KJobManager::GetParentTaskId(const KTaskStatus& status, std::string& parent) const {
  parent.clear();
  auto it = status.mUi.find("parent");
  if (it == status.mUi.end() || it->second.empty()) return false;
  parent = it->second;
  return true;
}

void KJobManager::GetCacheInfoMap(KTaskDefinition::CacheInfoMap& table) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  table = mCacheTable;
}

bool KJobManager::_GetTaskStatus(const std::string& jobHashId, const std::string& taskHashId,
                                 const std::string& sessionId, KNode* node, KNoticeType notice) {
  if (!node || !_WithRecord(taskHashId, [node](KTask& record) { record.Serialize(*node); })) return false;
  node->mScalarValues.erase("session_id");
  node->mScalarValues.emplace("session_id", sessionId);
  if (notice == 113 || notice == 100) {
    node->mScalarValues.erase("state");
    node->mScalarValues.emplace("state", notice == 113 ? "4" : "6");
  }
  auto tev = node->mChildren.find("tev");
  if (tev == node->mChildren.end() || !tev->second) {
    node->AddChild("tev", new KNode());
    tev = node->mChildren.find("tev");
  }
  if (!tev->second->mScalarValues.count("no_job_id")) tev->second->mScalarValues.emplace("job_id", jobHashId);
  return true;
}

bool KJobManager::_GetJobStatus(const std::string& jobHashId, const std::string& sessionId, KNode* node,
                                KNoticeType notice) {
  return _GetTaskStatus(jobHashId, jobHashId, sessionId, node, notice);
}

int64_t BytesUploadedByStats(const std::list<KTaskStat>& stats) {
  int64_t files = 0, bytes = 0;
  int wanted = 2;
  bool inSection = false;
  for (const KTaskStat& stat : stats) {
    if (!inSection) {
      inSection = stat.mName == "title" && stat.mValue == "Transferred";
      continue;
    }
    if (stat.mName == "title") break;
    if (stat.mName == "Bytes" || stat.mName == "Files") {
      (stat.mName == "Bytes" ? bytes : files) = KUtilities::KStringToLL(stat.mValue);
      if (--wanted == 0) break;
    }
  }
  return files >= 1 && bytes >= 1 ? bytes : 0;
}
