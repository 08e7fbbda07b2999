// The VMware central module's disk change tracking: pending records of the
// snapshot tasks' disk notices, followed through the job's task states and
// saved when the job ends.
#include <memory>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/config/KNode.h"
#include "ZarazOvevOridari/handlers/KvmwareCentral.h"
#include "ZarazOvevOridari/vmdisks/KVmwareDiskStore.h"
#include "platform/text/KTextUtilities.h"

namespace {

// task states of a task notice
constexpr int kTaskCompleted = 2;
constexpr int kTaskSkipped = 3;
constexpr int kTaskCancelled = 4;
constexpr int kTaskFailed = 5;
constexpr int kTaskDropped = 7;
// job states of a job notice
constexpr int kJobCompleted = 2;
constexpr int kJobCancelled = 3;
// the error state of a task that completed without errors
constexpr int kNoErrors = 0;

// The first value of `key`, or empty.
std::string First(const KCommandObject& command, const char* key) {
  const auto found = command.mData.find(key);
  return found == command.mData.end() ? std::string() : found->second;
}

std::unique_ptr<KNode> DiskNode(const KvmwareCentral::DiskDescriptor& disk) {
  auto node = std::make_unique<KNode>(disk.mNodeId);
  node->mType = kvmdisks::kNodeType;
  node->mScalarValues.emplace("vm_uuid", disk.mVmUuid);
  node->mScalarValues.emplace("vm_name", disk.mVmName);
  node->mScalarValues.emplace("snap_name", disk.mSnapName);
  node->mScalarValues.emplace("disk_key", disk.mDiskKey);
  node->mScalarValues.emplace("change_id", disk.mChangeId);
  return node;
}

}  // namespace

std::vector<KvmwareCentral::DiskDescriptor> KvmwareCentral::PendingDisks() {
  std::lock_guard<std::mutex> lock(mMutex);
  return std::vector<DiskDescriptor>(mDisks.begin(), mDisks.end());
}

void KvmwareCentral::HandleDiskInfoDelivery(const KCommandObject& command) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mActive) return;
  const std::string values[] = {First(command, "job_hashid"), First(command, "task_hashid"),
                                First(command, "node_id"),    First(command, "vm_uuid"),
                                First(command, "vm_name"),    First(command, "snap_name"),
                                First(command, "disk_key"),   First(command, "change_id")};
  for (const std::string& value : values) {
    if (!value.empty()) continue;
    ErrorNotice("Incomplete VMware disk change tracking notification received", __LINE__);
    return;
  }
  mDisks.emplace_back(values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]);
}

void KvmwareCentral::HandleTaskState(const KCommandObject& command) {
  std::vector<std::unique_ptr<KNode>> nodes;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mActive) return;
    const std::string job = First(command, "job_hashid");
    const std::string task = First(command, "task_hashid");
    const int state = KUtilities::KStringToInt(First(command, "state"));

    if (!task.empty()) {
      const bool ended = state == kTaskSkipped || state == kTaskCancelled || state == kTaskFailed ||
                         state == kTaskDropped;
      if (state != kTaskCompleted && !ended) return;
      const std::string target = First(command, "task_targetid");
      const auto error = command.mData.find("error");
      const bool clean = error != command.mData.end() && KUtilities::KStringToInt(error->second) == kNoErrors;
      for (auto disk = mDisks.begin(); disk != mDisks.end();) {
        if (disk->mJobHashId != job || disk->mTaskHashId != task) {
          ++disk;
          continue;
        }
        if (ended) {
          DebugLine("Dropping disk state " + disk->mNodeId + " over incomplete task", __LINE__);
          disk = mDisks.erase(disk);
        } else if (disk->mHandedOn) {
          // The target task that copies the snapshot's data.
          disk->mConfirmed = clean;
          ++disk;
        } else if (target.empty()) {
          DebugLine("Dropping disk state " + disk->mNodeId + " over missing target task", __LINE__);
          disk = mDisks.erase(disk);
        } else {
          disk->mTaskHashId = target;
          disk->mHandedOn = true;
          ++disk;
        }
      }
      return;
    }

    if (state != kJobCompleted && state != kJobCancelled) return;
    for (auto disk = mDisks.begin(); disk != mDisks.end();) {
      if (disk->mJobHashId != job) {
        ++disk;
        continue;
      }
      if (disk->mConfirmed)
        nodes.push_back(DiskNode(*disk));
      else
        DebugLine("Dropping disk state " + disk->mNodeId + " over incomplete task", __LINE__);
      disk = mDisks.erase(disk);
    }
    if (!mDisks.empty())
      DebugLine("Job " + job + " completed with " + std::to_string(mDisks.size()) +
                    " VMware disk status record(s) remaining",
                __LINE__);
  }
  if (nodes.empty()) return;
  const size_t count = nodes.size();
  if (!kvmdisks::SaveDiskNodes(std::move(nodes)))
    ErrorNotice("Failed to save VMware disk status for " + std::to_string(count) + " disk(s)", __LINE__);
}
